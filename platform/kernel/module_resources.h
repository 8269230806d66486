// The resources a module record holds: where they come from for a running
// shared library (our section in memory) and for a file loaded as data (the
// whole file mapped read-only, ELF with our section or PE).
// Thread safety: a ModuleResources is immutable once made, but for its cache
// of converted strings; any thread may use it while its module record lives.

#ifndef ZEPRTL_PLATFORM_KERNEL_MODULE_RESOURCES_H_
#define ZEPRTL_PLATFORM_KERNEL_MODULE_RESOURCES_H_

#include <memory>
#include <string>
#include <unordered_map>

#include "platform/kernel/mutex.h"
#include "platform/kernel/resource_image.h"
#include "platform/types.h"

namespace zeprtl::kernel {

// A whole file mapped read-only; unmapped by the destructor.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the file at `path` (file-system bytes). ERROR_SUCCESS; else
  // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
  // ERROR_BAD_EXE_FORMAT (empty, not a regular file, too large to map), or
  // ERROR_NOT_ENOUGH_MEMORY. REQUIRES: nothing mapped yet.
  [[nodiscard]] DWORD Open(const char* path);

  const BYTE* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const BYTE* data_ = nullptr;
  size_t size_ = 0;
};

// The strings of a module's string table as LoadStringA hands them out, each
// looked up and converted to the ANSI code page on its first load only: a
// later load is a copy. What a lookup found is kept, failures included, for
// the life of the module's resources; the ANSI code page is fixed for the
// life of the process.
// Thread safety: Find may be called from any thread.
class StringCache {
 public:
  // The outcome of loading one string: ERROR_SUCCESS and its whole text, or
  // the error LoadStringA reports for it.
  struct Entry {
    DWORD error = ERROR_SUCCESS;
    std::string text;
  };

  StringCache() = default;
  StringCache(const StringCache&) = delete;
  StringCache& operator=(const StringCache&) = delete;

  // The entry of string `id`, made by `load` the first time. The entry lives
  // as long as the cache. May throw std::bad_alloc; then nothing is kept.
  template <typename Load>
  const Entry& Find(UINT id, Load load) {
    {
      MutexLock lock(mutex_);
      auto found = entries_.find(id);
      if (found != entries_.end()) return found->second;
    }
    Entry made;
    load(&made);
    MutexLock lock(mutex_);
    return entries_.emplace(id, std::move(made)).first->second;
  }

 private:
  Mutex mutex_;
  std::unordered_map<UINT, Entry> entries_ ZEPRTL_GUARDED_BY(mutex_);
};

// A module's resources. For a data file, `image` points into `file`; for a
// running module, into the module's own memory, and `file` is unused.
// `strings` is the only part that changes, and only by filling in.
struct ModuleResources {
  MappedFile file;
  ResourceImage image;
  StringCache strings;
};

// Maps `path` as data and decodes its resources: an ELF file (with or without
// our section; without it the image is empty) or a PE file. ERROR_SUCCESS
// and *resources; else MappedFile::Open's errors, ERROR_BAD_EXE_FORMAT for a
// file of neither kind or a damaged one, ERROR_NOT_ENOUGH_MEMORY.
[[nodiscard]] DWORD OpenDataFileResources(
    const char* path, std::unique_ptr<ModuleResources>* resources);

// The resources of the loaded object (the program or a shared library) that
// contains `address`: our section, found through the object's file and read
// in memory. A null `address` names the program. Null when the object carries
// no resources or they cannot be found; a module without resources is still
// a module.
std::unique_ptr<ModuleResources> OpenLoadedResources(const void* address);

}  // namespace zeprtl::kernel

#endif  // ZEPRTL_PLATFORM_KERNEL_MODULE_RESOURCES_H_

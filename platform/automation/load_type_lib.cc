// LoadTypeLib: a compiled type library from a file, from the "TYPELIB"
// resource 1 of a module, or the OLE Automation library that the platform
// carries. Loaded libraries are shared per file (path and identity) while
// referenced, and the last few loaded are kept for the next load.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/automation/type_lib.h"
#include "platform/kernel.h"
#include "platform/kernel/ansi_text.h"
#include "platform/kernel/boundary.h"
#include "platform/kernel/file_descriptor.h"
#include "platform/kernel/mutex.h"

// The bytes of StdOle2.tlb, put into the library by stdole2_data.S.
extern "C" const BYTE zeprtl_stdole2_tlb_start[];
extern "C" const BYTE zeprtl_stdole2_tlb_end[];

namespace zeprtl::automation {
namespace {

// The cache key of the built-in library: no absolute path looks like it.
constexpr char kStdOleKey[] = "<built-in>stdole2.tlb";

// The file-system bytes of a UTF-16 path, through the ANSI code page.
// False for an empty path too.
bool PathBytes(LPCOLESTR path, std::string* out) {
  return kernel::Utf16ToAnsi(path, -1, out) && !out->empty();
}

bool IsStdOleName(const std::string& path) {
  static const char kName[] = "stdole2.tlb";
  if (path.size() != sizeof(kName) - 1) return false;
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

// What a loaded library file is known by: its path and, so that a file
// changed or replaced since is read again, its device, inode, size and
// modification time.
std::string FileKey(const std::string& path, const struct stat& info) {
  char identity[128];
  std::snprintf(identity, sizeof(identity), "\n%llx:%llx:%llx:%llx.%lx",
                static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino),
                static_cast<unsigned long long>(info.st_size),
                static_cast<unsigned long long>(info.st_mtim.tv_sec),
                static_cast<unsigned long>(info.st_mtim.tv_nsec));
  return path + identity;
}

// Reads exactly out->size() bytes from the start of `fd`; false when the
// file is shorter or cannot be read.
bool ReadAll(int fd, std::vector<BYTE>* out) {
  size_t done = 0;
  while (done < out->size()) {
    const ssize_t n = pread(fd, out->data() + done, out->size() - done,
                            static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The libraries loaded last from files, each with a reference of its own, so
// that loading the same unchanged file again (as every registration of a
// server does) finds it decoded. A newer load of a path replaces the one
// kept for it; the oldest goes when the list is full.
class RecentLibraries {
 public:
  static void Keep(TypeLib* library, const std::string& path) {
    TypeLib* dropped = nullptr;
    {
      kernel::MutexLock lock(lock_);
      dropped = Replace(library, path);
    }
    // Outside the lock: the last release of a library releases its imports.
    if (dropped != nullptr) dropped->Release();
  }

 private:
  static constexpr size_t kMaxKept = 8;
  struct Entry {
    std::string path;
    TypeLib* library;  // referenced
  };
  static inline kernel::Mutex lock_;
  static std::vector<Entry>& Entries() ZEPRTL_REQUIRES(lock_) {
    static auto* entries = new std::vector<Entry>();
    return *entries;
  }
  // Puts `library` last in the list in place of the entry for `path`, or of
  // the oldest when the list is full; returns the reference given up.
  static TypeLib* Replace(TypeLib* library, const std::string& path)
      ZEPRTL_REQUIRES(lock_) {
    std::vector<Entry>& kept = Entries();
    TypeLib* dropped = nullptr;
    auto same = std::find_if(kept.begin(), kept.end(), [&path](const Entry& e) {
      return e.path == path;
    });
    if (same != kept.end() || kept.size() == kMaxKept) {
      if (same == kept.end()) same = kept.begin();
      dropped = same->library;
      kept.erase(same);
    }
    try {
      kept.push_back(Entry{path, library});
      library->AddRef();
    } catch (const std::bad_alloc&) {
      // Not kept: the next load decodes the file again.
    }
    return dropped;
  }
};

// The library in resource "TYPELIB" 1 of the module file at `path`. The
// module is opened and its resource found every time, so that a module that
// cannot be read fails the load; only the decoding is shared.
HRESULT LoadFromModule(const std::string& path, const std::string& key,
                       ITypeLib** out) {
  HMODULE module =
      LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return TYPE_E_CANTLOADLIBRARY;
  kernel::ScopeExit freeModule([module] { FreeLibrary(module); });
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), "TYPELIB");
  HGLOBAL loaded =
      resource != nullptr ? LoadResource(module, resource) : nullptr;
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return TYPE_E_CANTLOADLIBRARY;
  if (TypeLib* cached = TypeLib::FindCached(key)) {
    *out = cached;
    return S_OK;
  }
  return LoadTypeLibFromBytes(static_cast<const BYTE*>(bytes),
                              SizeofResource(module, resource), path, key, out);
}

// A compiled library file (it starts with "MSFT") or a module holding one;
// `path` is resolved already.
HRESULT LoadFromFile(const std::string& path, ITypeLib** out) {
  const kernel::FileDescriptor file(kernel::RobustOpen(path.c_str(), O_RDONLY));
  if (file.get() < 0) return TYPE_E_CANTLOADLIBRARY;
  struct stat info;
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return TYPE_E_CANTLOADLIBRARY;
  }
  const std::string key = FileKey(path, info);
  static const BYTE kMagic[4] = {'M', 'S', 'F', 'T'};
  std::vector<BYTE> bytes(info.st_size < 4 ? 0 : 4);
  const bool compiled = !bytes.empty() && ReadAll(file.get(), &bytes) &&
                        std::equal(kMagic, kMagic + 4, bytes.begin());
  if (!compiled) return LoadFromModule(path, key, out);
  if (TypeLib* cached = TypeLib::FindCached(key)) {
    *out = cached;
    return S_OK;
  }
  bytes.resize(static_cast<size_t>(info.st_size));
  if (!ReadAll(file.get(), &bytes)) return TYPE_E_CANTLOADLIBRARY;
  return LoadTypeLibFromBytes(bytes.data(), bytes.size(), path, key, out);
}

}  // namespace

HRESULT LoadBuiltinStdOle(ITypeLib** out) {
  if (TypeLib* cached = TypeLib::FindCached(kStdOleKey)) {
    *out = cached;
    return S_OK;
  }
  return LoadTypeLibFromBytes(
      zeprtl_stdole2_tlb_start,
      static_cast<size_t>(zeprtl_stdole2_tlb_end - zeprtl_stdole2_tlb_start),
      kStdOleKey, kStdOleKey, out);
}

}  // namespace zeprtl::automation

extern "C" ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE
LoadTypeLib(LPCOLESTR file, ITypeLib** out) {
  using namespace zeprtl::automation;
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (file == nullptr) return E_INVALIDARG;
  return zeprtl::kernel::CatchOutOfMemory(E_OUTOFMEMORY, [&]() -> HRESULT {
    std::string path;
    if (!PathBytes(file, &path)) return TYPE_E_CANTLOADLIBRARY;
    if (IsStdOleName(path)) return LoadBuiltinStdOle(out);
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr)
      return TYPE_E_CANTLOADLIBRARY;
    const HRESULT hr = LoadFromFile(resolved, out);
    if (SUCCEEDED(hr)) {
      RecentLibraries::Keep(static_cast<TypeLib*>(*out), resolved);
    }
    return hr;
  });
}

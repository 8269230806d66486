// Where a module's resources come from: files mapped as data, and the section
// .zeprtl.rsrc of a loaded object read in place.

#include "platform/kernel/module_resources.h"

#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <string>

#include "platform/kernel.h"
#include "platform/kernel/elf_image.h"
#include "platform/kernel/file_descriptor.h"

namespace zeprtl::kernel {

namespace {

// Whether the directory part of `path` exists (the working directory for a
// bare name).
bool ParentExists(const char* path) {
  std::string directory(path);
  size_t slash = directory.rfind('/');
  if (slash == std::string::npos) return true;
  directory.resize(slash == 0 ? 1 : slash);
  struct stat status;
  return stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// What the search of the loaded objects looks for, and what it found.
struct LoadedObjectQuery {
  const void* address;  // null: the program
  bool found = false;
  std::string path;     // the object's file
  ElfW(Addr) base = 0;  // load bias
  const ElfW(Phdr) * segments = nullptr;
  ElfW(Half) segmentCount = 0;
};

int MatchLoadedObject(struct dl_phdr_info* info, size_t, void* data) {
  auto* query = static_cast<LoadedObjectQuery*>(data);
  bool isProgram = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
  bool matches = false;
  if (query->address == nullptr) {
    matches = isProgram;
  } else {
    auto address = reinterpret_cast<ElfW(Addr)>(query->address);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && !matches; ++i) {
      const ElfW(Phdr)& segment = info->dlpi_phdr[i];
      ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
      matches = segment.p_type == PT_LOAD && address >= start &&
                address - start < segment.p_memsz;
    }
  }
  if (!matches) return 0;
  query->found = true;
  query->path = isProgram ? "/proc/self/exe" : info->dlpi_name;
  query->base = info->dlpi_addr;
  query->segments = info->dlpi_phdr;
  query->segmentCount = info->dlpi_phnum;
  return 1;
}

// Whether [address, address + size) of the object lies in one readable
// loaded segment whose bytes come from the file.
bool InLoadedSegment(const LoadedObjectQuery& object, ElfW(Addr) address,
                     size_t size) {
  for (ElfW(Half) i = 0; i < object.segmentCount; ++i) {
    const ElfW(Phdr)& segment = object.segments[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_R) == 0) continue;
    if (address >= segment.p_vaddr &&
        address - segment.p_vaddr <= segment.p_filesz &&
        size <= segment.p_filesz - (address - segment.p_vaddr)) {
      return true;
    }
  }
  return false;
}

}  // namespace

MappedFile::~MappedFile() {
  if (data_ != nullptr) {
    (void)munmap(const_cast<BYTE*>(data_),
                 size_);  // cannot fail for a live map
  }
}

DWORD MappedFile::Open(const char* path) {
  FileDescriptor fd(RobustOpen(path, O_RDONLY));
  if (fd.get() < 0) {
    int error = errno;
    // As on Windows, a missing directory is told from a missing file.
    if (error == ENOENT && !ParentExists(path)) return ERROR_PATH_NOT_FOUND;
    return FileErrorFromErrno(error);
  }
  struct stat status;
  if (fstat(fd.get(), &status) != 0) return FileErrorFromErrno(errno);
  if (S_ISDIR(status.st_mode)) return ERROR_ACCESS_DENIED;
  if (!S_ISREG(status.st_mode) || status.st_size <= 0 ||
      static_cast<uintmax_t>(status.st_size) > SIZE_MAX) {
    return ERROR_BAD_EXE_FORMAT;
  }
  size_t size = static_cast<size_t>(status.st_size);
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (data == MAP_FAILED) {
    return FileErrorFromErrno(errno);
  }
  data_ = static_cast<const BYTE*>(data);
  size_ = size;
  return ERROR_SUCCESS;
}

DWORD OpenDataFileResources(const char* path,
                            std::unique_ptr<ModuleResources>* resources) {
  resources->reset();
  std::unique_ptr<ModuleResources> opened(new (std::nothrow) ModuleResources);
  if (opened == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  DWORD rc = opened->file.Open(path);
  if (rc != ERROR_SUCCESS) return rc;
  const BYTE* bytes = opened->file.data();
  size_t size = opened->file.size();
  switch (IdentifyFile(bytes, size)) {
    case FileKind::kPe:
      rc = ResourceImage::FromPe(bytes, size, &opened->image);
      break;
    case FileKind::kElf: {
      ElfSection section;
      rc = FindElfSection(bytes, size, kResourceSectionName, &section);
      if (rc == ERROR_SUCCESS) {
        rc = ResourceImage::FromRes(bytes + section.offset, section.size,
                                    &opened->image);
      } else if (rc == ERROR_RESOURCE_DATA_NOT_FOUND) {
        rc = ERROR_SUCCESS;  // an ELF file without resources
      }
      break;
    }
    case FileKind::kUnknown:
      rc = ERROR_BAD_EXE_FORMAT;
      break;
  }
  if (rc != ERROR_SUCCESS) return rc;
  *resources = std::move(opened);
  return ERROR_SUCCESS;
}

std::unique_ptr<ModuleResources> OpenLoadedResources(const void* address) {
  try {
    LoadedObjectQuery object;
    object.address = address;
    // The segments stay valid while the object stays loaded: it contains
    // `address`, which the caller keeps loaded.
    dl_iterate_phdr(MatchLoadedObject, &object);
    if (!object.found) return nullptr;
    // The section table is not loaded: read it from the object's file.
    MappedFile file;
    if (file.Open(object.path.c_str()) != ERROR_SUCCESS) return nullptr;
    ElfSection section;
    if (FindElfSection(file.data(), file.size(), kResourceSectionName,
                       &section) != ERROR_SUCCESS ||
        !InLoadedSegment(object, section.address, section.size)) {
      return nullptr;
    }
    auto resources = std::make_unique<ModuleResources>();
    const BYTE* memory =
        reinterpret_cast<const BYTE*>(object.base + section.address);
    if (ResourceImage::FromRes(memory, section.size, &resources->image) !=
        ERROR_SUCCESS) {
      return nullptr;
    }
    return resources;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace zeprtl::kernel

DWORD ZeprtlCheckLoadableFile(const char* path) {
  zeprtl::kernel::MappedFile file;
  DWORD rc = file.Open(path);
  if (rc != ERROR_SUCCESS) return rc;
  return zeprtl::kernel::CheckLoadableElf(file.data(), file.size());
}

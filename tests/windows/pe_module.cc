// Loading, starting, stopping and unloading a DLL, in the order Windows does:
// map, relocate, bind, protect, set up TLS, then TLS callbacks and the entry
// point for process attach; for detach the entry point, then the callbacks.

#include "tests/windows/pe_module.h"

#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "tests/windows/shims.h"
#include "tests/windows/thread_block.h"

namespace zeprtl::pe {

namespace {

// The reason codes that Notify passes to the entry point and the TLS callbacks.
constexpr DWORD kProcessDetach = 0;
constexpr DWORD kProcessAttach = 1;

// Windows page protections.
constexpr DWORD kPageReadOnly = 0x02;
// pageProtections_ records these Windows values, and PosixProtection turns them into mprotect
// flags.
constexpr DWORD kPageReadWrite = 0x04;
constexpr DWORD kPageWriteCopy = 0x08;
constexpr DWORD kPageExecute = 0x10;
constexpr DWORD kPageExecuteRead = 0x20;
constexpr DWORD kPageExecuteReadWrite = 0x40;
constexpr DWORD kPageExecuteWriteCopy = 0x80;
constexpr DWORD kPageNoAccess = 0x01;

#if defined(__x86_64__)
// Load refuses a DLL built for the machine that this build does not run on.
constexpr WORD kHostMachine = kMachineAmd64;
#else
constexpr WORD kHostMachine = kMachineI386;
#endif

typedef BOOL(ZEPRTL_PE_SYSTEM* EntryPoint)(HINSTANCE, DWORD, void*);
typedef void(ZEPRTL_PE_SYSTEM* TlsCallback)(void*, DWORD, void*);

// Holds the modules that finished setup, from just before process attach until their destructor,
// so that FromHandle, Containing and FromName can find them from code the DLL runs.
std::mutex modulesMutex;
std::vector<PeModule*> modules;  // GUARDED_BY(modulesMutex)

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// Execute wins, then write, then read: characteristics 0x60000020 (execute and read bits set) give
// kPageExecuteRead, and no bits give kPageNoAccess.
DWORD SectionProtection(DWORD characteristics) {
  const bool execute = (characteristics & kSectionExecute) != 0;
  const bool write = (characteristics & kSectionWrite) != 0;
  const bool read = (characteristics & kSectionRead) != 0;
  if (execute) {
    return write ? kPageExecuteReadWrite
                 : (read ? kPageExecuteRead : kPageExecute);
  }
  if (write) return kPageReadWrite;
  return read ? kPageReadOnly : kPageNoAccess;
}

// Write-copy maps to plain read-write, because the image is a private anonymous mapping. Unknown
// values map to PROT_NONE.
int PosixProtection(DWORD protection) {
  switch (protection) {
    case kPageReadOnly:
      return PROT_READ;
    case kPageReadWrite:
    case kPageWriteCopy:
      return PROT_READ | PROT_WRITE;
    case kPageExecute:
    case kPageExecuteRead:
      return PROT_READ | PROT_EXEC;
    case kPageExecuteReadWrite:
    case kPageExecuteWriteCopy:
      return PROT_READ | PROT_WRITE | PROT_EXEC;
    default:
      return PROT_NONE;
  }
}

// Appends the file's bytes in 64 KiB chunks. It answers false when the file cannot be opened or a
// read fails.
bool ReadFile(const std::string& path, std::vector<BYTE>* bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  BYTE chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
    bytes->insert(bytes->end(), chunk, chunk + got);
  }
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

}  // namespace

// Each step runs only if every step before it succeeded. A failure destroys `loaded`, whose
// destructor releases whatever had been set up, and since attached_ is still false it sends no
// detach.
std::string PeModule::Load(const std::string& path, bool avoidPreferredBase,
                           std::unique_ptr<PeModule>* module) {
  module->reset();
  std::vector<BYTE> file;
  if (!ReadFile(path, &file)) return path + ": cannot be read";
  std::unique_ptr<PeModule> loaded(new PeModule());
  loaded->path_ = path;
  std::string why = ParseHeaders(file.data(), file.size(), &loaded->headers_);
  if (why.empty() && loaded->headers_.machine != kHostMachine) {
    why = "a DLL of the other width";
  }
  if (why.empty()) why = loaded->Map(file, avoidPreferredBase);
  if (why.empty()) why = loaded->Bind();
  if (why.empty()) why = loaded->StartTls();
  // Protection comes after Bind and StartTls, because both write into the image (import slots, the
  // TLS index) while every page is still read-write.
  if (why.empty()) why = loaded->ProtectSections();
  if (why.empty()) {
    loaded->resources_ =
        LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (loaded->resources_ == nullptr) {
      why = "the platform cannot read its resources";
    }
  }
  if (!why.empty()) return path + ": " + why;
  {
    // Registered before the entry point runs, so that code run during attach can look the module
    // up.
    std::lock_guard<std::mutex> lock(modulesMutex);
    modules.push_back(loaded.get());
  }
  EnterThreadBlock();
  // A refused attach is followed by the detach, as on Windows.
  if (!loaded->Notify(kProcessAttach)) {
    (void)loaded->Notify(kProcessDetach);
    // `loaded` is destroyed here with attached_ false, so its destructor does not send a second
    // detach.
    return path + ": the entry point refused process attach";
  }
  loaded->attached_ = true;
  *module = std::move(loaded);
  return "";
}

// Rounds the image up to whole pages: with 4096-byte pages, a sizeOfImage of 0x1801 maps 8192
// bytes. MAP_FIXED_NOREPLACE fails instead of replacing an existing mapping, and then any address
// is taken.
std::string PeModule::Map(const std::vector<BYTE>& file,
                          bool avoidPreferredBase) {
  const size_t page = PageSize();
  const size_t size = (headers_.sizeOfImage + page - 1) / page * page;
  void* address = MAP_FAILED;
  const uint64_t preferred = headers_.imageBase;
  // A preferred base that does not fit in a pointer, as a 64-bit value can on i386, skips the
  // first attempt.
  if (!avoidPreferredBase && preferred == static_cast<uintptr_t>(preferred)) {
    address = mmap(reinterpret_cast<void*>(static_cast<uintptr_t>(preferred)),
                   size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  }
  if (address == MAP_FAILED) {
    address = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  if (address == MAP_FAILED) return "cannot map the image";
  base_ = static_cast<BYTE*>(address);
  // Every page starts read-write so that layout, relocation, binding and TLS setup can write;
  // ProtectSections sets the final protections.
  pageProtections_.assign(size / page, kPageReadWrite);
  LayOut(file.data(), headers_, base_);
  const uint64_t run = reinterpret_cast<uintptr_t>(base_);
  // Relocations are applied only when the image did not land at its preferred base.
  if (run != preferred) {
    if (headers_.directories[kRelocationDirectory].size == 0) {
      return "no base relocations, and the preferred base is taken";
    }
    std::string why = Relocate(base_, headers_, run);
    if (!why.empty()) return why;
  }
  return "";
}

// Imports by ordinal are refused. Each named import gets its shim's address written into its slot,
// whose width matches the host pointer because Load checked the machine.
std::string PeModule::Bind() {
  std::vector<Import> imports;
  std::string why = ReadImports(base_, headers_, &imports);
  if (!why.empty()) return why;
  for (const Import& import : imports) {
    if (import.name.empty()) {
      return "imports " + import.dll + " ordinal " +
             std::to_string(import.ordinal) + ", which no shim serves";
    }
    void* shim = FindShim(import.dll, import.name);
    if (shim == nullptr) {
      return "no shim for " + import.dll + "!" + import.name;
    }
    std::memcpy(base_ + import.slot, &shim, sizeof(shim));
  }
  return "";
}

// After relocation the TLS addresses are run addresses, so subtracting run gives offsets into the
// image. The index is stored as 4 bytes, which ReadTls checked would fit.
std::string PeModule::StartTls() {
  const uint64_t run = reinterpret_cast<uintptr_t>(base_);
  std::string why = ReadTls(base_, headers_, run, &tls_);
  if (!why.empty() || !tls_.present) return why;
  tlsIndex_ = RegisterModuleTls(base_ + (tls_.rawStart - run),
                                tls_.rawEnd - tls_.rawStart, tls_.zeroFill);
  // Set at once, so the destructor unregisters even if a later step of Load fails.
  tlsRegistered_ = true;
  const DWORD index = tlsIndex_;
  std::memcpy(base_ + (tls_.indexAddress - run), &index, sizeof(index));
  return "";
}

// Each section covers the pages from its rva up to its end rounded up: rva 0x1000 with virtualSize
// 0x1200 covers pages 1 and 2. A later section overwrites the pages it shares with an earlier one,
// and the header pages end up read-only whatever a section set.
std::string PeModule::ProtectSections() {
  const size_t page = PageSize();
  for (const Section& section : headers_.sections) {
    const size_t first = section.rva / page;
    const size_t end =
        (size_t{section.rva} + section.virtualSize + page - 1) / page;
    for (size_t i = first; i < end; ++i) {
      pageProtections_[i] = SectionProtection(section.characteristics);
    }
  }
  const size_t headerPages = (headers_.sizeOfHeaders + page - 1) / page;
  for (size_t i = 0; i < headerPages; ++i) pageProtections_[i] = kPageReadOnly;
  for (size_t i = 0; i < pageProtections_.size(); ++i) {
    if (mprotect(base_ + i * page, page,
                 PosixProtection(pageProtections_[i])) != 0) {
      return "cannot protect the image";
    }
  }
  return "";
}

// The callbacks are read afresh on each call; a read error is ignored, and whatever entries were
// read before it still run. The result depends only on the entry point, and it is TRUE when there
// is none.
bool PeModule::Notify(DWORD reason) {
  const uint64_t run = reinterpret_cast<uintptr_t>(base_);
  std::vector<uint64_t> callbacks;
  if (tls_.present) {
    (void)ReadTlsCallbacks(base_, headers_, run, tls_.callbacksAddress,
                           &callbacks);
  }
  auto runCallbacks = [&] {
    for (uint64_t callback : callbacks) {
      reinterpret_cast<TlsCallback>(static_cast<uintptr_t>(callback))(
          base_, reason, nullptr);
    }
  };
  if (reason == kProcessAttach) runCallbacks();
  BOOL result = TRUE;
  if (headers_.entryPoint != 0) {
    auto entry = reinterpret_cast<EntryPoint>(base_ + headers_.entryPoint);
    result = entry(Handle(), reason, nullptr);
  }
  if (reason == kProcessDetach) runCallbacks();
  return result != FALSE;
}

// Detaches only a module that attached. It unregisters before freeing, and frees the runtime
// blocks only after the last module has left the registry and been unmapped.
PeModule::~PeModule() {
  if (attached_) {
    EnterThreadBlock();
    (void)Notify(kProcessDetach);
  }
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(modulesMutex);
    modules.erase(std::remove(modules.begin(), modules.end(), this),
                  modules.end());
    last = modules.empty();
  }
  if (tlsRegistered_) UnregisterModuleTls(tlsIndex_);
  if (resources_ != nullptr) (void)FreeLibrary(resources_);
  // The number of recorded pages times the page size is exactly the size Map mapped.
  if (base_ != nullptr) munmap(base_, pageProtections_.size() * PageSize());
  if (last) ReleaseRuntimeBlocks();
}

// Answers the run address of the export, or null with FindExport's reason.
void* PeModule::Export(const char* name, std::string* why) const {
  DWORD rva = 0;
  *why = FindExport(base_, headers_, name, 0, &rva);
  return why->empty() ? base_ + rva : nullptr;
}

void* PeModule::ExportByOrdinal(WORD ordinal, std::string* why) const {
  DWORD rva = 0;
  *why = FindExport(base_, headers_, nullptr, ordinal, &rva);
  return why->empty() ? base_ + rva : nullptr;
}

// Finds the longest run of adjacent pages with the same recorded protection around `address`. With
// pages [ReadOnly, ExecuteRead, ExecuteRead, ReadWrite] and an address in page 2, it answers page
// 1 onward, 2 pages, ExecuteRead.
bool PeModule::Region(const void* address, uintptr_t* start, size_t* size,
                      DWORD* protection) const {
  const auto at = reinterpret_cast<uintptr_t>(address);
  const auto base = reinterpret_cast<uintptr_t>(base_);
  const size_t page = PageSize();
  if (at < base || at - base >= pageProtections_.size() * page) return false;
  size_t first = (at - base) / page;
  size_t end = first + 1;
  *protection = pageProtections_[first];
  while (first > 0 && pageProtections_[first - 1] == *protection) --first;
  while (end < pageProtections_.size() &&
         pageProtections_[end] == *protection) {
    ++end;
  }
  *start = base + first * page;
  *size = (end - first) * page;
  return true;
}

// Covers the pages that `address`..`address + size` touches, clipped to the image. It answers the
// old protection of the first page only, and updates its records only after mprotect succeeds.
bool PeModule::Protect(void* address, size_t size, DWORD protection,
                       DWORD* old) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  const auto base = reinterpret_cast<uintptr_t>(base_);
  const size_t page = PageSize();
  const size_t pages = pageProtections_.size();
  if (at < base || at - base >= pages * page || size > pages * page) {
    return false;
  }
  const size_t first = (at - base) / page;
  const size_t end = std::min(pages, (at - base + size + page - 1) / page);
  if (mprotect(base_ + first * page, (end - first) * page,
               PosixProtection(protection)) != 0) {
    return false;
  }
  *old = pageProtections_[first];
  for (size_t i = first; i < end; ++i) pageProtections_[i] = protection;
  return true;
}

// A module's handle is its base address.
PeModule* PeModule::FromHandle(const void* handle) {
  std::lock_guard<std::mutex> lock(modulesMutex);
  for (PeModule* module : modules) {
    if (module->base_ == handle) return module;
  }
  return nullptr;
}

// Region's bounds check decides whether the address falls inside the module.
PeModule* PeModule::Containing(const void* address) {
  std::lock_guard<std::mutex> lock(modulesMutex);
  for (PeModule* module : modules) {
    uintptr_t start = 0;
    size_t size = 0;
    DWORD protection = 0;
    if (module->Region(address, &start, &size, &protection)) return module;
  }
  return nullptr;
}

// Compares the part of the path after its last '/' with `name`, ignoring case. With no slash, npos
// + 1 wraps to 0 and the whole path is compared.
PeModule* PeModule::FromName(const std::string& name) {
  std::lock_guard<std::mutex> lock(modulesMutex);
  for (PeModule* module : modules) {
    const size_t slash = module->path_.find_last_of('/');
    const std::string file = module->path_.substr(slash + 1);
    if (strcasecmp(file.c_str(), name.c_str()) == 0) return module;
  }
  return nullptr;
}

}  // namespace zeprtl::pe

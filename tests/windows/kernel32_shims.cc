// KERNEL32: handles and semaphores, TLS slots, heaps, critical sections and
// errors (the platform's), the DLL's own module, resources and memory (the
// loader's, resources read by the platform from the DLL's file), and text
// (the platform's code pages).

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/platform.h"
#include "tests/windows/pe_module.h"
#include "tests/windows/shims.h"
#include "tests/windows/thread_block.h"

namespace zeprtl::pe {

namespace {

// Windows wait and error codes at their Windows values; kInfinite makes WaitForSingleObject wait
// without a timeout, and kWaitFailed happens to share its value.
constexpr DWORD kInfinite = 0xFFFFFFFF;
constexpr DWORD kWaitObject0 = 0;
constexpr DWORD kWaitTimeout = 0x102;
constexpr DWORD kWaitFailed = 0xFFFFFFFF;
constexpr DWORD kErrorTooManyPosts = 298;

// What the DLL's CRITICAL_SECTION holds: the platform's lock, in place.
#if defined(__x86_64__)
constexpr size_t kWindowsCriticalSectionSize = 40;
#else
// The shims pass the DLL's CRITICAL_SECTION storage straight to the platform's lock functions, so
// the assert below stops the build if the platform's lock would be larger than the bytes the DLL
// reserves.
constexpr size_t kWindowsCriticalSectionSize = 24;
#endif
// The alignment bound lets the platform's lock sit at any pointer-aligned address inside the DLL's
// memory.
static_assert(sizeof(::CRITICAL_SECTION) <= kWindowsCriticalSectionSize &&
                  alignof(::CRITICAL_SECTION) <= sizeof(void*),
              "the platform's lock fits in the DLL's CRITICAL_SECTION");

// MEMORY_BASIC_INFORMATION, at the Windows layout of each width.
struct MemoryInformation {
  void* baseAddress;
  void* allocationBase;
  DWORD allocationProtect;
#if defined(__x86_64__)
  // This WORD fills what would otherwise be padding after allocationProtect; regionSize lands at
  // offset 24 with or without it.
  WORD partitionId;
#endif
  SIZE_T regionSize;
  DWORD state;
  DWORD protect;
  DWORD type;
};
#if defined(__x86_64__)
// On x86-64: two pointers (16), allocationProtect (20), partitionId plus 2 padding bytes (24),
// regionSize (32), then state, protect and type end at 44, rounded up to 48.
static_assert(sizeof(MemoryInformation) == 48 &&
                  offsetof(MemoryInformation, regionSize) == 24 &&
                  offsetof(MemoryInformation, type) == 40,
              "MEMORY_BASIC_INFORMATION of x86-64");
#else
// On i386: three 4-byte fields put regionSize at 12; state, protect and type follow at 16, 20 and
// 24, for 28 bytes in all.
static_assert(sizeof(MemoryInformation) == 28 &&
                  offsetof(MemoryInformation, regionSize) == 12 &&
                  offsetof(MemoryInformation, type) == 24,
              "MEMORY_BASIC_INFORMATION of i386");
#endif
// VirtualQuery reports every region of a loaded image as committed image memory with
// execute-write-copy allocation protection, whatever the sections' own protections are.
constexpr DWORD kMemCommit = 0x1000;
constexpr DWORD kMemImage = 0x1000000;
constexpr DWORD kPageExecuteWriteCopy = 0x80;

// A counting semaphore; count stays within 0..maximum because creation checks the initial count, a
// release may not exceed maximum, and a wait decrements only when count is positive. maximum is
// set once, at creation.
struct Semaphore {
  std::mutex mutex;
  std::condition_variable available;
  LONG count;  // GUARDED_BY(mutex)
  LONG maximum;
};

// A HANDLE here is just a Semaphore pointer, and only pointers in this set count as live handles,
// so any other value is refused rather than dereferenced or deleted.
std::mutex handlesMutex;
std::set<Semaphore*> semaphores;  // GUARDED_BY(handlesMutex)

// Returns null for any handle that is not a live semaphore, including one already closed.
Semaphore* FindSemaphore(HANDLE handle) {
  std::lock_guard<std::mutex> lock(handlesMutex);
  auto* semaphore = static_cast<Semaphore*>(handle);
  return semaphores.count(semaphore) != 0 ? semaphore : nullptr;
}

// The handle of the program for GetModuleHandle(NULL): no image of ours.
char programHandle;

// The platform's handle for the resources of `module`: a DLL of the loader
// reads them from its file loaded as data; anything else is the platform's.
HMODULE ResourceModule(HMODULE module) {
  // FromHandle gives null for modules the loader does not hold, such as one from LoadLibraryExA;
  // those pass through to the platform unchanged.
  PeModule* loaded = PeModule::FromHandle(module);
  return loaded != nullptr ? loaded->Resources() : module;
}

// Copies `path` as GetModuleFileNameA does: cut to size - 1 characters and
// ERROR_INSUFFICIENT_BUFFER when it does not fit.
DWORD CopyModulePath(const std::string& path, LPSTR buffer, DWORD size) {
  // With no room at all, nothing is written, not even a terminator.
  if (size == 0) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The path fits only if it leaves room for the terminator: a 10-character path in an 11-byte
  // buffer copies 11 bytes and returns 10.
  if (path.size() < size) {
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    ::SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
  }
  // Otherwise size - 1 characters and a terminator are written and size is returned: a
  // 10-character path in 8 bytes gives 7 characters and a NUL, returns 8, and a caller detects
  // truncation by the return equalling size.
  std::memcpy(buffer, path.data(), size - 1);
  buffer[size - 1] = '\0';
  ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

// Each UTF-16 unit below 0x80 becomes its ASCII byte and any other becomes '?', so a surrogate
// pair turns into two '?'.
std::string Narrow(LPCWSTR wide) {
  std::string narrow;
  for (; *wide != 0; ++wide) {
    narrow.push_back(*wide < 0x80 ? static_cast<char>(*wide) : '?');
  }
  return narrow;
}

}  // namespace

namespace kernel32 {

// Handles, threads and synchronisation.

BOOL ZEPRTL_PE_SYSTEM CloseHandle(HANDLE handle) {
  // Erasing under handlesMutex before deleting means a second CloseHandle on the same value finds
  // nothing and fails with ERROR_INVALID_HANDLE instead of deleting twice.
  std::lock_guard<std::mutex> lock(handlesMutex);
  auto* semaphore = static_cast<Semaphore*>(handle);
  if (semaphores.erase(semaphore) == 0) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete semaphore;
  return TRUE;
}

HANDLE ZEPRTL_PE_SYSTEM CreateSemaphoreW(void* attributes, LONG initial,
                                         LONG maximum, LPCWSTR name) {
  // Named or secured semaphores are passed to ShimNotServed rather than created.
  if (attributes != nullptr || name != nullptr) {
    ShimNotServed("CreateSemaphoreW", "security attributes or a name");
  }
  // Accepted ranges are maximum of at least 1 and 0 <= initial <= maximum; for example initial 2
  // with maximum 1 fails.
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The semaphore is fully set up before insertion, so no other thread can find it half-built;
  // handlesMutex is held only for the insert.
  auto* semaphore = new Semaphore();
  semaphore->count = initial;
  semaphore->maximum = maximum;
  std::lock_guard<std::mutex> lock(handlesMutex);
  semaphores.insert(semaphore);
  return semaphore;
}

BOOL ZEPRTL_PE_SYSTEM ReleaseSemaphore(HANDLE handle, LONG count,
                                       LONG* previous) {
  Semaphore* semaphore = FindSemaphore(handle);
  // A count of zero or less is a parameter error; an unknown handle is reported first.
  if (semaphore == nullptr || count <= 0) {
    ::SetLastError(semaphore == nullptr ? ERROR_INVALID_HANDLE
                                        : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(semaphore->mutex);
  // Comparing against maximum - count avoids overflowing count + count: with maximum 5 and count 3
  // there is room for 2, so releasing 3 fails with too many posts, leaving count unchanged and
  // previous unwritten.
  if (count > semaphore->maximum - semaphore->count) {
    ::SetLastError(kErrorTooManyPosts);
    return FALSE;
  }
  if (previous != nullptr) *previous = semaphore->count;
  semaphore->count += count;
  // notify_all because a release of more than one may let several waiters through; each re-checks
  // count under the mutex.
  semaphore->available.notify_all();
  return TRUE;
}

DWORD ZEPRTL_PE_SYSTEM WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  Semaphore* semaphore = FindSemaphore(handle);
  if (semaphore == nullptr) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return kWaitFailed;
  }
  // The predicate guards against spurious wakeups; wait_for returns false only if count is still
  // zero when the time runs out, and a timeout of 0 just polls.
  std::unique_lock<std::mutex> lock(semaphore->mutex);
  auto signalled = [semaphore] { return semaphore->count > 0; };
  if (milliseconds == kInfinite) {
    semaphore->available.wait(lock, signalled);
  } else if (!semaphore->available.wait_for(
                 lock, std::chrono::milliseconds(milliseconds), signalled)) {
    return kWaitTimeout;
  }
  // The decrement happens under the same lock that saw count above zero, so two waiters cannot
  // both take the last unit.
  --semaphore->count;
  return kWaitObject0;
}

void ZEPRTL_PE_SYSTEM Sleep(DWORD milliseconds) {
  // Milliseconds become microseconds: 250 ms sleeps 250000 µs.
  usleep(static_cast<useconds_t>(milliseconds) * 1000);
}

DWORD ZEPRTL_PE_SYSTEM GetCurrentThreadId() {
  // The kernel thread id, distinct for each live thread of the process, narrowed to a DWORD.
  return static_cast<DWORD>(syscall(SYS_gettid));
}

// The DLL's CRITICAL_SECTION storage holds the platform's lock in place; the size assert above
// guarantees it fits.
void ZEPRTL_PE_SYSTEM InitializeCriticalSection(::CRITICAL_SECTION* section) {
  ::InitializeCriticalSection(section);
}
void ZEPRTL_PE_SYSTEM DeleteCriticalSection(::CRITICAL_SECTION* section) {
  ::DeleteCriticalSection(section);
}
void ZEPRTL_PE_SYSTEM EnterCriticalSection(::CRITICAL_SECTION* section) {
  ::EnterCriticalSection(section);
}
void ZEPRTL_PE_SYSTEM LeaveCriticalSection(::CRITICAL_SECTION* section) {
  ::LeaveCriticalSection(section);
}

DWORD ZEPRTL_PE_SYSTEM TlsAlloc() { return AllocateTlsSlot(); }

// Slot failures from the thread-block allocator become ERROR_INVALID_PARAMETER, as do those of
// TlsGetValue and TlsSetValue.
BOOL ZEPRTL_PE_SYSTEM TlsFree(DWORD index) {
  if (FreeTlsSlot(index)) return TRUE;
  ::SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

LPVOID ZEPRTL_PE_SYSTEM TlsGetValue(DWORD index) {
  void* value = nullptr;
  if (!GetTlsSlot(index, &value)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ::SetLastError(ERROR_SUCCESS);  // tells a stored null from a failure
  return value;
}

BOOL ZEPRTL_PE_SYSTEM TlsSetValue(DWORD index, LPVOID value) {
  if (SetTlsSlot(index, value)) return TRUE;
  ::SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// Modules and resources.

BOOL ZEPRTL_PE_SYSTEM DisableThreadLibraryCalls(HMODULE module) {
  // Only checks that the handle belongs to the loader; nothing else is recorded.
  if (PeModule::FromHandle(module) != nullptr) return TRUE;
  ::SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

HRSRC ZEPRTL_PE_SYSTEM FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  // Each resource call is routed through ResourceModule so a loaded DLL's resources are read from
  // its data-file copy; LockResource needs no module.
  return ::FindResourceA(ResourceModule(module), name, type);
}

HGLOBAL ZEPRTL_PE_SYSTEM LoadResource(HMODULE module, HRSRC resource) {
  return ::LoadResource(ResourceModule(module), resource);
}

LPVOID ZEPRTL_PE_SYSTEM LockResource(HGLOBAL data) {
  return ::LockResource(data);
}

DWORD ZEPRTL_PE_SYSTEM SizeofResource(HMODULE module, HRSRC resource) {
  return ::SizeofResource(ResourceModule(module), resource);
}

// Files loaded as data are the platform's; the DLL never loads code.
HMODULE ZEPRTL_PE_SYSTEM LoadLibraryExA(LPCSTR path, HANDLE file, DWORD flags) {
  return ::LoadLibraryExA(path, file, flags);
}

BOOL ZEPRTL_PE_SYSTEM FreeLibrary(HMODULE module) {
  // Freeing a DLL the loader holds goes to ShimNotServed; any other module is freed by the
  // platform.
  if (PeModule::FromHandle(module) != nullptr) {
    ShimNotServed("FreeLibrary", "of a DLL the tests' loader holds");
  }
  return ::FreeLibrary(module);
}

DWORD ZEPRTL_PE_SYSTEM GetModuleFileNameA(HMODULE module, LPSTR buffer,
                                          DWORD size) {
  PeModule* loaded = PeModule::FromHandle(module);
  if (loaded != nullptr) return CopyModulePath(loaded->Path(), buffer, size);
  if (module == reinterpret_cast<HMODULE>(&programHandle)) module = nullptr;
  return ::GetModuleFileNameA(module, buffer, size);
}

HMODULE ZEPRTL_PE_SYSTEM GetModuleHandleA(LPCSTR name) {
  // The address of programHandle is a value no loaded image uses, which lets GetModuleFileNameA
  // recognise it; other names are found only among the loader's modules.
  if (name == nullptr) return reinterpret_cast<HMODULE>(&programHandle);
  PeModule* loaded = PeModule::FromName(name);
  if (loaded != nullptr) return loaded->Handle();
  ::SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE ZEPRTL_PE_SYSTEM GetModuleHandleW(LPCWSTR name) {
  if (name == nullptr) return GetModuleHandleA(nullptr);
  return GetModuleHandleA(Narrow(name).c_str());
}

// Only the DLLs of the loader have exports to find.
void* ZEPRTL_PE_SYSTEM GetProcAddress(HMODULE module, LPCSTR name) {
  PeModule* loaded = PeModule::FromHandle(module);
  std::string why;
  void* address = nullptr;
  if (loaded != nullptr) {
    // A name pointer whose value fits in 16 bits is an ordinal: (LPCSTR)7 asks for ordinal 7. The
    // reason in why is dropped; callers see only the error code.
    address =
        IS_INTRESOURCE(name)
            ? loaded->ExportByOrdinal(
                  static_cast<WORD>(reinterpret_cast<uintptr_t>(name)), &why)
            : loaded->Export(name, &why);
  }
  // A module the loader does not hold and a missing export both give ERROR_PROC_NOT_FOUND.
  if (address == nullptr) ::SetLastError(ERROR_PROC_NOT_FOUND);
  return address;
}

// No code is loaded but the DLL under test: the C runtime's search for a
// shared libgcc finds nothing, as on a Windows without it.
HMODULE ZEPRTL_PE_SYSTEM LoadLibraryA(LPCSTR name) {
  (void)name;
  ::SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

// The heap, errors and debugging.

HANDLE ZEPRTL_PE_SYSTEM HeapCreate(DWORD options, SIZE_T initial,
                                   SIZE_T maximum) {
  // Heaps are the platform's own, passed through unchanged.
  return ::HeapCreate(options, initial, maximum);
}
BOOL ZEPRTL_PE_SYSTEM HeapDestroy(HANDLE heap) { return ::HeapDestroy(heap); }
LPVOID ZEPRTL_PE_SYSTEM HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  return ::HeapAlloc(heap, flags, bytes);
}
LPVOID ZEPRTL_PE_SYSTEM HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block,
                                    SIZE_T bytes) {
  return ::HeapReAlloc(heap, flags, block, bytes);
}
BOOL ZEPRTL_PE_SYSTEM HeapFree(HANDLE heap, DWORD flags, LPVOID block) {
  return ::HeapFree(heap, flags, block);
}

void ZEPRTL_PE_SYSTEM DebugBreak() { ::DebugBreak(); }
// The last error is the platform's, so codes set by the shims above are what the DLL reads back.
DWORD ZEPRTL_PE_SYSTEM GetLastError() { return ::GetLastError(); }
void ZEPRTL_PE_SYSTEM SetLastError(DWORD error) { ::SetLastError(error); }

// Memory: the C runtime's pseudo-relocations unprotect and protect pages of
// its own image.

SIZE_T ZEPRTL_PE_SYSTEM VirtualQuery(const void* address, void* information,
                                     SIZE_T size) {
  PeModule* loaded = PeModule::Containing(address);
  // Only addresses inside a loaded image are answered, and the buffer must hold the whole
  // structure (48 or 28 bytes).
  if (loaded == nullptr || size < sizeof(MemoryInformation)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Zero-initialised so partitionId and padding bytes reach the DLL as zero; base, length and
  // current protection come from the module's region lookup.
  MemoryInformation region{};
  uintptr_t start = 0;
  size_t length = 0;
  (void)loaded->Region(address, &start, &length, &region.protect);
  region.baseAddress = reinterpret_cast<void*>(start);
  region.allocationBase = loaded->Handle();
  region.allocationProtect = kPageExecuteWriteCopy;
  region.regionSize = length;
  region.state = kMemCommit;
  region.type = kMemImage;
  std::memcpy(information, &region, sizeof(region));
  // Returns the bytes written, 48 on x86-64 and 28 on i386.
  return sizeof(region);
}

BOOL ZEPRTL_PE_SYSTEM VirtualProtect(void* address, SIZE_T size,
                                     DWORD protection, DWORD* old) {
  PeModule* loaded = PeModule::Containing(address);
  // A foreign address, a null old pointer and a refused protection change all give
  // ERROR_INVALID_PARAMETER; on success Protect has stored the previous protection in old.
  if (loaded == nullptr || old == nullptr ||
      !loaded->Protect(address, size, protection, old)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

// Text.

BOOL ZEPRTL_PE_SYSTEM IsDBCSLeadByteEx(UINT codePage, BYTE value) {
  // Only the ANSI code page is served, named either as CP_ACP or by its number, because the
  // platform's IsDBCSLeadByte consults that page alone.
  if (codePage != CP_ACP && codePage != ::GetACP()) {
    ShimNotServed("IsDBCSLeadByteEx", "a code page other than the ANSI one");
  }
  return ::IsDBCSLeadByte(value);
}

int ZEPRTL_PE_SYSTEM MultiByteToWideChar(UINT codePage, DWORD flags,
                                         LPCSTR source, int sourceBytes,
                                         LPWSTR target, int targetUnits) {
  // Code-page conversions are the platform's, with Windows arguments and results.
  return ::MultiByteToWideChar(codePage, flags, source, sourceBytes, target,
                               targetUnits);
}

int ZEPRTL_PE_SYSTEM WideCharToMultiByte(UINT codePage, DWORD flags,
                                         LPCWSTR source, int sourceUnits,
                                         LPSTR target, int targetBytes,
                                         LPCSTR defaultChar,
                                         BOOL* usedDefault) {
  return ::WideCharToMultiByte(codePage, flags, source, sourceUnits, target,
                               targetBytes, defaultChar, usedDefault);
}

// The lstr string functions pass straight through to the platform's.
int ZEPRTL_PE_SYSTEM lstrcmpiA(LPCSTR a, LPCSTR b) { return ::lstrcmpiA(a, b); }
LPSTR ZEPRTL_PE_SYSTEM lstrcpyA(LPSTR target, LPCSTR source) {
  return ::lstrcpyA(target, source);
}
LPWSTR ZEPRTL_PE_SYSTEM lstrcpynW(LPWSTR target, LPCWSTR source, int units) {
  return ::lstrcpynW(target, source, units);
}
int ZEPRTL_PE_SYSTEM lstrlenA(LPCSTR text) { return ::lstrlenA(text); }
int ZEPRTL_PE_SYSTEM lstrlenW(LPCWSTR text) { return ::lstrlenW(text); }

// The x86-64 table-based unwinder, reached only when a C++ exception is
// thrown; nothing in the server throws.
[[noreturn]] void ZEPRTL_PE_SYSTEM RaiseException() {
  // These unwinder entries take no parameters and never return, so their Windows signatures are
  // never read; reaching any of them ends in ShimNotServed.
  ShimNotServed("RaiseException", "the DLL threw a C++ exception");
}
[[noreturn]] void ZEPRTL_PE_SYSTEM RtlCaptureContext() {
  ShimNotServed("RtlCaptureContext", "the DLL is unwinding its stack");
}
[[noreturn]] void ZEPRTL_PE_SYSTEM RtlLookupFunctionEntry() {
  ShimNotServed("RtlLookupFunctionEntry", "the DLL is unwinding its stack");
}
[[noreturn]] void ZEPRTL_PE_SYSTEM RtlUnwindEx() {
  ShimNotServed("RtlUnwindEx", "the DLL is unwinding its stack");
}
[[noreturn]] void ZEPRTL_PE_SYSTEM RtlVirtualUnwind() {
  ShimNotServed("RtlVirtualUnwind", "the DLL is unwinding its stack");
}

// The loader resolves each KERNEL32 import of the DLL by name against this table; an import not
// listed fails the load, naming the missing function.
const Shim kShims[] = {
    ZEPRTL_SHIM(CloseHandle),
    ZEPRTL_SHIM(CreateSemaphoreW),
    ZEPRTL_SHIM(ReleaseSemaphore),
    ZEPRTL_SHIM(WaitForSingleObject),
    ZEPRTL_SHIM(Sleep),
    ZEPRTL_SHIM(GetCurrentThreadId),
    ZEPRTL_SHIM(InitializeCriticalSection),
    ZEPRTL_SHIM(DeleteCriticalSection),
    ZEPRTL_SHIM(EnterCriticalSection),
    ZEPRTL_SHIM(LeaveCriticalSection),
    ZEPRTL_SHIM(TlsAlloc),
    ZEPRTL_SHIM(TlsFree),
    ZEPRTL_SHIM(TlsGetValue),
    ZEPRTL_SHIM(TlsSetValue),
    ZEPRTL_SHIM(DisableThreadLibraryCalls),
    ZEPRTL_SHIM(FindResourceA),
    ZEPRTL_SHIM(LoadResource),
    ZEPRTL_SHIM(LockResource),
    ZEPRTL_SHIM(SizeofResource),
    ZEPRTL_SHIM(LoadLibraryExA),
    ZEPRTL_SHIM(FreeLibrary),
    ZEPRTL_SHIM(GetModuleFileNameA),
    ZEPRTL_SHIM(GetModuleHandleA),
    ZEPRTL_SHIM(GetModuleHandleW),
    ZEPRTL_SHIM(GetProcAddress),
    ZEPRTL_SHIM(LoadLibraryA),
    ZEPRTL_SHIM(HeapCreate),
    ZEPRTL_SHIM(HeapDestroy),
    ZEPRTL_SHIM(HeapAlloc),
    ZEPRTL_SHIM(HeapReAlloc),
    ZEPRTL_SHIM(HeapFree),
    ZEPRTL_SHIM(DebugBreak),
    ZEPRTL_SHIM(GetLastError),
    ZEPRTL_SHIM(SetLastError),
    ZEPRTL_SHIM(VirtualQuery),
    ZEPRTL_SHIM(VirtualProtect),
    ZEPRTL_SHIM(IsDBCSLeadByteEx),
    ZEPRTL_SHIM(MultiByteToWideChar),
    ZEPRTL_SHIM(WideCharToMultiByte),
    ZEPRTL_SHIM(lstrcmpiA),
    ZEPRTL_SHIM(lstrcpyA),
    ZEPRTL_SHIM(lstrcpynW),
    ZEPRTL_SHIM(lstrlenA),
    ZEPRTL_SHIM(lstrlenW),
    ZEPRTL_SHIM(RaiseException),
    ZEPRTL_SHIM(RtlCaptureContext),
    ZEPRTL_SHIM(RtlLookupFunctionEntry),
    ZEPRTL_SHIM(RtlUnwindEx),
    ZEPRTL_SHIM(RtlVirtualUnwind),
};

}  // namespace kernel32

// The entry count comes from the array's size, so adding a shim above needs no other change.
const ShimTable kKernel32Shims = {
    "KERNEL32.dll", kernel32::kShims,
    sizeof(kernel32::kShims) / sizeof(kernel32::kShims[0])};

}  // namespace zeprtl::pe

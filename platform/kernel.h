// Kernel services of the POSIX platform layer: heaps, locks, interlocked
// counts, per-thread last error, modules and their resources, COM task memory,
// and text in the ANSI code page.
//
// Thread safety: every function here may be called from any thread. A
// CRITICAL_SECTION, like any lock, is used by the threads that share it; the
// heap functions lock the heap they are given.

#ifndef ZEPRTL_PLATFORM_KERNEL_H_
#define ZEPRTL_PLATFORM_KERNEL_H_

#include <pthread.h>

#include "platform/types.h"

extern "C" {

// ---------------------------------------------------------------------------
// Heaps
// ---------------------------------------------------------------------------

#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY 0x00000008

// A private heap: blocks come from it and go back to it, and HeapDestroy
// releases every block still allocated from it. Null on failure.
ZEPRTL_PLATFORM_API HANDLE WINAPI HeapCreate(DWORD options, SIZE_T initialSize,
                                             SIZE_T maximumSize);
ZEPRTL_PLATFORM_API BOOL WINAPI HeapDestroy(HANDLE heap);
// A block of `bytes` bytes (HEAP_ZERO_MEMORY: zeroed), or null.
ZEPRTL_PLATFORM_API LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags,
                                            SIZE_T bytes);
// The block resized, possibly moved, or null with the old block still valid.
ZEPRTL_PLATFORM_API LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags,
                                              LPVOID block, SIZE_T bytes);
// FALSE (ERROR_INVALID_PARAMETER) for a block that is not of this heap.
ZEPRTL_PLATFORM_API BOOL WINAPI HeapFree(HANDLE heap, DWORD flags,
                                         LPVOID block);

// ---------------------------------------------------------------------------
// Locks, interlocked counts, errors
// ---------------------------------------------------------------------------

// Recursive, as on Windows: the owning thread may enter it again.
struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

ZEPRTL_PLATFORM_API void WINAPI
InitializeCriticalSection(LPCRITICAL_SECTION section);
ZEPRTL_PLATFORM_API void WINAPI
DeleteCriticalSection(LPCRITICAL_SECTION section);
ZEPRTL_PLATFORM_API void WINAPI
EnterCriticalSection(LPCRITICAL_SECTION section);
ZEPRTL_PLATFORM_API void WINAPI
LeaveCriticalSection(LPCRITICAL_SECTION section);

// Atomic; each returns the new value.
ZEPRTL_PLATFORM_API LONG WINAPI InterlockedIncrement(LONG volatile* value);
ZEPRTL_PLATFORM_API LONG WINAPI InterlockedDecrement(LONG volatile* value);

// The calling thread's last error.
ZEPRTL_PLATFORM_API DWORD WINAPI GetLastError();
ZEPRTL_PLATFORM_API void WINAPI SetLastError(DWORD error);

// Raises SIGTRAP: a debugger stops here, a process without one ends.
ZEPRTL_PLATFORM_API void WINAPI DebugBreak();

// ---------------------------------------------------------------------------
// Modules and resources
// ---------------------------------------------------------------------------

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define LOAD_LIBRARY_AS_DATAFILE 0x00000002

#define MAKEINTRESOURCEA(i) \
  reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i)))
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_VERSION MAKEINTRESOURCEA(16)

// Registers the shared library that contains `address` as a running module and
// returns its instance handle. Called by ZEPRTL_DLL_ENTRY_POINT at load time:
// the file name is taken then and made absolute against the working directory
// of that moment, without resolving symbolic links.
ZEPRTL_PLATFORM_API HINSTANCE ZeprtlAttachModule(const void* address);
// Forgets a module registered by ZeprtlAttachModule; its handle dies with it.
ZEPRTL_PLATFORM_API void ZeprtlDetachModule(HINSTANCE instance);

// An observer of the script engine that a host lends the calling thread, so
// that a server's own registration, which reports nothing but its result,
// tells it why a script failed. The observer is opaque here; `version` names
// its layout, and ZeprtlLentScriptObserver answers null to a reader that
// asks for another one, so that a host and a server built apart never
// misread each other. A null observer ends the loan. Each thread has its own.
ZEPRTL_PLATFORM_API void ZeprtlLendScriptObserver(DWORD version,
                                                  void* observer);
ZEPRTL_PLATFORM_API void* ZeprtlLentScriptObserver(DWORD version);

// Whether the file at `path` (file-system bytes) may be handed to the dynamic
// loader: a shared library of this process's class and machine whose
// structures all lie inside the file, so that loading it cannot crash the
// process. ERROR_SUCCESS; ERROR_BAD_EXE_FORMAT for any other file (a damaged
// or cut-short library, a Windows DLL, not a library at all);
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED or
// ERROR_NOT_ENOUGH_MEMORY when it cannot be read.
ZEPRTL_PLATFORM_API DWORD ZeprtlCheckLoadableFile(const char* path);

#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS (and UNCHANGED_REFCOUNT, which
// every call is): the running module that contains the address `name`.
// FALSE with ERROR_MOD_NOT_FOUND when none does; ERROR_INVALID_PARAMETER for
// other flags.
ZEPRTL_PLATFORM_API BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR name,
                                                   HMODULE* module);

// No thread notifications exist on POSIX: always TRUE for a valid module.
ZEPRTL_PLATFORM_API BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);

// Copies the module's absolute file path into `buffer` of `size` bytes. The
// result is the number of characters copied without the terminator; when the
// path does not fit, the path cut to size - 1 characters and terminated, the
// result `size`, and ERROR_INSUFFICIENT_BUFFER. A null module is the program.
// 0 and ERROR_MOD_NOT_FOUND for a handle that is not a module.
ZEPRTL_PLATFORM_API DWORD WINAPI GetModuleFileNameA(HMODULE module,
                                                    LPSTR buffer, DWORD size);

// Maps `path` (file-system bytes) as data: flags must hold
// LOAD_LIBRARY_AS_DATAFILE and `file` be null; no code of it runs. Accepts
// ELF files (their resources are our section's; an ELF file without it has
// none) and PE files, 32- or 64-bit. The handle serves the resource calls
// below only. Null with ERROR_FILE_NOT_FOUND for a missing file,
// ERROR_PATH_NOT_FOUND for a missing directory, ERROR_ACCESS_DENIED,
// ERROR_BAD_EXE_FORMAT for a file of neither kind or a damaged one,
// ERROR_NOT_SUPPORTED without LOAD_LIBRARY_AS_DATAFILE.
ZEPRTL_PLATFORM_API HMODULE WINAPI LoadLibraryExA(LPCSTR path, HANDLE file,
                                                  DWORD flags);
// Releases a handle of LoadLibraryExA; FALSE with ERROR_INVALID_HANDLE for
// any other (running modules go with the host's dlclose).
ZEPRTL_PLATFORM_API BOOL WINAPI FreeLibrary(HMODULE module);

// Resources of a running module (its instance handle; null for the program)
// or of a file loaded as data. Types and names are integer resources, "#123",
// or names compared without regard to case. Where a resource exists in
// several languages: US English, else language neutral, else the first.
// Null with ERROR_RESOURCE_DATA_NOT_FOUND (no resources at all),
// ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_NAME_NOT_FOUND,
// ERROR_BAD_EXE_FORMAT (a damaged directory) or ERROR_MOD_NOT_FOUND.
ZEPRTL_PLATFORM_API HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name,
                                               LPCSTR type);
// The resource's first byte, valid while the module stays loaded; null with
// ERROR_INVALID_HANDLE for a resource handle not of this module.
ZEPRTL_PLATFORM_API HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
ZEPRTL_PLATFORM_API LPVOID WINAPI LockResource(HGLOBAL data);
// The resource's size in bytes; 0 on failure.
ZEPRTL_PLATFORM_API DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);
// Copies string `id` of the module's string table, in the ANSI code page and
// cut to size - 1 characters (never half a double-byte one), into `buffer`
// with a terminator; the number of characters copied, 0 when the string is
// missing or the buffer holds none. A size of 0 writes nothing.
ZEPRTL_PLATFORM_API int WINAPI LoadStringA(HINSTANCE instance, UINT id,
                                           LPSTR buffer, int size);

// ---------------------------------------------------------------------------
// COM task memory
// ---------------------------------------------------------------------------

ZEPRTL_PLATFORM_API LPVOID STDAPICALLTYPE CoTaskMemAlloc(SIZE_T bytes);
ZEPRTL_PLATFORM_API LPVOID STDAPICALLTYPE CoTaskMemRealloc(LPVOID block,
                                                           SIZE_T bytes);
ZEPRTL_PLATFORM_API void STDAPICALLTYPE CoTaskMemFree(LPVOID block);

// ---------------------------------------------------------------------------
// Text in the ANSI code page
// ---------------------------------------------------------------------------

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008

// The ANSI code page: 1252 unless ZEPRTL_ACP names 932, 936, 949, 950 or
// another single-byte Windows page that iconv knows.
ZEPRTL_PLATFORM_API UINT WINAPI GetACP();
ZEPRTL_PLATFORM_API BOOL WINAPI IsDBCSLeadByte(BYTE value);
// The next character of ANSI text; `p` itself at the terminator. A lead byte
// followed by the terminator is one character.
ZEPRTL_PLATFORM_API LPSTR WINAPI CharNextA(LPCSTR p);

// Conversions between the ANSI code page (CP_ACP) and UTF-16, as documented:
// a length of -1 converts the terminator too; a destination size of 0 asks for
// the size needed; a destination too small gives 0 and
// ERROR_INSUFFICIENT_BUFFER. Flags 0 substitute the default character for what
// the other side cannot hold instead of failing.
ZEPRTL_PLATFORM_API int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags,
                                                   LPCSTR source,
                                                   int sourceBytes,
                                                   LPWSTR destination,
                                                   int destinationUnits);
ZEPRTL_PLATFORM_API int WINAPI
WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceUnits,
                    LPSTR destination, int destinationBytes, LPCSTR defaultChar,
                    BOOL* usedDefaultChar);

// A null string has length 0.
ZEPRTL_PLATFORM_API int WINAPI lstrlenA(LPCSTR text);
ZEPRTL_PLATFORM_API int WINAPI lstrlenW(LPCWSTR text);
ZEPRTL_PLATFORM_API LPSTR WINAPI lstrcpyA(LPSTR destination, LPCSTR source);
// Copies at most size - 1 bytes and a terminator.
ZEPRTL_PLATFORM_API LPSTR WINAPI lstrcpynA(LPSTR destination, LPCSTR source,
                                           int size);
// Copies at most size - 1 UTF-16 units and a terminator.
ZEPRTL_PLATFORM_API LPWSTR WINAPI lstrcpynW(LPWSTR destination, LPCWSTR source,
                                            int size);
ZEPRTL_PLATFORM_API LPSTR WINAPI lstrcatA(LPSTR destination, LPCSTR source);
// Compares without regard to case, character by character in UTF-16.
ZEPRTL_PLATFORM_API int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b);
// printf-style formatting of %s, %c, %d, %i, %u, %x, %X with flags and widths;
// the output, terminator included, is cut at 1024 bytes. Returns the number of
// characters stored without the terminator.
ZEPRTL_PLATFORM_API int WINAPIV wsprintfA(LPSTR buffer, LPCSTR format, ...);

}  // extern "C"

// Runs `entry` as the library's entry point on POSIX: with DLL_PROCESS_ATTACH
// when the shared library is loaded and DLL_PROCESS_DETACH when it is unloaded,
// with the library's own instance handle. Used once, in the library's file.
#define ZEPRTL_DLL_ENTRY_POINT(entry)                                          \
  namespace {                                                                  \
  HINSTANCE zeprtlEntryInstance = nullptr;                                     \
  __attribute__((constructor)) void ZeprtlEntryAttach() {                      \
    zeprtlEntryInstance =                                                      \
        ZeprtlAttachModule(reinterpret_cast<const void*>(&ZeprtlEntryAttach)); \
    (void)entry(zeprtlEntryInstance, DLL_PROCESS_ATTACH, nullptr);             \
  }                                                                            \
  __attribute__((destructor)) void ZeprtlEntryDetach() {                       \
    (void)entry(zeprtlEntryInstance, DLL_PROCESS_DETACH, nullptr);             \
    ZeprtlDetachModule(zeprtlEntryInstance);                                   \
  }                                                                            \
  }

#endif  // ZEPRTL_PLATFORM_KERNEL_H_

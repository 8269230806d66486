// The functions a Windows DLL of ours imports, served by shims over the
// platform layer and the C library: one table per imported DLL, so that
// every Windows function the DLLs need is written down in one place. The
// tests' loader binds each import to its shim and refuses a DLL that imports
// anything else. A shim for a path no test takes (the x86-64 unwinder, which
// runs only when a C++ exception is thrown) aborts with its name.
//
// Calling conventions: on x86-64 every shim is ms_abi (the Microsoft va_list
// for the variadic ones); on i386 the system DLLs' are stdcall, the variadic
// ones and the C runtime's cdecl.

#ifndef ZEPRTL_TESTS_WINDOWS_SHIMS_H_
#define ZEPRTL_TESTS_WINDOWS_SHIMS_H_

#include <cstddef>
#include <string>

#include "platform/types.h"

#if defined(__x86_64__)
#define ZEPRTL_PE_SYSTEM __attribute__((ms_abi))
#define ZEPRTL_PE_VARIADIC __attribute__((ms_abi))
#define ZEPRTL_PE_CRT __attribute__((ms_abi))
#define ZEPRTL_PE_VA_LIST __builtin_ms_va_list
#define ZEPRTL_PE_VA_START(list, last) __builtin_ms_va_start(list, last)
#define ZEPRTL_PE_VA_END(list) __builtin_ms_va_end(list)
#elif defined(__i386__)
#define ZEPRTL_PE_SYSTEM __attribute__((stdcall))
#define ZEPRTL_PE_VARIADIC __attribute__((cdecl))
#define ZEPRTL_PE_CRT __attribute__((cdecl))
#define ZEPRTL_PE_VA_LIST __builtin_va_list
#define ZEPRTL_PE_VA_START(list, last) __builtin_va_start(list, last)
#define ZEPRTL_PE_VA_END(list) __builtin_va_end(list)
#else
#error "the tests' PE loader runs on x86-64 and i386 only"
#endif

namespace zeprtl::pe {

// One imported function and what serves it: a function of the calling
// convention above, or for a data import the address of the data.
struct Shim {
  const char* name;
  void* address;
};

struct ShimTable {
  const char* dll;  // compared without regard to case
  const Shim* shims;
  size_t count;
};

// The address that serves `name` of `dll`, or null when no shim does.
void* FindShim(const std::string& dll, const std::string& name);

// Every table, for the tests (docs/windows.md lists what each serves).
extern const ShimTable* const kShimTables[];
extern const size_t kShimTableCount;

// Frees what the DLLs' C runtime still holds. REQUIRES: no DLL is loaded.
void ReleaseRuntimeBlocks();

// Ends the process, naming a shim whose path the tests were not to take.
[[noreturn]] void ShimNotServed(const char* name, const char* why);

// The tables, one per DLL (kernel32_shims.cc, ...).
extern const ShimTable kKernel32Shims;
extern const ShimTable kAdvapi32Shims;
extern const ShimTable kMsvcrtShims;
extern const ShimTable kOle32Shims;
extern const ShimTable kOleaut32Shims;
extern const ShimTable kUser32Shims;

#define ZEPRTL_SHIM(name) \
  Shim { #name, reinterpret_cast < void*>(&name) }

// A shim that passes its arguments unchanged to `F`, a function of the
// platform or the C library whose parameters have the Windows types:
// SystemForward in the system DLLs' convention, CrtForward in the C
// runtime's.
template <auto F>
struct SystemForward;
template <typename R, typename... A, R (*F)(A...)>
struct SystemForward<F> {
  static R ZEPRTL_PE_SYSTEM Call(A... arguments) { return F(arguments...); }
};
template <auto F>
struct CrtForward;
template <typename R, typename... A, R (*F)(A...)>
struct CrtForward<F> {
  static R ZEPRTL_PE_CRT Call(A... arguments) { return F(arguments...); }
};

#define ZEPRTL_SYSTEM_FORWARD(name) \
  Shim { #name, reinterpret_cast < void*>(&SystemForward <&::name>::Call) }
#define ZEPRTL_CRT_FORWARD(name) \
  Shim { #name, reinterpret_cast < void*>(&CrtForward <&::name>::Call) }

}  // namespace zeprtl::pe

#endif  // ZEPRTL_TESTS_WINDOWS_SHIMS_H_

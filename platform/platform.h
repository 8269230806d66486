// The one header through which server code reaches operating-system services.
//
// On Windows it is the system's own headers; on POSIX it is our platform layer,
// which declares the same names with the same Windows widths and behaviour.
// Server code includes nothing else for platform services.

#ifndef ZEPRTL_PLATFORM_PLATFORM_H_
#define ZEPRTL_PLATFORM_PLATFORM_H_

#if defined(_WIN32)

#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

// UTF-16 literals: L"..." on Windows, where WCHAR is wchar_t.
#define ZEPRTL_WTEXT(s) L##s

// Runs `entry` as the library's entry point: the system calls DllMain itself.
#define ZEPRTL_DLL_ENTRY_POINT(entry)

// Marks a function the server library exports. On Windows the module
// definition file exports by name and ordinal instead.
#define ZEPRTL_EXPORT

// The characters that end a directory or drive part of a path: a backslash,
// a slash, and the colon after a drive letter.
#define ZEPRTL_PATH_SEPARATORS "\\/:"

// The Windows registry cannot undo a group of calls: a unit is nothing there,
// and a removal stops where it fails, as the system's own tree removal does.
inline LONG ZeprtlRegBeginUnit() { return ERROR_SUCCESS; }
inline LONG ZeprtlRegEndUnit(BOOL) { return ERROR_SUCCESS; }

#else  // POSIX

#include "platform/automation.h"
#include "platform/com.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/registry_extensions.h"
#include "platform/types.h"

// Marks a function the server library exports; everything else is hidden.
#define ZEPRTL_EXPORT __attribute__((visibility("default")))

// The characters that end a directory part of a path: only the slash. A
// backslash or a colon is an ordinary character of a POSIX file name.
#define ZEPRTL_PATH_SEPARATORS "/"

#endif  // defined(_WIN32)

// Compile-time tests of the calling convention of interface methods and
// exports. On 32-bit Windows both must be __stdcall: a method or export
// declared without it compiles, and then unbalances the stack of every
// caller. Elsewhere STDMETHODCALLTYPE and STDAPICALLTYPE name the one
// convention there is, and the tests hold by construction.
template <typename R, typename C, typename... A>
constexpr bool IsComMethod(R (STDMETHODCALLTYPE C::*)(A...)) {
  return true;
}
template <typename T>
constexpr bool IsComMethod(T) {
  return false;
}
template <typename R, typename... A>
constexpr bool IsComExport(R(STDAPICALLTYPE*)(A...)) {
  return true;
}
template <typename T>
constexpr bool IsComExport(T) {
  return false;
}

#endif  // ZEPRTL_PLATFORM_PLATFORM_H_

// The one header through which server code reaches operating-system services.
//
// On Windows it is the system's own headers; on POSIX it is our platform layer,
// which declares the same names with the same Windows widths and behaviour.
// Server code includes nothing else for platform services.

#ifndef ZEPRTL_PLATFORM_PLATFORM_H_
#define ZEPRTL_PLATFORM_PLATFORM_H_

#if defined(_WIN32)

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

// UTF-16 literals: L"..." on Windows, where WCHAR is wchar_t.
#define ZEPRTL_WTEXT(s) L##s

// Runs `entry` as the library's entry point: the system calls DllMain itself.
#define ZEPRTL_DLL_ENTRY_POINT(entry)

// Marks a function the server library exports. On Windows the module
// definition file exports by name and ordinal instead.
#define ZEPRTL_EXPORT

#else  // POSIX

#include "platform/types.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/automation.h"
#include "platform/com.h"

// Marks a function the server library exports; everything else is hidden.
#define ZEPRTL_EXPORT __attribute__((visibility("default")))

#endif  // defined(_WIN32)

#endif  // ZEPRTL_PLATFORM_PLATFORM_H_

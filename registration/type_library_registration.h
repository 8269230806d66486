// Registration of the type library held in the server's file, or in the
// ".tlb" file beside it when the server's file holds none.

#ifndef ZEPRTL_REGISTRATION_TYPE_LIBRARY_REGISTRATION_H_
#define ZEPRTL_REGISTRATION_TYPE_LIBRARY_REGISTRATION_H_

#include "module/server_module.h"
#include "platform/platform.h"

// Loads the type library of `module`'s typeLibInstance file (or its ".tlb"
// form) and registers it with the folder of that file as help directory.
// The HRESULT of RegisterTypeLib; the failure of the second load when
// neither loads; the platform error when the path cannot be read whole, or
// ERROR_FILENAME_EXCED_RANGE when its ".tlb" form does not fit, as HRESULTs.
[[nodiscard]] HRESULT RegisterModuleTypeLibrary(ServerModule* module);

// The characters that end a directory part of a path on this platform: "\",
// "/" and ":" on Windows, "/" alone on POSIX.
constexpr char kPathSeparators[] = ZEPRTL_PATH_SEPARATORS;

// Registers the loaded `library` as the file `path` (UTF-16), with the
// folder of `path` as help directory (see CutToHelpDirectory). The HRESULT of
// RegisterTypeLib; `library` stays the caller's.
[[nodiscard]] HRESULT RegisterLoadedTypeLibrary(ITypeLib* library,
                                                const WCHAR* path);

// The position in `path` (ANSI) where ".tlb" replaces the extension: the last
// "." after the last of `separators`, else the terminator.
int TypeLibraryExtensionOffset(const char* path,
                               const char* separators = kPathSeparators);

// Cuts `path` (UTF-16) just after its last character of `separators` to make
// the help directory; empty when it has none.
void CutToHelpDirectory(WCHAR* path, const char* separators = kPathSeparators);

#endif  // ZEPRTL_REGISTRATION_TYPE_LIBRARY_REGISTRATION_H_

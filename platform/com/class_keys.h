// Reading the text entries of HKEY_CLASSES_ROOT that activation follows:
// default values of class keys and program-identifier keys, through the
// platform's own registry functions.
// Thread safety: as the registry functions, callable from any thread.

#ifndef ZEPRTL_PLATFORM_COM_CLASS_KEYS_H_
#define ZEPRTL_PLATFORM_COM_CLASS_KEYS_H_

#include <string>

#include "platform/types.h"

namespace zeprtl::com {

// The default value of HKEY_CLASSES_ROOT\`path` in the ANSI code page (the
// bytes a file path has on disk), or of the UTF-16 path as UTF-16.
// ERROR_SUCCESS with *text set; ERROR_FILE_NOT_FOUND when the key or its
// default value is missing; ERROR_INVALID_DATA when the value is not REG_SZ
// or REG_EXPAND_SZ or holds a NUL before its end; else the registry's error.
// Throws std::bad_alloc.
LONG ReadClassesDefault(const std::string& path, std::string* text);
LONG ReadClassesDefault(const std::u16string& path, std::u16string* text);

}  // namespace zeprtl::com

#endif  // ZEPRTL_PLATFORM_COM_CLASS_KEYS_H_

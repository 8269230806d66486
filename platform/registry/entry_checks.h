// The fault step and argument checks the ANSI and UTF-16 registry functions
// share, so that each function pair refuses the same arguments the same way.
// Each check returns ERROR_SUCCESS when the call may go on, else the call's
// result. Thread safety: callable from any thread.

#ifndef ZEPRTL_PLATFORM_REGISTRY_ENTRY_CHECKS_H_
#define ZEPRTL_PLATFORM_REGISTRY_ENTRY_CHECKS_H_

#include "platform/registry.h"

namespace zeprtl {
namespace registry {

// RegOpenKeyEx: clears `*result` once the call may go on.
[[nodiscard]] DWORD CheckOpenKeyEx(PHKEY result);
// RegCreateKeyEx: clears `*result`; a null sub-key or nonzero `reserved` is
// refused.
[[nodiscard]] DWORD CheckCreateKeyEx(const void* subKey, DWORD reserved,
                                     PHKEY result);
// RegSetValueEx: `dataBytes` above INT_MAX is refused on both sides, since
// no stored value may be that large; null data with a size is ERROR_NOACCESS.
[[nodiscard]] DWORD CheckSetValueEx(DWORD reserved, const BYTE* data,
                                    DWORD dataBytes);
// RegQueryValueEx.
[[nodiscard]] DWORD CheckQueryValueEx(const DWORD* reserved, const BYTE* data,
                                      const DWORD* dataBytes);
// RegDeleteValue.
[[nodiscard]] DWORD CheckDeleteValue();
// RegDeleteKey: a null sub-key is refused.
[[nodiscard]] DWORD CheckDeleteKey(const void* subKey);
// RegEnumKeyEx: `reserved` is ignored, as Windows does.
[[nodiscard]] DWORD CheckEnumKeyEx(const void* name, const DWORD* nameChars,
                                   const void* keyClass,
                                   const DWORD* classChars);
// RegEnumValue.
[[nodiscard]] DWORD CheckEnumValue(const void* valueName,
                                   const DWORD* valueNameChars,
                                   const DWORD* reserved, const BYTE* data,
                                   const DWORD* dataBytes);

// The class buffer of the enumeration and information calls: keys here have
// no class, so it receives an empty string. `*classChars` counts characters
// of `Char`, terminator included on entry, excluded on return.
template <class Char>
[[nodiscard]] DWORD EmptyClass(Char* keyClass, LPDWORD classChars) {
  if (keyClass == nullptr) {
    if (classChars != nullptr) *classChars = 0;
    return ERROR_SUCCESS;
  }
  if (classChars == nullptr) return ERROR_INVALID_PARAMETER;
  if (*classChars < 1) return ERROR_MORE_DATA;
  keyClass[0] = Char();
  *classChars = 0;
  return ERROR_SUCCESS;
}

}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_ENTRY_CHECKS_H_

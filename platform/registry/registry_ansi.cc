// The ANSI registry functions: argument checks and buffer rules around the
// UTF-16 operations, with names and string data in the ANSI code page.

#include <cstring>

#include "platform/faults.h"
#include "platform/registry.h"
#include "platform/registry/dispatch.h"
#include "platform/registry/entry_checks.h"
#include "platform/registry/text.h"

using zeprtl::kernel::FaultStep;
using zeprtl::kernel::kFaultRegCloseKey;
using zeprtl::kernel::kFaultRegQueryInfoKey;
using zeprtl::kernel::kFaultRegQueryValue;
using zeprtl::kernel::kFaultRegSetValue;
using zeprtl::registry::AnsiFromStored;
using zeprtl::registry::CheckCreateKeyEx;
using zeprtl::registry::CheckDeleteKey;
using zeprtl::registry::CheckDeleteValue;
using zeprtl::registry::CheckEnumKeyEx;
using zeprtl::registry::CheckEnumValue;
using zeprtl::registry::CheckOpenKeyEx;
using zeprtl::registry::CheckQueryValueEx;
using zeprtl::registry::CheckSetValueEx;
using zeprtl::registry::CopyOut;
using zeprtl::registry::EmptyClass;
using zeprtl::registry::FromAnsi;
using zeprtl::registry::Guarded;
using zeprtl::registry::KeyOperations;
using zeprtl::registry::KeySummary;
using zeprtl::registry::StoredFromAnsi;
using zeprtl::registry::ToAnsi;
using zeprtl::registry::ToFileTime;
using zeprtl::registry::ValueRecord;

namespace {

// A null name is the default value's.
std::u16string ValueName(LPCSTR name) {
  // An empty name and a null name both reach the store as the empty name, so both address the
  // default value.
  return name == nullptr ? std::u16string() : FromAnsi(name);
}

}  // namespace

extern "C" {

LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options,
                             REGSAM access, PHKEY result) {
  // Only the result pointer is checked before the call. A null subKey is not an error here.
  DWORD checked = CheckOpenKeyEx(result);
  if (checked != ERROR_SUCCESS) return static_cast<LSTATUS>(checked);
  return Guarded([&]() -> DWORD {
    // A null subKey is passed on as a null pointer rather than as an empty string, so OpenKey can
    // tell "no sub-key" apart from an empty path. `sub` lives until Call returns, so the pointer
    // stays valid for the whole call.
    std::u16string sub =
        subKey == nullptr ? std::u16string() : FromAnsi(subKey);
    return zeprtl::registry::dispatch::Call(key, &KeyOperations::OpenKey,
                                            subKey == nullptr ? nullptr : &sub,
                                            options, access, result);
  });
}

LSTATUS WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved,
                               LPSTR keyClass, DWORD options, REGSAM access,
                               const SECURITY_ATTRIBUTES* security,
                               PHKEY result, LPDWORD disposition) {
  // Classes and security descriptors are not kept.
  (void)keyClass;
  (void)security;
  // subKey is given to the check first. The lambda below converts it with FromAnsi without a null
  // test of its own.
  DWORD checked = CheckCreateKeyEx(subKey, reserved, result);
  if (checked != ERROR_SUCCESS) return static_cast<LSTATUS>(checked);
  return Guarded([&]() -> DWORD {
    return zeprtl::registry::dispatch::Call(key, &KeyOperations::CreateKey,
                                            FromAnsi(subKey), options, access,
                                            result, disposition);
  });
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
  // A non-success result from FaultStep is returned before the handle is looked at or closed.
  DWORD fault = FaultStep(kFaultRegCloseKey);
  if (fault != ERROR_SUCCESS) return static_cast<LSTATUS>(fault);
  return Guarded(
      [&]() -> DWORD { return zeprtl::registry::dispatch::CloseKey(key); });
}

LSTATUS WINAPI RegFlushKey(HKEY key) {
  return Guarded([&]() -> DWORD {
    return zeprtl::registry::dispatch::Call(key, &KeyOperations::FlushKey);
  });
}

LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved,
                              DWORD type, const BYTE* data, DWORD dataBytes) {
  // Only reserved, data and dataBytes are checked. The value name goes on as given, with null
  // mapped to the default value by ValueName.
  DWORD checked = CheckSetValueEx(reserved, data, dataBytes);
  if (checked != ERROR_SUCCESS) return static_cast<LSTATUS>(checked);
  return Guarded([&]() -> DWORD {
    ValueRecord value;
    value.name = ValueName(valueName);
    value.type = type;
    // How the ANSI bytes are stored depends on `type`, so the same bytes can be stored differently
    // under REG_SZ than under REG_BINARY.
    value.data = StoredFromAnsi(type, data, dataBytes);
    return zeprtl::registry::dispatch::Call(key, &KeyOperations::SetValue,
                                            value);
  });
}

LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved,
                                LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
  DWORD checked = CheckQueryValueEx(reserved, data, dataBytes);
  if (checked != ERROR_SUCCESS) return static_cast<LSTATUS>(checked);
  return Guarded([&]() -> DWORD {
    ValueRecord value;
    DWORD rc = zeprtl::registry::dispatch::Call(key, &KeyOperations::QueryValue,
                                                ValueName(valueName), &value);
    if (rc != ERROR_SUCCESS) return rc;
    // The type is written before CopyOut runs. A caller whose data buffer proves too small still
    // gets the value's type.
    if (type != nullptr) *type = value.type;
    // The data is converted back to the ANSI code page before copying, so the byte count the
    // caller sees is that of the ANSI form, not of the stored form.
    return CopyOut(AnsiFromStored(value.type, value.data), data, dataBytes);
  });
}

LSTATUS WINAPI RegDeleteValueA(HKEY key, LPCSTR valueName) {
  // The check takes no arguments, so a null or empty valueName reaches DeleteValue as the default
  // value's name.
  DWORD checked = CheckDeleteValue();
  if (checked != ERROR_SUCCESS) return static_cast<LSTATUS>(checked);
  return Guarded([&]() -> DWORD {
    return zeprtl::registry::dispatch::Call(key, &KeyOperations::DeleteValue,
                                            ValueName(valueName));
  });
}

LSTATUS WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  DWORD checked = CheckDeleteKey(subKey);
  if (checked != ERROR_SUCCESS) return static_cast<LSTATUS>(checked);
  return Guarded([&]() -> DWORD {
    return zeprtl::registry::dispatch::Call(key, &KeyOperations::DeleteKey,
                                            FromAnsi(subKey));
  });
}

LSTATUS WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name,
                             LPDWORD nameChars, LPDWORD reserved,
                             LPSTR keyClass, LPDWORD classChars,
                             PFILETIME lastWriteTime) {
  (void)reserved;  // documented as reserved; ignored as Windows does
  // Unlike RegQueryInfoKeyA, a non-null reserved pointer is accepted here and ignored.
  DWORD checked = CheckEnumKeyEx(name, nameChars, keyClass, classChars);
  if (checked != ERROR_SUCCESS) return static_cast<LSTATUS>(checked);
  return Guarded([&]() -> DWORD {
    std::u16string wide;
    int64_t lastWrite = 0;
    // The store is asked for the last-write time only when the caller gave a FILETIME to receive
    // it.
    DWORD rc = zeprtl::registry::dispatch::Call(
        key, &KeyOperations::EnumKey, index, &wide,
        lastWriteTime != nullptr ? &lastWrite : nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    std::string ansi = ToAnsi(wide);
    // The room needed is counted in ANSI bytes plus the terminator. For the name "abc", *nameChars
    // must be at least 4. With 3 the call returns ERROR_MORE_DATA and leaves name, *nameChars and
    // the class untouched.
    if (ansi.size() + 1 > *nameChars)
      return static_cast<DWORD>(ERROR_MORE_DATA);
    // The class is emptied only after the name is known to fit. A failure here leaves name and
    // *nameChars unwritten.
    rc = EmptyClass(keyClass, classChars);
    if (rc != ERROR_SUCCESS) return rc;
    // The copy includes the terminator. *nameChars then counts without it, so "abc" reports 3.
    std::memcpy(name, ansi.c_str(), ansi.size() + 1);
    *nameChars = static_cast<DWORD>(ansi.size());
    if (lastWriteTime != nullptr) *lastWriteTime = ToFileTime(lastWrite);
    return static_cast<DWORD>(ERROR_SUCCESS);
  });
}

LSTATUS WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR valueName,
                             LPDWORD valueNameChars, LPDWORD reserved,
                             LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
  DWORD checked =
      CheckEnumValue(valueName, valueNameChars, reserved, data, dataBytes);
  if (checked != ERROR_SUCCESS) return static_cast<LSTATUS>(checked);
  return Guarded([&]() -> DWORD {
    ValueRecord value;
    DWORD rc = zeprtl::registry::dispatch::Call(key, &KeyOperations::EnumValue,
                                                index, &value);
    if (rc != ERROR_SUCCESS) return rc;
    std::string ansi = ToAnsi(value.name);
    // As in RegEnumKeyExA, "abc" needs *valueNameChars of at least 4. A shorter buffer returns
    // ERROR_MORE_DATA before anything is written.
    if (ansi.size() + 1 > *valueNameChars) {
      return static_cast<DWORD>(ERROR_MORE_DATA);
    }
    // The name and type are written before the data is copied. A data buffer that is too small
    // still leaves the name and type filled in.
    std::memcpy(valueName, ansi.c_str(), ansi.size() + 1);
    *valueNameChars = static_cast<DWORD>(ansi.size());
    if (type != nullptr) *type = value.type;
    return CopyOut(AnsiFromStored(value.type, value.data), data, dataBytes);
  });
}

LSTATUS WINAPI RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classChars,
                                LPDWORD reserved, LPDWORD subKeys,
                                LPDWORD maxSubKeyLength, LPDWORD maxClassLength,
                                LPDWORD values, LPDWORD maxValueNameLength,
                                LPDWORD maxValueBytes,
                                LPDWORD securityDescriptorBytes,
                                PFILETIME lastWriteTime) {
  DWORD fault = FaultStep(kFaultRegQueryInfoKey);
  if (fault != ERROR_SUCCESS) return static_cast<LSTATUS>(fault);
  // Here a non-null reserved pointer is rejected, while RegEnumKeyExA ignores it.
  if (reserved != nullptr) return ERROR_INVALID_PARAMETER;
  if (keyClass != nullptr && classChars == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  return Guarded([&]() -> DWORD {
    KeySummary summary;
    DWORD rc = zeprtl::registry::dispatch::Call(key, &KeyOperations::QueryInfo,
                                                &summary);
    if (rc != ERROR_SUCCESS) return rc;
    // The class is emptied only once QueryInfo has succeeded. A failed query leaves every out
    // parameter as it was.
    rc = EmptyClass(keyClass, classChars);
    if (rc != ERROR_SUCCESS) return rc;
    if (subKeys != nullptr) *subKeys = summary.subKeys;
    if (maxSubKeyLength != nullptr) *maxSubKeyLength = summary.maxSubKeyUnits;
    // Classes are never kept, so the longest class is always reported as 0, matching the empty
    // class written above.
    if (maxClassLength != nullptr) *maxClassLength = 0;
    if (values != nullptr) *values = summary.values;
    if (maxValueNameLength != nullptr) {
      *maxValueNameLength = summary.maxValueNameUnits;
    }
    if (maxValueBytes != nullptr) *maxValueBytes = summary.maxValueBytes;
    // Security descriptors are not kept either, so their size is reported as 0.
    if (securityDescriptorBytes != nullptr) *securityDescriptorBytes = 0;
    if (lastWriteTime != nullptr)
      *lastWriteTime = ToFileTime(summary.lastWrite);
    return static_cast<DWORD>(ERROR_SUCCESS);
  });
}

LSTATUS WINAPI RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data,
                              PLONG dataBytes) {
  DWORD fault = FaultStep(kFaultRegQueryValue);
  if (fault != ERROR_SUCCESS) return static_cast<LSTATUS>(fault);
  // A null data pointer with a size pointer is allowed, which asks only for the size. Data without
  // a size is rejected.
  if (data != nullptr && dataBytes == nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> DWORD {
    ValueRecord value;
    bool found = false;
    DWORD rc = zeprtl::registry::dispatch::Call(
        key, &KeyOperations::QueryDefault, ValueName(subKey), &value, &found);
    if (rc != ERROR_SUCCESS) return rc;
    // A key without a default value reads as the empty string, as every key
    // had a text value once; a default of another kind cannot be read here.
    std::vector<BYTE> bytes(1, 0);
    if (found) {
      // Only REG_SZ and REG_EXPAND_SZ defaults are accepted. A REG_DWORD default, for example,
      // yields ERROR_INVALID_DATA.
      if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) {
        return static_cast<DWORD>(ERROR_INVALID_DATA);
      }
      bytes = AnsiFromStored(value.type, value.data);
    }
    DWORD capacity = 0;
    // A zero or negative size counts as no room. With *dataBytes of -5 the capacity is 0, so the
    // call can only report the size needed.
    if (dataBytes != nullptr && *dataBytes > 0) {
      capacity = static_cast<DWORD>(*dataBytes);
    }
    rc = CopyOut(bytes, reinterpret_cast<LPBYTE>(data), &capacity);
    // Whatever CopyOut leaves in `capacity` is written back as a LONG, including after a failed
    // copy.
    if (dataBytes != nullptr) *dataBytes = static_cast<LONG>(capacity);
    return rc;
  });
}

LSTATUS WINAPI RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data,
                            DWORD dataBytes) {
  // The length always comes from the text itself, terminator included.
  (void)dataBytes;
  DWORD fault = FaultStep(kFaultRegSetValue);
  if (fault != ERROR_SUCCESS) return static_cast<LSTATUS>(fault);
  // Only REG_SZ is accepted, and the text must be present. Any other type fails before the store
  // is touched.
  if (type != REG_SZ || data == nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> DWORD {
    ValueRecord value;
    value.type = REG_SZ;
    // The byte count comes from strlen plus one. For "ab" that is 3 bytes, whatever the caller
    // passed in dataBytes.
    value.data = StoredFromAnsi(REG_SZ, reinterpret_cast<const BYTE*>(data),
                                static_cast<DWORD>(std::strlen(data) + 1));
    // A null subKey is passed as the empty path, setting the default value of the key itself.
    return zeprtl::registry::dispatch::Call(key, &KeyOperations::SetDefault,
                                            ValueName(subKey), value);
  });
}

}  // extern "C"

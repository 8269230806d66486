// The UTF-16 registry functions the tool uses, and the ZepRtl extensions:
// read-only keys, batches, the database's location and last problem, reset.

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/faults.h"
#include "platform/registry.h"
#include "platform/registry/dispatch.h"
#include "platform/registry/entry_checks.h"
#include "platform/registry/hives.h"
#include "platform/registry/operations.h"
#include "platform/registry/store.h"
#include "platform/registry/text.h"
#include "platform/registry_extensions.h"

using zeprtl::kernel::FaultStep;
using zeprtl::kernel::kFaultRegDeleteKey;
using zeprtl::kernel::kFaultRegOverridePredefKey;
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
using zeprtl::registry::FromWide;
using zeprtl::registry::Guarded;
using zeprtl::registry::HiveFile;
using zeprtl::registry::HivePath;
using zeprtl::registry::IsWellFormedName;
using zeprtl::registry::KeyOperations;
using zeprtl::registry::Store;
using zeprtl::registry::ToFileTime;
using zeprtl::registry::ValueRecord;

namespace {

// Reads a caller's key or value name (null: empty); false for a name that
// holds an unpaired surrogate, which no call accepts.
bool ReadName(LPCWSTR text, std::u16string* name) {
  *name = text == nullptr ? std::u16string() : FromWide(text);
  // A null name and an empty name both come out empty here, so callers that must tell them apart
  // test the raw pointer themselves. An ill-formed name is still stored, but every caller returns
  // ERROR_INVALID_PARAMETER without using it.
  return IsWellFormedName(*name);
}

// Copies a name into a caller's buffer of `*chars` units, terminator included.
DWORD CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD chars) {
  // The caller's count must include room for the terminator. A 5-unit name with *chars of 5
  // returns ERROR_MORE_DATA and leaves both buffer and count untouched. With *chars of 6 it copies
  // 6 units and sets *chars to 5, the length without the terminator.
  if (name.size() + 1 > *chars) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Copies as much of `text` as fits in `size` bytes and terminates it, then returns the full length
// without the terminator, so a result of `size` or more shows truncation. For example, 10 bytes of
// text with size 4 copies 3 bytes plus '\0' and returns 10. A null buffer or a zero size copies
// nothing and only reports the length.
DWORD CopyText(const std::string& text, LPSTR buffer, DWORD size) {
  if (buffer != nullptr && size > 0) {
    size_t copied = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
  }
  return static_cast<DWORD>(text.size());
}

}  // namespace

extern "C" {

LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options,
                             REGSAM access, PHKEY result) {
  // The entry check sees the raw arguments and returns before Guarded is entered, so its failures
  // never reach the dispatch.
  DWORD checked = CheckOpenKeyEx(result);
  if (checked != ERROR_SUCCESS) return static_cast<LSTATUS>(checked);
  return Guarded([&]() -> DWORD {
    std::u16string sub;
    // A name holding an unpaired surrogate fails here, before any key is looked up.
    if (!ReadName(subKey, &sub)) return ERROR_INVALID_PARAMETER;
    // A null subKey is passed on as a null name rather than an empty one, so OpenKey receives the
    // distinction that ReadName erased.
    return zeprtl::registry::dispatch::Call(key, &KeyOperations::OpenKey,
                                            subKey == nullptr ? nullptr : &sub,
                                            options, access, result);
  });
}

LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved,
                               LPWSTR keyClass, DWORD options, REGSAM access,
                               const SECURITY_ATTRIBUTES* security,
                               PHKEY result, LPDWORD disposition) {
  (void)keyClass;  // classes and security descriptors are not kept
  (void)security;
  DWORD checked = CheckCreateKeyEx(subKey, reserved, result);
  if (checked != ERROR_SUCCESS) return static_cast<LSTATUS>(checked);
  return Guarded([&]() -> DWORD {
    std::u16string sub;
    if (!ReadName(subKey, &sub)) return ERROR_INVALID_PARAMETER;
    // Unlike RegOpenKeyExW, a null subKey reaches CreateKey as an empty name; only
    // CheckCreateKeyEx saw the raw pointer.
    return zeprtl::registry::dispatch::Call(key, &KeyOperations::CreateKey, sub,
                                            options, access, result,
                                            disposition);
  });
}

LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved,
                              DWORD type, const BYTE* data, DWORD dataBytes) {
  DWORD checked = CheckSetValueEx(reserved, data, dataBytes);
  if (checked != ERROR_SUCCESS) return static_cast<LSTATUS>(checked);
  return Guarded([&]() -> DWORD {
    ValueRecord value;
    if (!ReadName(valueName, &value.name)) return ERROR_INVALID_PARAMETER;
    value.type = type;
    // With zero bytes the data pointer is never read, and the value is stored with empty data.
    if (dataBytes != 0) value.data.assign(data, data + dataBytes);
    return zeprtl::registry::dispatch::Call(key, &KeyOperations::SetValue,
                                            value);
  });
}

LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved,
                                LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
  DWORD checked = CheckQueryValueEx(reserved, data, dataBytes);
  if (checked != ERROR_SUCCESS) return static_cast<LSTATUS>(checked);
  return Guarded([&]() -> DWORD {
    ValueRecord value;
    std::u16string name;
    if (!ReadName(valueName, &name)) return ERROR_INVALID_PARAMETER;
    DWORD rc = zeprtl::registry::dispatch::Call(key, &KeyOperations::QueryValue,
                                                name, &value);
    if (rc != ERROR_SUCCESS) return rc;
    // The type is written before CopyOut runs, so the caller has it whatever CopyOut then returns
    // for the data.
    if (type != nullptr) *type = value.type;
    return CopyOut(value.data, data, dataBytes);
  });
}

LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  DWORD checked = CheckDeleteValue();
  if (checked != ERROR_SUCCESS) return static_cast<LSTATUS>(checked);
  return Guarded([&]() -> DWORD {
    std::u16string name;
    if (!ReadName(valueName, &name)) return ERROR_INVALID_PARAMETER;
    return zeprtl::registry::dispatch::Call(key, &KeyOperations::DeleteValue,
                                            name);
  });
}

LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  DWORD checked = CheckDeleteKey(subKey);
  if (checked != ERROR_SUCCESS) return static_cast<LSTATUS>(checked);
  return Guarded([&]() -> DWORD {
    std::u16string sub;
    if (!ReadName(subKey, &sub)) return ERROR_INVALID_PARAMETER;
    return zeprtl::registry::dispatch::Call(key, &KeyOperations::DeleteKey,
                                            sub);
  });
}

LSTATUS WINAPI RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  // Shares the fault category of the call it extends.
  DWORD fault = FaultStep(kFaultRegDeleteKey);
  // Any non-success result from the fault step is returned as it stands, before the name is read.
  // No entry check runs for this call.
  if (fault != ERROR_SUCCESS) return static_cast<LSTATUS>(fault);
  return Guarded([&]() -> DWORD {
    std::u16string sub;
    if (!ReadName(subKey, &sub)) return ERROR_INVALID_PARAMETER;
    // As in RegOpenKeyExW, a null subKey stays distinct from an empty one.
    return zeprtl::registry::dispatch::Call(key, &KeyOperations::DeleteTree,
                                            subKey == nullptr ? nullptr : &sub);
  });
}

LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name,
                             LPDWORD nameChars, LPDWORD reserved,
                             LPWSTR keyClass, LPDWORD classChars,
                             PFILETIME lastWriteTime) {
  (void)reserved;  // documented as reserved; ignored as Windows does
  DWORD checked = CheckEnumKeyEx(name, nameChars, keyClass, classChars);
  if (checked != ERROR_SUCCESS) return static_cast<LSTATUS>(checked);
  return Guarded([&]() -> DWORD {
    std::u16string found;
    int64_t lastWrite = 0;
    // A time is requested only when the caller gave a place for it; otherwise a null pointer tells
    // EnumKey that no time is wanted.
    DWORD rc = zeprtl::registry::dispatch::Call(
        key, &KeyOperations::EnumKey, index, &found,
        lastWriteTime != nullptr ? &lastWrite : nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    // The name's room is checked before EmptyClass, so a short name buffer fails without writing
    // the class outputs. CopyName repeats the same test.
    if (found.size() + 1 > *nameChars)
      return static_cast<DWORD>(ERROR_MORE_DATA);
    rc = EmptyClass(keyClass, classChars);
    if (rc != ERROR_SUCCESS) return rc;
    rc = CopyName(found, name, nameChars);
    if (rc != ERROR_SUCCESS) return rc;
    if (lastWriteTime != nullptr) *lastWriteTime = ToFileTime(lastWrite);
    return static_cast<DWORD>(ERROR_SUCCESS);
  });
}

LSTATUS WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName,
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
    // The name is copied before the type and data. A short name buffer returns with neither
    // written, while a failure in CopyOut leaves the name and type already filled.
    rc = CopyName(value.name, valueName, valueNameChars);
    if (rc != ERROR_SUCCESS) return rc;
    if (type != nullptr) *type = value.type;
    return CopyOut(value.data, data, dataBytes);
  });
}

LSTATUS WINAPI ZeprtlRegSetReadOnly(HKEY key, BOOL readOnly) {
  return Guarded([&]() -> DWORD {
    // Any nonzero BOOL counts as true.
    return zeprtl::registry::dispatch::Call(key, &KeyOperations::SetReadOnly,
                                            readOnly != FALSE);
  });
}

LSTATUS WINAPI ZeprtlRegIsReadOnly(HKEY key, BOOL* readOnly) {
  // Checked outside Guarded, so a null out-pointer never reaches the dispatch.
  if (readOnly == nullptr) return ERROR_INVALID_PARAMETER;
  return Guarded([&]() -> DWORD {
    bool flag = false;
    DWORD rc = zeprtl::registry::dispatch::Call(key, &KeyOperations::IsReadOnly,
                                                &flag);
    // The caller's flag is written only on success.
    if (rc == ERROR_SUCCESS) *readOnly = flag ? TRUE : FALSE;
    return rc;
  });
}

LSTATUS WINAPI ZeprtlRegBeginBatch() {
  // Batches and snapshots share BeginBatches and differ only in the flag. ZeprtlRegEndBatch ends
  // either kind.
  return Guarded(
      []() -> DWORD { return zeprtl::registry::BeginBatches(true); });
}

LSTATUS WINAPI ZeprtlRegBeginSnapshot() {
  return Guarded(
      []() -> DWORD { return zeprtl::registry::BeginBatches(false); });
}

LSTATUS WINAPI ZeprtlRegEndBatch(BOOL commit) {
  // Any nonzero `commit` is passed on as true.
  return Guarded(
      [&]() -> DWORD { return zeprtl::registry::EndBatches(commit != FALSE); });
}

LSTATUS WINAPI ZeprtlRegBeginUnit() {
  return Guarded([]() -> DWORD { return zeprtl::registry::BeginUnits(); });
}

LSTATUS WINAPI ZeprtlRegEndUnit(BOOL keep) {
  // Any nonzero `keep` is passed on as true.
  return Guarded(
      [&]() -> DWORD { return zeprtl::registry::EndUnits(keep != FALSE); });
}

DWORD WINAPI ZeprtlRegDatabasePath(LPSTR buffer, DWORD size) {
  // The path, hive and problem queries return a length rather than a status. An allocation failure
  // is therefore reported as an empty string: length 0, with a terminator written if the buffer
  // has room.
  try {
    return CopyText(Store::Instance().Path(), buffer, size);
  } catch (const std::bad_alloc&) {
    return CopyText(std::string(), buffer, size);
  }
}

DWORD WINAPI ZeprtlRegHivePath(HKEY root, LPSTR buffer, DWORD size) {
  try {
    // Only HKEY_CURRENT_USER, compared on its low 32 bits, selects the user hive. Every other
    // root, including an invalid handle, gets the machine hive.
    const bool user =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(root)) ==
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(HKEY_CURRENT_USER));
    // HivePath's second output is not needed here.
    std::string ignored;
    return CopyText(
        HivePath(user ? HiveFile::kUser : HiveFile::kMachine, &ignored), buffer,
        size);
  } catch (const std::bad_alloc&) {
    return CopyText(std::string(), buffer, size);
  }
}

DWORD WINAPI ZeprtlRegFormerPath(LPSTR buffer, DWORD size) {
  try {
    return CopyText(zeprtl::registry::FormerDefaultPath(), buffer, size);
  } catch (const std::bad_alloc&) {
    return CopyText(std::string(), buffer, size);
  }
}

LSTATUS WINAPI RegOverridePredefKey(HKEY key, HKEY newKey) {
  DWORD fault = FaultStep(kFaultRegOverridePredefKey);
  // A failure from the fault step is returned before the override is attempted.
  if (fault != ERROR_SUCCESS) return static_cast<LSTATUS>(fault);
  return Guarded([&]() -> DWORD {
    return zeprtl::registry::dispatch::OverridePredefinedKey(key, newKey);
  });
}

DWORD WINAPI ZeprtlRegLastProblem(LPSTR buffer, DWORD size) {
  try {
    return CopyText(zeprtl::registry::LastProblem(), buffer, size);
  } catch (const std::bad_alloc&) {
    return CopyText(std::string(), buffer, size);
  }
}

void WINAPI ZeprtlRegReset() {
  // Open handles are closed first, then the rest of the registry state is reset. Unlike the other
  // calls, nothing here runs inside Guarded and no status is returned.
  zeprtl::registry::dispatch::CloseAllKeys();
  zeprtl::registry::ResetAll();
}

}  // extern "C"

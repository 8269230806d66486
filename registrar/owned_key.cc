// OwnedKey and the key probes.

#include "registrar/owned_key.h"

#include "registrar/script_parser.h"

bool IsEmptyKeyName(const char* name) {
  while (IsBlankChar(*name)) ++name;
  return *name == '\0';
}

LONG OwnedKey::Release() {
  if (handle_ == nullptr) return ERROR_SUCCESS;
  LONG result = RegCloseKey(handle_);
  handle_ = nullptr;
  return result;
}

LONG OwnedKey::Hold(HKEY key) {
  LONG result = Release();
  handle_ = key;
  return result;
}

LONG OwnedKey::OpenChild(HKEY parent, const char* name, REGSAM access) {
  HKEY key = nullptr;
  LONG result = RegOpenKeyExA(parent, name, 0, access, &key);
  if (result != ERROR_SUCCESS) return result;
  return Hold(key);
}

LONG OwnedKey::CreateChild(HKEY parent, const char* name) {
  HKEY key = nullptr;
  LONG result = RegCreateKeyExA(parent, name, 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) return result;
  return Hold(key);
}

LONG OwnedKey::WriteString(HKEY key, const char* text, const char* name) {
  return RegSetValueExA(key, name, 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(text),
                        static_cast<DWORD>(lstrlenA(text)) + 1);
}

LONG OwnedKey::WriteDword(HKEY key, LONG value, const char* name) {
  BYTE bytes[4];
  DWORD bits = static_cast<DWORD>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(bits >> (8 * i));
  return RegSetValueExA(key, name, 0, REG_DWORD, bytes, sizeof(bytes));
}

LONG OwnedKey::DeleteKey(HKEY parent, const char* name) {
  if (IsEmptyKeyName(name)) return ERROR_INVALID_PARAMETER;
  return RegDeleteKeyA(parent, name);
}

LONG OwnedKey::DeleteTree(HKEY parent, const char* name) {
  // An empty name would open `parent` itself and remove all it holds.
  if (IsEmptyKeyName(name)) return ERROR_INVALID_PARAMETER;
  OwnedKey key;
  LONG result = key.OpenChild(parent, name, KEY_ALL_ACCESS);
  if (result != ERROR_SUCCESS) return result;
  // Remove the sub-keys, always the first one: the one found last has just
  // been removed. An enumeration that fails ends the loop, and the removal of
  // the key itself then reports what is left.
  for (;;) {
    char subkey[kSubkeyNameSize];
    DWORD size = kSubkeyNameSize;
    FILETIME lastWrite;
    if (RegEnumKeyExA(key.Get(), 0, subkey, &size, nullptr, nullptr, nullptr,
                      &lastWrite) != ERROR_SUCCESS) {
      break;
    }
    result = DeleteTree(key.Get(), subkey);
    if (result != ERROR_SUCCESS) return result;  // `key` releases itself
  }
  // The key itself goes last, once it is closed; a failed close shows in
  // the removal's result if it matters.
  (void)key.Release();
  return DeleteKey(parent, name);
}

bool ProbeSubkeys(HKEY key) {
  DWORD subkeys = 0;
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr) != ERROR_SUCCESS) {
    subkeys = 0;
  }
  return subkeys >= 1;
}

bool ProbeNamedValues(HKEY key) {
  DWORD values = 0;
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, &values, nullptr, nullptr, nullptr,
                       nullptr) != ERROR_SUCCESS) {
    return false;
  }
  if (values == 0) return false;
  if (values >= 2) return true;
  // One value: a named one, or an empty default.
  DWORD size = 0;
  if (RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, &size) !=
      ERROR_SUCCESS) {
    return true;
  }
  return size == 0;
}

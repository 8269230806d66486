// OwnedKey and the key probes.

#include "registrar/owned_key.h"

#include "registrar/script_chars.h"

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

namespace {

// The name of `key`'s first sub-key into `name`; false when there is none
// or the enumeration fails.
bool FirstSubkey(HKEY key, char* name) {
  DWORD size = kSubkeyNameSize;
  FILETIME lastWrite;
  return RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr,
                       &lastWrite) == ERROR_SUCCESS;
}

}  // namespace

LONG OwnedKey::DeleteTree(HKEY parent, const char* name) {
  // A tree that cannot be removed whole stays whole: the removal runs as one
  // unit, undone when any key of it fails. Where no unit can be had, the
  // removal goes ahead key by key as before.
  const bool unit = ZeprtlRegBeginUnit() == ERROR_SUCCESS;
  const LONG result = DeleteTreeKeys(parent, name);
  if (unit) {
    const LONG ended = ZeprtlRegEndUnit(result == ERROR_SUCCESS);
    if (result == ERROR_SUCCESS && ended != ERROR_SUCCESS) return ended;
  }
  return result;
}

LONG OwnedKey::DeleteTreeKeys(HKEY parent, const char* name) {
  // An empty name would open `parent` itself and remove all it holds.
  if (IsEmptyKeyName(name)) return ERROR_INVALID_PARAMETER;
  OwnedKey top;
  LONG result = top.OpenChild(parent, name, KEY_ALL_ACCESS);
  if (result != ERROR_SUCCESS) return result;
  // Depth first without recursion, so that a tree of any depth costs no
  // stack: from the top key, follow the first sub-key of each key down to one
  // without sub-keys and remove it, and again from the top, until the top
  // key has none left; then it goes itself. Besides the top key, only the key
  // being looked at and its parent are open. A tree deeper than the registry
  // lets anyone make comes from a damaged file and is refused at that depth.
  char names[2][kSubkeyNameSize];
  for (;;) {
    OwnedKey above;
    OwnedKey current;
    HKEY key = top.Get();
    int depth = 0;
    char* childName = names[0];
    char* keyName = names[1];
    while (FirstSubkey(key, childName)) {
      if (IsEmptyKeyName(childName)) return ERROR_INVALID_PARAMETER;
      if (++depth > kMaxTreeDepth) return ERROR_REGISTRY_CORRUPT;
      (void)above.Hold(current.handle_);
      current.handle_ = nullptr;
      result = current.OpenChild(key, childName, KEY_ALL_ACCESS);
      if (result != ERROR_SUCCESS)
        return result;  // the keys release themselves
      key = current.Get();
      char* swap = keyName;
      keyName = childName;
      childName = swap;
    }
    if (depth == 0) break;
    // `current` has no sub-key: it goes, beneath the key above it.
    (void)current.Release();
    result = DeleteKey(depth == 1 ? top.Get() : above.Get(), keyName);
    if (result != ERROR_SUCCESS) return result;
  }
  // The key itself goes last, once it is closed; a failed close shows in
  // the removal's result if it matters.
  (void)top.Release();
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

bool ProbeValuesOtherThanNonEmptyDefault(HKEY key) {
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

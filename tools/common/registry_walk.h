// A walk over a part of the registry with ANSI names, depth first in the
// registry's order: every key beneath a key, and every value of each. The
// tool's snapshots and the tests' dumps of the registry both walk this way;
// header-only, so that test programs that do not link the tool use it too.
// Thread safety: the walk reads through the calling thread's calls; it sees
// what another writer changes meanwhile, or not.

#ifndef ZEPRTL_TOOLS_COMMON_REGISTRY_WALK_H_
#define ZEPRTL_TOOLS_COMMON_REGISTRY_WALK_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

// Room for the longest name the registry holds (16383 units for a value,
// 255 for a key) in the ANSI code page, two bytes a unit at most, and a NUL.
inline constexpr DWORD kWalkValueNameBytes = 2 * 16383 + 1;
inline constexpr DWORD kWalkKeyNameBytes = 2 * 255 + 1;

// Calls onValue(keyName, valueName, type, data, size) for every value of
// `key` in order; `keyName` names `key`, `valueName` is "" for the default
// value, and `data` lives only for the call. Data of any size is read; the
// first other enumeration failure ends the walk.
template <class OnValue>
void WalkRegistryValues(HKEY key, const std::string& keyName,
                        OnValue&& onValue) {
  std::string valueName(kWalkValueNameBytes, '\0');
  std::string data(4096, '\0');
  for (DWORD index = 0;;) {
    DWORD nameSize = kWalkValueNameBytes;
    DWORD dataSize = static_cast<DWORD>(data.size());
    DWORD type = 0;
    LONG rc =
        RegEnumValueA(key, index, &valueName[0], &nameSize, nullptr, &type,
                      reinterpret_cast<BYTE*>(&data[0]), &dataSize);
    if (rc == ERROR_MORE_DATA && dataSize > data.size()) {
      data.resize(dataSize);
      continue;  // the same value again, with room for its data
    }
    if (rc != ERROR_SUCCESS) return;
    onValue(keyName, std::string(valueName.c_str()), type,
            reinterpret_cast<const BYTE*>(data.data()), dataSize);
    ++index;
  }
}

// For every key beneath `key` (not `key` itself), named `keyName` and a
// backslash and its path below `key`: onKey(name), then its values through
// onValue as WalkRegistryValues gives them, then the keys beneath it. Keys
// more than `maxLevels` beneath `key` are left out. A key that cannot be
// opened is passed over; the first failure to enumerate the sub-keys of a key
// ends the walk below it. The keys on the way down are kept in a list, not on
// the stack, so that a damaged file's tree of any depth cannot exhaust it.
template <class OnKey, class OnValue>
void WalkRegistryTree(HKEY key, const std::string& keyName, OnKey&& onKey,
                      OnValue&& onValue, size_t maxLevels = SIZE_MAX) {
  struct Level {
    HKEY key;
    std::string name;
    DWORD index;
  };
  std::vector<Level> levels{{key, keyName, 0}};
  while (!levels.empty()) {
    Level& level = levels.back();
    char subkey[kWalkKeyNameBytes];
    DWORD size = sizeof(subkey);
    if (levels.size() > maxLevels ||
        RegEnumKeyExA(level.key, level.index++, subkey, &size, nullptr, nullptr,
                      nullptr, nullptr) != ERROR_SUCCESS) {
      // Closing a key only read through cannot fail in a way that matters.
      if (levels.size() > 1) (void)RegCloseKey(level.key);
      levels.pop_back();
      continue;
    }
    HKEY child = nullptr;
    if (RegOpenKeyExA(level.key, subkey, 0, KEY_READ, &child) !=
        ERROR_SUCCESS) {
      continue;
    }
    std::string childName = level.name + "\\" + subkey;
    onKey(childName);
    WalkRegistryValues(child, childName, onValue);
    levels.push_back({child, std::move(childName), 0});
  }
}

#endif  // ZEPRTL_TOOLS_COMMON_REGISTRY_WALK_H_

// Registry dumps for tests.

#include "tests/support/registry_dump.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "tools/common/registry_walk.h"

namespace {

// REG_SZ data loses one trailing NUL, so "hi\0" (size 3) gives S'hi' and a one-byte "\0" gives
// S''. Other string types, such as REG_EXPAND_SZ, fall to the byte count.
std::string DescribeValue(DWORD type, const BYTE* data, DWORD size) {
  if (type == REG_SZ) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return "S'" + text + "'";
  }
  // A REG_DWORD of any size but 4 is shown as bytes, not as a number.
  if (type == REG_DWORD && size == 4) {
    // The bytes are read low first and the result is signed, so 2a,00,00,00 gives D42 and
    // ff,ff,ff,ff gives D-1. The top byte is widened to unsigned before it is shifted into bit 31.
    int32_t value =
        static_cast<int32_t>(data[0] | (data[1] << 8) | (data[2] << 16) |
                             (static_cast<uint32_t>(data[3]) << 24));
    return "D" + std::to_string(value);
  }
  return "B<" + std::to_string(size) + " bytes>";
}

// A value visitor of the walk that appends each value's line to `lines`.
auto ValueLines(std::vector<std::string>& lines) {
  // The visitor holds `lines` by reference, so it must not outlive the vector. The default value
  // (empty name) is labelled "@", and any other value "[name]".
  return [&lines](const std::string& keyName, const std::string& valueName,
                  DWORD type, const BYTE* data, DWORD size) {
    const std::string label = valueName.empty() ? "@" : "[" + valueName + "]";
    lines.push_back(keyName + " " + label + " = " +
                    DescribeValue(type, data, size));
  };
}

void DumpValues(HKEY key, const std::string& name,
                std::vector<std::string>& lines) {
  WalkRegistryValues(key, name, ValueLines(lines));
}

void DumpInto(HKEY key, const std::string& prefix,
              std::vector<std::string>& lines) {
  // Sub-keys add their own line; the values of every key met add one line each.
  WalkRegistryTree(
      key, prefix, [&](const std::string& name) { lines.push_back(name); },
      ValueLines(lines));
}

// The names enumerate(index, name, chars) gives for index 0, 1, ... until it
// fails, which it must do with ERROR_NO_MORE_ITEMS.
template <class Enumerate>
std::vector<std::string> EnumeratedNames(Enumerate enumerate) {
  std::vector<std::string> names;
  // `chars` is reset to the buffer's size on each round because the enumeration overwrites it with
  // the name's length. A name too long for 256 chars ends the loop through the EXPECT, keeping the
  // names found so far.
  for (DWORD index = 0;; ++index) {
    char name[256];
    DWORD chars = sizeof(name);
    const LONG rc = enumerate(index, name, &chars);
    if (rc != ERROR_SUCCESS) {
      EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
      return names;
    }
    // The stored length is the one returned, without the terminator.
    names.emplace_back(name, chars);
  }
}

}  // namespace

std::vector<std::string> DumpRegistry(HKEY key, const std::string& prefix) {
  std::vector<std::string> lines;
  DumpInto(key, prefix, lines);
  // Sorting makes the order independent of the walk. A key's line comes before its values, and its
  // values come before its sub-keys: ' ' sorts below '\', so "HKCU\A @" precedes "HKCU\A\B".
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> DumpKey(HKEY root, const std::string& rootName,
                                 const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return {};
  }
  std::string name = rootName + "\\" + path;
  // The key's own line and values are added here, since DumpInto lists only what lies beneath.
  std::vector<std::string> lines{name};
  DumpValues(key, name, lines);
  DumpInto(key, name, lines);
  // The handle is closed before sorting, once the walks that use it are done.
  RegCloseKey(key);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> DumpAllRoots() {
  // Each root is sorted on its own and the roots are appended as HKLM, HKCU, HKU, HKCC, so the
  // whole is not one sorted list.
  std::vector<std::string> lines = DumpRegistry(HKEY_LOCAL_MACHINE, "HKLM");
  for (const std::vector<std::string>& more :
       {DumpRegistry(HKEY_CURRENT_USER, "HKCU"),
        DumpRegistry(HKEY_USERS, "HKU"),
        DumpRegistry(HKEY_CURRENT_CONFIG, "HKCC")}) {
    lines.insert(lines.end(), more.begin(), more.end());
  }
  return lines;
}

std::vector<std::string> SubKeyNames(HKEY key) {
  return EnumeratedNames([key](DWORD index, char* name, DWORD* chars) {
    return RegEnumKeyExA(key, index, name, chars, nullptr, nullptr, nullptr,
                         nullptr);
  });
}

std::vector<std::string> ValueNames(HKEY key) {
  return EnumeratedNames([key](DWORD index, char* name, DWORD* chars) {
    return RegEnumValueA(key, index, name, chars, nullptr, nullptr, nullptr,
                         nullptr);
  });
}

void CreateKey(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS)
      << path;
  RegCloseKey(key);
}

void SetString(HKEY root, const std::string& path, const std::string& name,
               const std::string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // An empty name passes null, which selects the default value. The size counts the NUL, so "kept"
  // is stored as 5 bytes and dumps as S'kept'.
  ASSERT_EQ(RegSetValueExA(key, name.empty() ? nullptr : name.c_str(), 0,
                           REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

bool KeyExists(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

void MakeKeyReadOnly(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS)
      << path;
  const LONG rc = ZeprtlRegSetReadOnly(key, TRUE);
  // The key is closed before the check, so a failed check does not leave the handle open.
  RegCloseKey(key);
  ASSERT_EQ(rc, ERROR_SUCCESS) << path;
}

// Registry dumps for tests.

#include "tests/support/registry_dump.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

std::string DescribeValue(DWORD type, const BYTE* data, DWORD size) {
  if (type == REG_SZ) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return "S'" + text + "'";
  }
  if (type == REG_DWORD && size == 4) {
    int32_t value = static_cast<int32_t>(data[0] | (data[1] << 8) |
                                         (data[2] << 16) |
                                         (static_cast<uint32_t>(data[3]) << 24));
    return "D" + std::to_string(value);
  }
  return "B<" + std::to_string(size) + " bytes>";
}

void DumpValues(HKEY key, const std::string& name,
                std::vector<std::string>& lines) {
  for (DWORD index = 0;; ++index) {
    char valueName[16384];
    DWORD nameSize = sizeof(valueName);
    BYTE data[8192];
    DWORD dataSize = sizeof(data);
    DWORD type = 0;
    if (RegEnumValueA(key, index, valueName, &nameSize, nullptr, &type, data,
                      &dataSize) != ERROR_SUCCESS) {
      return;
    }
    std::string label = valueName[0] == '\0' ? "@" : "[" + std::string(valueName) + "]";
    lines.push_back(name + " " + label + " = " + DescribeValue(type, data, dataSize));
  }
}

// Every key beneath `key` with its values, depth first. The keys on the way
// down are kept in a list, not on the stack, so that a tree of any depth
// (a damaged file's) is dumped whole.
void DumpInto(HKEY key, const std::string& prefix,
              std::vector<std::string>& lines) {
  struct Level {
    HKEY key;
    std::string name;
    DWORD index;
  };
  std::vector<Level> levels{{key, prefix, 0}};
  while (!levels.empty()) {
    Level& level = levels.back();
    char subkey[256];
    DWORD size = sizeof(subkey);
    if (RegEnumKeyExA(level.key, level.index++, subkey, &size, nullptr, nullptr,
                      nullptr, nullptr) != ERROR_SUCCESS) {
      if (levels.size() > 1) RegCloseKey(level.key);
      levels.pop_back();
      continue;
    }
    HKEY child = nullptr;
    if (RegOpenKeyExA(level.key, subkey, 0, KEY_READ, &child) != ERROR_SUCCESS) {
      continue;
    }
    std::string name = level.name + "\\" + subkey;
    lines.push_back(name);
    DumpValues(child, name, lines);
    levels.push_back({child, name, 0});
  }
}

}  // namespace

std::vector<std::string> DumpRegistry(HKEY key, const std::string& prefix) {
  std::vector<std::string> lines;
  DumpInto(key, prefix, lines);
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
  std::vector<std::string> lines{name};
  DumpValues(key, name, lines);
  DumpInto(key, name, lines);
  RegCloseKey(key);
  std::sort(lines.begin(), lines.end());
  return lines;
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

// Registry snapshots for the tool.

#include "tools/script/registry_snapshot.h"

#include <cstdio>

#include "platform/platform.h"
#include "tools/common/registry_walk.h"

namespace {

constexpr char kClassesPrefix[] = "HKLM\\SOFTWARE\\Classes";

std::string ValueText(DWORD type, const BYTE* data, DWORD size) {
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    // The string bytes are taken as narrow characters, and trailing NULs are dropped, so stored
    // "ab\0" and "ab" show the same.
    std::string text(reinterpret_cast<const char*>(data), size);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return "'" + text + "'";
  }
  // The bytes are assembled little-endian and shown in hex and as a signed int: ff ff ff ff gives
  // "dword:ffffffff (-1)". A REG_DWORD of any other size falls through to the hex form.
  if (type == REG_DWORD && size == 4) {
    DWORD value = data[0] | (data[1] << 8) | (data[2] << 16) |
                  (static_cast<DWORD>(data[3]) << 24);
    char text[32];
    std::snprintf(text, sizeof(text), "dword:%08x (%d)", value,
                  static_cast<int>(value));
    return text;
  }
  // Every other type is shown as comma-separated bytes, e.g. "hex(3):01,ab"; empty data gives
  // "hex(3):".
  std::string text = "hex(" + std::to_string(type) + "):";
  for (DWORD i = 0; i < size; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof(byte), i == 0 ? "%02x" : ",%02x", data[i]);
    text += byte;
  }
  return text;
}

// Names keys beneath HKLM\SOFTWARE\Classes as HKCR does.
std::string Shown(const std::string& name) {
  const std::string prefix = kClassesPrefix;
  // A plain prefix compare, so "HKLM\SOFTWARE\Classes\.txt" becomes "HKCR\.txt"; all other names
  // are kept as they are.
  if (name.compare(0, prefix.size(), prefix) != 0) return name;
  return "HKCR" + name.substr(prefix.size());
}

// The registry makes no tree deeper; a damaged file's deeper keys are left
// out of a snapshot.
constexpr size_t kMaxTreeLevels = 512;

// Adds every key beneath `key`, named from `name`, and every value of each.
void AddTree(HKEY key, const std::string& name, RegistrySnapshot& snapshot) {
  WalkRegistryTree(
      key, name,
      [&](const std::string& keyName) { snapshot.keys.insert(Shown(keyName)); },
      [&](const std::string& keyName, const std::string& valueName, DWORD type,
          const BYTE* data, DWORD size) {
        // The default value has an empty name and is labelled " @"; a named value gets its name in
        // brackets.
        const std::string label =
            valueName.empty() ? " @" : " [" + valueName + "]";
        snapshot.values[Shown(keyName) + label] = ValueText(type, data, size);
      },
      kMaxTreeLevels);
}

}  // namespace

RegistrySnapshot TakeRegistrySnapshot() {
  const struct {
    HKEY key;
    const char* name;
  } roots[] = {{HKEY_CURRENT_USER, "HKCU"},
               {HKEY_LOCAL_MACHINE, "HKLM"},
               {HKEY_USERS, "HKU"},
               {HKEY_CURRENT_CONFIG, "HKCC"}};
  RegistrySnapshot snapshot;
  // Both containers are ordered, so the order of the roots does not change the text; a value that
  // two roots show under the same name keeps the data of the later root.
  for (const auto& root : roots) AddTree(root.key, root.name, snapshot);
  return snapshot;
}

std::vector<std::string> DescribeChanges(const RegistrySnapshot& before,
                                         const RegistrySnapshot& after) {
  std::vector<std::string> lines;
  // Lines come in groups: new keys, then new or changed values, then deleted values, then removed
  // keys. Within each group they follow the containers' sorted order.
  for (const std::string& key : after.keys) {
    if (before.keys.count(key) == 0) lines.push_back("create " + key);
  }
  for (const auto& [name, data] : after.values) {
    auto old = before.values.find(name);
    if (old == before.values.end()) {
      lines.push_back("set " + name + " = " + data);
    } else if (old->second != data) {
      lines.push_back("change " + name + " = " + data + " (was " + old->second +
                      ")");
    }
  }
  for (const auto& [name, data] : before.values) {
    if (after.values.count(name) == 0) lines.push_back("delete " + name);
  }
  for (const std::string& key : before.keys) {
    if (after.keys.count(key) == 0) lines.push_back("remove " + key);
  }
  return lines;
}

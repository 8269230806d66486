// Reading back what registration wrote.

#include "tools/harvest/harvested_keys.h"

#include <set>
#include <utility>

#include "tools/common/unicode.h"

namespace {

// The roots that hold keys, as a listing of the whole registry takes them:
// HKEY_CLASSES_ROOT first, under its own name; HKEY_LOCAL_MACHINE then
// without SOFTWARE\Classes, which is the same keys.
bool HoldsKeys(const RegRootName& root) {
  return root.root.handle != HKEY_PERFORMANCE_DATA &&
         root.root.handle != HKEY_DYN_DATA;
}

constexpr char16_t kClassesPath[] = u"SOFTWARE\\Classes";

// Appends the key `path` of `root` (open as `key`) and everything beneath it,
// in the registry's order, leaving out HKLM\SOFTWARE\Classes.
LONG ReadTree(HKEY key, const RegRootName& root, const std::u16string& path,
              std::vector<HarvestedKey>* keys) {
  HarvestedKey harvested{&root, path, {}};
  LONG rc = ReadAllValues(key, &harvested.values);
  if (rc != ERROR_SUCCESS) return rc;
  keys->push_back(std::move(harvested));
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD chars = 256;
    rc = RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr,
                       nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    const std::u16string child =
        path.empty() ? std::u16string(name, chars) : path + u"\\" + name;
    if (root.root.handle == HKEY_LOCAL_MACHINE &&
        SameAsciiName(child, kClassesPath))
      continue;
    KeyHandle open;
    rc = RegOpenKeyExW(key, name, 0, KEY_READ, open.Out());
    if (rc == ERROR_SUCCESS) rc = ReadTree(open.Get(), root, child, keys);
    if (rc != ERROR_SUCCESS) return rc;
  }
}

}  // namespace

std::u16string FullName(const HarvestedKey& key) {
  const std::u16string root = key.root->root.fullName;
  return key.path.empty() ? root : root + u"\\" + key.path;
}

LONG ReadRegistry(std::vector<HarvestedKey>* keys) {
  for (const RegRootName& root : kRegRoots) {
    if (!HoldsKeys(root)) continue;
    LONG rc = ReadTree(root.root.handle, root, u"", keys);
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

std::vector<HarvestedKey> Written(const std::vector<HarvestedKey>& before,
                                  std::vector<HarvestedKey> after) {
  std::set<std::u16string> existing;
  for (const HarvestedKey& key : before) existing.insert(FullName(key));
  std::vector<HarvestedKey> written;
  for (HarvestedKey& key : after) {
    if (key.values.empty() && existing.count(FullName(key)) != 0) continue;
    written.push_back(std::move(key));
  }
  return written;
}

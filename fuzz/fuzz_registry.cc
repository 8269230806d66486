// A private registry for a fuzz target, removed at exit.

#include "fuzz/fuzz_registry.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tools/common/scratch_registry.h"

namespace {

ThrowAwayRegistry* registry = nullptr;  // made once, removed at exit

void RemoveRegistry() { delete registry; }

// Adds a line per value of `key`: path, name, type and data, separated by
// NULs (which neither names nor paths hold).
void AddValues(HKEY key, const std::u16string& path,
               std::set<std::u16string>* lines) {
  for (DWORD index = 0;; ++index) {
    WCHAR name[16384];
    DWORD chars = 16384;
    DWORD type = 0;
    static BYTE data[65536];
    DWORD bytes = sizeof(data);
    const LSTATUS listed =
        RegEnumValueW(key, index, name, &chars, nullptr, &type, data, &bytes);
    if (listed == ERROR_NO_MORE_ITEMS) return;
    if (listed != ERROR_SUCCESS) abort();  // every value must be listed
    std::u16string line = path + u'\0' + std::u16string(name, chars) + u'\0' +
                          static_cast<char16_t>(type) + u'\0';
    for (DWORD i = 0; i < bytes; ++i) line.push_back(data[i]);
    lines->insert(line);
  }
}

void AddKeys(HKEY key, const std::u16string& path, bool values,
             std::set<std::u16string>* keys) {
  if (values) AddValues(key, path, keys);
  for (DWORD index = 0;; ++index) {
    WCHAR name[1024];
    DWORD chars = 1024;
    const LSTATUS listed = RegEnumKeyExW(key, index, name, &chars, nullptr,
                                         nullptr, nullptr, nullptr);
    if (listed == ERROR_NO_MORE_ITEMS) return;
    if (listed != ERROR_SUCCESS) abort();  // every key must be listed
    const std::u16string child = path + u"\\" + std::u16string(name, chars);
    keys->insert(child);
    HKEY opened = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &opened) != ERROR_SUCCESS) {
      abort();  // a key just listed must open
    }
    AddKeys(opened, child, values, keys);
    RegCloseKey(opened);
  }
}

std::set<std::u16string> ListRegistry(bool values) {
  struct Root {
    HKEY key;
    const char16_t* name;
  };
  static const Root kRoots[] = {{HKEY_LOCAL_MACHINE, u"HKLM"},
                                {HKEY_CURRENT_USER, u"HKCU"},
                                {HKEY_USERS, u"HKU"},
                                {HKEY_CURRENT_CONFIG, u"HKCC"}};
  std::set<std::u16string> keys;
  for (const Root& root : kRoots) AddKeys(root.key, root.name, values, &keys);
  return keys;
}

}  // namespace

void UsePrivateRegistry() {
  registry = new ThrowAwayRegistry(ScratchBase(), "zeprtl-fuzz");
  if (!registry->made()) {
    fprintf(stderr, "cannot make a registry folder: %s\n", strerror(errno));
    abort();
  }
  atexit(RemoveRegistry);
}

std::set<std::u16string> RegistryKeys() { return ListRegistry(false); }

std::set<std::u16string> RegistryContents() { return ListRegistry(true); }

// Reading a part of the registry back as text, so that tests can compare the
// whole state below a key with what they expect, and writing such a state.
//
// One line per key ("HKCU\A\B") and per value ("HKCU\A\B @ = S'text'" for
// the default value, "HKCU\A\B [name] = D42", "... = S''" for an empty
// string, "... = B<n bytes>" for other data), in sorted order.

#ifndef ZEPRTL_TESTS_SUPPORT_REGISTRY_DUMP_H_
#define ZEPRTL_TESTS_SUPPORT_REGISTRY_DUMP_H_

#include <string>
#include <vector>

#include "platform/platform.h"

// Every key and value beneath `key` (not the key itself), named from
// `prefix`, sorted.
std::vector<std::string> DumpRegistry(HKEY key, const std::string& prefix);

// The lines of DumpRegistry for `root`'s sub-key `path` and everything
// beneath it, the key itself included; empty when it does not exist.
std::vector<std::string> DumpKey(HKEY root, const std::string& rootName,
                                 const std::string& path);

// The lines of DumpRegistry for every root: HKLM (with HKCR inside it),
// HKCU, HKU and HKCC.
std::vector<std::string> DumpAllRoots();

// The names of `key`'s sub-keys, in the order RegEnumKeyExA gives them; the
// enumeration must end in ERROR_NO_MORE_ITEMS.
std::vector<std::string> SubKeyNames(HKEY key);
// The names of `key`'s values ("" for the default value), in the order
// RegEnumValueA gives them; the enumeration must end in ERROR_NO_MORE_ITEMS.
std::vector<std::string> ValueNames(HKEY key);

// Creates the key `path` beneath `root`, with its missing parents.
void CreateKey(HKEY root, const std::string& path);
// Sets value `name` (empty: the default value) of `path` to a string.
void SetString(HKEY root, const std::string& path, const std::string& name,
               const std::string& text);
// True when the key exists.
bool KeyExists(HKEY root, const std::string& path);
// Marks the existing key `path` beneath `root` read-only.
void MakeKeyReadOnly(HKEY root, const std::string& path);

#endif  // ZEPRTL_TESTS_SUPPORT_REGISTRY_DUMP_H_

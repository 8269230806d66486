// What registration wrote, read back from the throw-away registry for
// `zeprtl harvest`: every key of every root that holds keys, in the
// registry's order, and of those the keys registration made or gave values.
// Thread safety: the tool's one thread.

#ifndef ZEPRTL_TOOLS_HARVEST_HARVESTED_KEYS_H_
#define ZEPRTL_TOOLS_HARVEST_HARVESTED_KEYS_H_

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/common/registry_key.h"
#include "tools/reg/reg_file.h"

struct HarvestedKey {
  const RegRootName* root;
  std::u16string path;  // below the root; empty for the root itself
  std::vector<RegistryValue> values;
};

// "HKEY_...\path" of `key`.
std::u16string FullName(const HarvestedKey& key);

// Appends every key of the registry to `keys`: HKEY_CLASSES_ROOT first,
// under its own name, HKEY_LOCAL_MACHINE without SOFTWARE\Classes (which is
// the same keys). ERROR_SUCCESS, or the registry's error.
LONG ReadRegistry(std::vector<HarvestedKey>* keys);

// The keys and values of `after` that registration wrote: every key with a
// value, and every key that `before` (the empty registry) did not have.
std::vector<HarvestedKey> Written(const std::vector<HarvestedKey>& before,
                                  std::vector<HarvestedKey> after);

#endif  // ZEPRTL_TOOLS_HARVEST_HARVESTED_KEYS_H_

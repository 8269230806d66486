// The registry calls as the exported functions make them: a predefined key
// that RegOverridePredefKey mapped stands for its key; in the hives layout,
// HKEY_CLASSES_ROOT and the keys opened through it are the merged view
// (merged_classes.h); every other key goes to the plain operations
// (operations.h), whose contracts these share.
// Thread safety: every function may be called from any thread.

#ifndef ZEPRTL_PLATFORM_REGISTRY_DISPATCH_H_
#define ZEPRTL_PLATFORM_REGISTRY_DISPATCH_H_

#include <string>

#include "platform/registry.h"
#include "platform/registry/store.h"

namespace zeprtl {
namespace registry {
namespace dispatch {

[[nodiscard]] DWORD OpenKey(HKEY key, const std::u16string* subKey,
                            DWORD options, REGSAM access, HKEY* result);
[[nodiscard]] DWORD CreateKey(HKEY key, const std::u16string& subKey,
                              DWORD options, REGSAM access, HKEY* result,
                              DWORD* disposition);
[[nodiscard]] DWORD CloseKey(HKEY key);
[[nodiscard]] DWORD FlushKey(HKEY key);
[[nodiscard]] DWORD SetValue(HKEY key, const ValueRecord& value);
[[nodiscard]] DWORD QueryValue(HKEY key, const std::u16string& name,
                               ValueRecord* value);
[[nodiscard]] DWORD DeleteValue(HKEY key, const std::u16string& name);
[[nodiscard]] DWORD DeleteKey(HKEY key, const std::u16string& subKey);
[[nodiscard]] DWORD DeleteTree(HKEY key, const std::u16string* subKey);
[[nodiscard]] DWORD EnumKey(HKEY key, DWORD index, std::u16string* name,
                            int64_t* lastWrite);
[[nodiscard]] DWORD EnumValue(HKEY key, DWORD index, ValueRecord* value);
[[nodiscard]] DWORD QueryInfo(HKEY key, KeySummary* summary);
[[nodiscard]] DWORD QueryDefault(HKEY key, const std::u16string& subKey,
                                 ValueRecord* value, bool* found);
[[nodiscard]] DWORD SetDefault(HKEY key, const std::u16string& subKey,
                               const ValueRecord& value);
[[nodiscard]] DWORD SetReadOnly(HKEY key, bool readOnly);
[[nodiscard]] DWORD IsReadOnly(HKEY key, bool* readOnly);

// Opens, as a plain key, the key that holds what a read of `key`'s sub-key
// `subKey` finds: in the merged view, `key`'s copy in the user's or the
// machine's classes, whichever has `subKey` (the user's first); else `key`
// itself, as RegOpenKeyEx would. So a caller that read an entry through
// HKEY_CLASSES_ROOT can remove it, and judge what it leaves, in the one
// file that holds it. The caller closes the key.
[[nodiscard]] DWORD OpenHoldingKey(HKEY key, const std::u16string& subKey,
                                   REGSAM access, HKEY* result);

// See RegOverridePredefKey.
[[nodiscard]] DWORD OverridePredefinedKey(HKEY key, HKEY newKey);
// Closes every open handle and drops every override.
void CloseAllKeys();

}  // namespace dispatch
}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_DISPATCH_H_

// The registry calls in UTF-16, shared by the ANSI and the wide functions:
// handle and path resolution, access checks, and one database transaction per
// call. The callers convert text and apply the buffer rules of each function.
//
// Every function returns a Windows error code; out parameters are written
// only on success. May throw std::bad_alloc; the exported functions catch it.
// Thread safety: every function may be called from any thread.

#ifndef ZEPRTL_PLATFORM_REGISTRY_OPERATIONS_H_
#define ZEPRTL_PLATFORM_REGISTRY_OPERATIONS_H_

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registry/store.h"

namespace zeprtl {
namespace registry {

// Longest key name component and value name, in UTF-16 units.
constexpr size_t kMaxKeyNameUnits = 255;
constexpr size_t kMaxValueNameUnits = 16383;
// Deepest key: the names on its path below its root (HKEY_LOCAL_MACHINE for
// HKEY_CLASSES_ROOT's keys, whose paths begin SOFTWARE\Classes).
constexpr int kMaxKeyDepth = 512;

// `subKey` null or empty: the key itself (the same handle for a root).
[[nodiscard]] DWORD OpenKey(HKEY key, const std::u16string* subKey,
                            DWORD options, REGSAM access, HKEY* result);
[[nodiscard]] DWORD CreateKey(HKEY key, const std::u16string& subKey,
                              DWORD options, REGSAM access, HKEY* result,
                              DWORD* disposition);
[[nodiscard]] DWORD CloseKey(HKEY key);
// Makes every completed call durable, whatever key the handle names.
[[nodiscard]] DWORD FlushKey(HKEY key);

// String data is passed and returned as stored: UTF-16LE bytes.
[[nodiscard]] DWORD SetValue(HKEY key, const ValueRecord& value);
[[nodiscard]] DWORD QueryValue(HKEY key, const std::u16string& name,
                               ValueRecord* value);
[[nodiscard]] DWORD DeleteValue(HKEY key, const std::u16string& name);

// `subKey` empty: the key of the handle itself.
[[nodiscard]] DWORD DeleteKey(HKEY key, const std::u16string& subKey);
// `subKey` null: the key's values and sub-keys go, the key stays.
[[nodiscard]] DWORD DeleteTree(HKEY key, const std::u16string* subKey);

// Enumeration by index. The handle keeps a cursor (EnumCursor) from one call
// to the next, so that a caller walking the indexes in order pays one search
// per call, however many entries the key holds; each call answers from one
// snapshot of the file all the same. A null `lastWrite` is not asked for,
// which spares reading the times of the key's values.
[[nodiscard]] DWORD EnumKey(HKEY key, DWORD index, std::u16string* name,
                            int64_t* lastWrite);
[[nodiscard]] DWORD EnumValue(HKEY key, DWORD index, ValueRecord* value);
// EnumValue with the caller's own cursor instead of the handle's: for a
// caller that opens the key anew for each call.
[[nodiscard]] DWORD EnumValue(HKEY key, DWORD index, ValueRecord* value,
                              EnumCursor* cursor);
// Up to `most` sub-keys of the key at `path` beneath predefined `root`, in
// the order of folded names, after `after` (or from it, when `inclusive`; an
// empty `after` starts at the first), appended to `children`; `*stamp` is
// that of the snapshot they were read from; their last writes only when
// `times`. A key that does not exist gives none, with `*exists` false. No
// handle is opened and no right is needed.
[[nodiscard]] DWORD ListSubKeys(HKEY root, const std::u16string& path,
                                const std::vector<BYTE>& after, bool inclusive,
                                int64_t most, bool times,
                                std::vector<ChildRecord>* children,
                                ChangeStamp* stamp, bool* exists);
[[nodiscard]] DWORD QueryInfo(HKEY key, KeySummary* summary);

// The default value of `subKey` (empty: the key itself). ERROR_SUCCESS with
// `found` false when the key exists without one.
[[nodiscard]] DWORD QueryDefault(HKEY key, const std::u16string& subKey,
                                 ValueRecord* value, bool* found);
// Creates `subKey` and its missing parents, then sets its default value.
[[nodiscard]] DWORD SetDefault(HKEY key, const std::u16string& subKey,
                               const ValueRecord& value);

[[nodiscard]] DWORD SetReadOnly(HKEY key, bool readOnly);
[[nodiscard]] DWORD IsReadOnly(HKEY key, bool* readOnly);

// Closes every open handle.
void CloseAllKeys();

}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_OPERATIONS_H_

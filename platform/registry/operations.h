// The registry calls on the keys of one file (key_operations.h), and the
// limits of names and depth that every key obeys.
// Thread safety: every function may be called from any thread.

#ifndef ZEPRTL_PLATFORM_REGISTRY_OPERATIONS_H_
#define ZEPRTL_PLATFORM_REGISTRY_OPERATIONS_H_

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registry/key_operations.h"
#include "platform/registry/store.h"

namespace zeprtl {
namespace registry {

// Longest key name component and value name, in UTF-16 units.
constexpr size_t kMaxKeyNameUnits = 255;
constexpr size_t kMaxValueNameUnits = 16383;
// Deepest key: the names on its path below its root (HKEY_LOCAL_MACHINE for
// HKEY_CLASSES_ROOT's keys, whose paths begin SOFTWARE\Classes).
constexpr int kMaxKeyDepth = 512;

// The keys of one file, each named by a handle of the table or a predefined
// root: handle and path resolution, access checks, and one database
// transaction per call.
class PlainKeys final : public KeyOperations {
 public:
  static PlainKeys& Instance();

  PlainKeys(const PlainKeys&) = delete;
  PlainKeys& operator=(const PlainKeys&) = delete;

  [[nodiscard]] DWORD OpenKey(HKEY key, const std::u16string* subKey,
                              DWORD options, REGSAM access,
                              HKEY* result) override;
  [[nodiscard]] DWORD CreateKey(HKEY key, const std::u16string& subKey,
                                DWORD options, REGSAM access, HKEY* result,
                                DWORD* disposition) override;
  [[nodiscard]] DWORD OpenHoldingKey(HKEY key, const std::u16string& subKey,
                                     REGSAM access, HKEY* result) override;
  [[nodiscard]] DWORD CloseKey(HKEY key) override;
  [[nodiscard]] DWORD FlushKey(HKEY key) override;
  [[nodiscard]] DWORD SetValue(HKEY key, const ValueRecord& value) override;
  [[nodiscard]] DWORD QueryValue(HKEY key, const std::u16string& name,
                                 ValueRecord* value) override;
  [[nodiscard]] DWORD DeleteValue(HKEY key,
                                  const std::u16string& name) override;
  [[nodiscard]] DWORD DeleteKey(HKEY key,
                                const std::u16string& subKey) override;
  [[nodiscard]] DWORD DeleteTree(HKEY key,
                                 const std::u16string* subKey) override;
  [[nodiscard]] DWORD EnumKey(HKEY key, DWORD index, std::u16string* name,
                              int64_t* lastWrite) override;
  [[nodiscard]] DWORD EnumValue(HKEY key, DWORD index,
                                ValueRecord* value) override;
  [[nodiscard]] DWORD QueryInfo(HKEY key, KeySummary* summary) override;
  [[nodiscard]] DWORD QueryDefault(HKEY key, const std::u16string& subKey,
                                   ValueRecord* value, bool* found) override;
  [[nodiscard]] DWORD SetDefault(HKEY key, const std::u16string& subKey,
                                 const ValueRecord& value) override;
  [[nodiscard]] DWORD SetReadOnly(HKEY key, bool readOnly) override;
  [[nodiscard]] DWORD IsReadOnly(HKEY key, bool* readOnly) override;

  // EnumValue with the caller's own cursor instead of the handle's: for a
  // caller that opens the key anew for each call.
  [[nodiscard]] DWORD EnumValue(HKEY key, DWORD index, ValueRecord* value,
                                EnumCursor* cursor);
  // Up to `most` sub-keys of the key at `path` beneath predefined `root`, in
  // the order of folded names, after `after` (or from it, when `inclusive`;
  // an empty `after` starts at the first), appended to `children`; `*stamp`
  // is that of the snapshot they were read from; their last writes only
  // when `times`. A key that does not exist gives none, with `*exists`
  // false. No handle is opened and no right is needed.
  [[nodiscard]] DWORD ListSubKeys(HKEY root, const std::u16string& path,
                                  const std::vector<BYTE>& after,
                                  bool inclusive, int64_t most, bool times,
                                  std::vector<ChildRecord>* children,
                                  ChangeStamp* stamp, bool* exists);

  // Closes every open handle.
  void CloseAllKeys();

 private:
  PlainKeys() = default;
};

}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_OPERATIONS_H_

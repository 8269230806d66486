// The merged view of HKEY_CLASSES_ROOT in the hives layout: the user's
// classes (HKEY_CURRENT_USER\Software\Classes) over the machine's
// (HKEY_LOCAL_MACHINE\SOFTWARE\Classes), by Windows' rules:
// - a read finds a key in the user's classes first, then in the machine's;
//   the values of a key are those of the copy found (the machine's copy of a
//   key the user has adds none);
// - enumerating sub-keys merges both copies, the user's entry winning by
//   name, in the registry's order of names;
// - a value is written, and a key or value deleted, in the copy a read
//   finds; a key that does not exist yet is made in the machine's classes.
// A key of the view is named by its path beneath the classes root, so a
// handle follows the key from one copy to the other as they come and go.
// Each function is made of the plain operations on the copies, each one
// transaction in its own file: a call of the view is not one transaction.
//
// Functions return Windows error codes and write out parameters only on
// success; they may throw std::bad_alloc. Thread safety: any thread.

#ifndef ZEPRTL_PLATFORM_REGISTRY_MERGED_CLASSES_H_
#define ZEPRTL_PLATFORM_REGISTRY_MERGED_CLASSES_H_

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"
#include "platform/registry/store.h"

namespace zeprtl {
namespace registry {

// A key of the merged view, shared by the handles that name it.
struct MergedKey {
  MergedKey(std::u16string keyPath, REGSAM rights)
      : path(std::move(keyPath)), access(rights) {}

  const std::u16string path;  // beneath the classes root; empty for the root
  // Granted when the handle was opened; set before the handle is handed out
  // and fixed from then on.
  REGSAM access;
  // Where the enumeration of the merged sub-keys stood after its last
  // answer, so that the next index continues from there while neither file
  // changed.
  struct Position {
    bool answered = false;
    DWORD index = 0;
    std::vector<BYTE> fold;  // of the sub-key answered at `index`
    ChangeStamp stamps[2];   // the user's file's, the machine's
  };

  std::mutex mutex;
  Position subKeys;   // GUARDED_BY(mutex)
  EnumCursor values;  // GUARDED_BY(mutex): of the copy a read finds
};

namespace merged {

// HKEY_CLASSES_ROOT itself: every right.
std::shared_ptr<MergedKey> Root();

[[nodiscard]] DWORD OpenKey(const MergedKey& key, const std::u16string* subKey,
                            DWORD options, REGSAM access, HKEY* result);
[[nodiscard]] DWORD CreateKey(const MergedKey& key,
                              const std::u16string& subKey, DWORD options,
                              REGSAM access, HKEY* result, DWORD* disposition);
[[nodiscard]] DWORD SetValue(const MergedKey& key, const ValueRecord& value);
[[nodiscard]] DWORD QueryValue(const MergedKey& key, const std::u16string& name,
                               ValueRecord* value);
[[nodiscard]] DWORD DeleteValue(const MergedKey& key,
                                const std::u16string& name);
[[nodiscard]] DWORD DeleteKey(const MergedKey& key,
                              const std::u16string& subKey);
[[nodiscard]] DWORD DeleteTree(const MergedKey& key,
                               const std::u16string* subKey);
// `lastWrite` null: not asked for, as for registry::EnumKey.
[[nodiscard]] DWORD EnumKey(MergedKey& key, DWORD index, std::u16string* name,
                            int64_t* lastWrite);
[[nodiscard]] DWORD EnumValue(MergedKey& key, DWORD index, ValueRecord* value);
[[nodiscard]] DWORD QueryInfo(MergedKey& key, KeySummary* summary);
[[nodiscard]] DWORD QueryDefault(const MergedKey& key,
                                 const std::u16string& subKey,
                                 ValueRecord* value, bool* found);
[[nodiscard]] DWORD SetDefault(const MergedKey& key,
                               const std::u16string& subKey,
                               const ValueRecord& value);
[[nodiscard]] DWORD SetReadOnly(const MergedKey& key, bool readOnly);
[[nodiscard]] DWORD IsReadOnly(const MergedKey& key, bool* readOnly);
// Opens, as a plain key of one file, `key`'s copy on the side whose copy of
// `subKey` beneath it a read finds: the side a registration read there
// belongs to. ERROR_FILE_NOT_FOUND when neither side has `subKey`.
[[nodiscard]] DWORD OpenHoldingCopy(const MergedKey& key,
                                    const std::u16string& subKey, REGSAM access,
                                    HKEY* result);

}  // namespace merged
}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_MERGED_CLASSES_H_

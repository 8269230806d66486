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

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/mutex.h"
#include "platform/registry.h"
#include "platform/registry/key_operations.h"
#include "platform/registry/store.h"

namespace zeprtl {
namespace registry {

// A key of the merged view, shared by the handles that name it, and the
// calls on it (the handle a call names is not needed: the key is this).
class MergedKey final : public KeyOperations {
 public:
  MergedKey(std::u16string path, REGSAM access)
      : path_(std::move(path)), access_(access) {}
  MergedKey(const MergedKey&) = delete;
  MergedKey& operator=(const MergedKey&) = delete;

  [[nodiscard]] DWORD OpenKey(HKEY, const std::u16string* subKey, DWORD options,
                              REGSAM requested, HKEY* result) override;
  [[nodiscard]] DWORD CreateKey(HKEY, const std::u16string& subKey,
                                DWORD options, REGSAM requested, HKEY* result,
                                DWORD* disposition) override;
  [[nodiscard]] DWORD OpenHoldingKey(HKEY, const std::u16string& subKey,
                                     REGSAM requested, HKEY* result) override;
  [[nodiscard]] DWORD CloseKey(HKEY key) override;
  [[nodiscard]] DWORD FlushKey(HKEY) override;
  [[nodiscard]] DWORD SetValue(HKEY, const ValueRecord& value) override;
  [[nodiscard]] DWORD QueryValue(HKEY, const std::u16string& name,
                                 ValueRecord* value) override;
  [[nodiscard]] DWORD DeleteValue(HKEY, const std::u16string& name) override;
  [[nodiscard]] DWORD DeleteKey(HKEY, const std::u16string& subKey) override;
  [[nodiscard]] DWORD DeleteTree(HKEY, const std::u16string* subKey) override;
  [[nodiscard]] DWORD EnumKey(HKEY, DWORD index, std::u16string* name,
                              int64_t* lastWrite) override;
  [[nodiscard]] DWORD EnumValue(HKEY, DWORD index, ValueRecord* value) override;
  [[nodiscard]] DWORD QueryInfo(HKEY, KeySummary* summary) override;
  [[nodiscard]] DWORD QueryDefault(HKEY, const std::u16string& subKey,
                                   ValueRecord* value, bool* found) override;
  [[nodiscard]] DWORD SetDefault(HKEY, const std::u16string& subKey,
                                 const ValueRecord& value) override;
  [[nodiscard]] DWORD SetReadOnly(HKEY, bool readOnly) override;
  [[nodiscard]] DWORD IsReadOnly(HKEY, bool* readOnly) override;

  // Beneath the classes root; empty for the root.
  const std::u16string& Path() const { return path_; }
  // Granted when the handle was opened.
  REGSAM Access() const { return access_; }
  // REQUIRES: the key's handle is not handed out yet; from then on the
  // rights are fixed.
  void SetAccess(REGSAM access) { access_ = access; }

 private:
  // Where the enumeration of the merged sub-keys stood after its last
  // answer, so that the next index continues from there while neither file
  // changed.
  struct Position {
    bool answered = false;
    DWORD index = 0;
    std::vector<BYTE> fold;  // of the sub-key answered at `index`
    ChangeStamp stamps[2];   // the user's file's, the machine's
  };

  const std::u16string path_;
  REGSAM access_;

  // Held across the plain calls of an enumeration: taken before the handle
  // table's and the stores' mutexes.
  kernel::Mutex mutex_;
  Position subKeys_ ZEPRTL_GUARDED_BY(mutex_);
  EnumCursor values_ ZEPRTL_GUARDED_BY(mutex_);  // of the copy a read finds
};

namespace merged {

// HKEY_CLASSES_ROOT itself: every right.
std::shared_ptr<MergedKey> Root();

}  // namespace merged
}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_MERGED_CLASSES_H_

// The table of open registry key handles of this process.
//
// A handle is a number that names an entry of the table, never a pointer, so
// a closed, forged or stale handle is found missing instead of being followed.
// Numbers are not reused. The predefined roots are not in the table.
// Thread safety: every method may be called from any thread.

#ifndef ZEPRTL_PLATFORM_REGISTRY_HANDLES_H_
#define ZEPRTL_PLATFORM_REGISTRY_HANDLES_H_

#include <mutex>
#include <unordered_map>

#include "platform/registry.h"
#include "platform/registry/store.h"

namespace zeprtl {
namespace registry {

// What a handle stands for: a key and the rights granted when it was opened.
struct KeyHandle {
  KeyId key = kNoKey;
  REGSAM access = 0;
};

class HandleTable {
 public:
  static HandleTable& Instance();

  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // A new handle for the entry. May throw std::bad_alloc.
  HKEY Add(const KeyHandle& entry);
  // False when `handle` is not open.
  bool Find(HKEY handle, KeyHandle* entry);
  // False when `handle` is not open.
  bool Remove(HKEY handle);
  void Clear();

 private:
  HandleTable() = default;

  std::mutex mutex_;
  std::unordered_map<uintptr_t, KeyHandle> entries_;  // GUARDED_BY(mutex_)
  uintptr_t last_ = 0;                                // GUARDED_BY(mutex_)
};

}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_HANDLES_H_

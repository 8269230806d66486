// Routing of each registry call: overridden predefined keys, the merged
// classes view, the plain operations.

#include "platform/registry/dispatch.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/kernel/mutex.h"
#include "platform/registry/handles.h"
#include "platform/registry/hives.h"

namespace zeprtl {
namespace registry {
namespace dispatch {
namespace {

// The low 32 bits of a handle, which alone name a predefined key.
uint32_t RootBits(HKEY handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

bool IsRoot(HKEY handle) {
  const uint32_t bits = RootBits(handle);
  return bits >= RootBits(HKEY_CLASSES_ROOT) && bits <= RootBits(HKEY_DYN_DATA);
}

// The process's overrides: a predefined key's low bits to a handle of the
// table of its own, a copy of the key the caller gave.
class Overrides {
 public:
  static Overrides& Instance() {
    // Never destroyed: registry calls may come from other modules' destructors.
    static Overrides* overrides = new Overrides();
    return *overrides;
  }

  HKEY Resolve(HKEY key) {
    if (!IsRoot(key)) return key;
    kernel::MutexLock lock(mutex_);
    auto found = mapped_.find(RootBits(key));
    return found == mapped_.end() ? key : found->second;
  }

  // Maps `key` to a copy of `entry`; a null `entry` restores the default.
  void Set(HKEY key, const KeyHandle* entry) {
    HKEY copy =
        entry == nullptr ? nullptr : HandleTable::Instance().Add(*entry);
    kernel::MutexLock lock(mutex_);
    auto found = mapped_.find(RootBits(key));
    if (found != mapped_.end()) {
      (void)HandleTable::Instance().Remove(found->second);  // the copy is ours
      mapped_.erase(found);
    }
    if (copy != nullptr) mapped_.emplace(RootBits(key), copy);
  }

  void Clear() {
    kernel::MutexLock lock(mutex_);
    mapped_.clear();
  }

 private:
  Overrides() = default;

  // Held while a replaced copy's handle is removed: before the handle
  // table's mutex, never after it.
  kernel::Mutex mutex_;
  std::unordered_map<uint32_t, HKEY> mapped_ ZEPRTL_GUARDED_BY(mutex_);
};

// The key of the merged view that `handle` names; null when it names none.
std::shared_ptr<MergedKey> Merged(HKEY handle) {
  if (IsRoot(handle)) {
    const bool merged =
        RootBits(handle) == RootBits(HKEY_CLASSES_ROOT) && !OneFileMode();
    return merged ? merged::Root() : nullptr;
  }
  KeyHandle entry;
  return HandleTable::Instance().Find(handle, &entry) ? entry.merged : nullptr;
}

}  // namespace

Route::Route(HKEY key)
    : key_(Overrides::Instance().Resolve(key)), view_(Merged(key_)) {}

DWORD CloseKey(HKEY key) {
  if (IsRoot(key)) return PlainKeys::Instance().CloseKey(key);
  const std::shared_ptr<MergedKey> view = Merged(key);
  if (view != nullptr) return view->CloseKey(key);
  return PlainKeys::Instance().CloseKey(key);
}

DWORD OverridePredefinedKey(HKEY key, HKEY newKey) {
  if (!IsRoot(key)) return ERROR_INVALID_HANDLE;
  if (newKey == nullptr) {
    Overrides::Instance().Set(key, nullptr);
    return ERROR_SUCCESS;
  }
  KeyHandle entry;
  if (IsRoot(newKey) || !HandleTable::Instance().Find(newKey, &entry)) {
    return ERROR_INVALID_HANDLE;
  }
  Overrides::Instance().Set(key, &entry);
  return ERROR_SUCCESS;
}

void CloseAllKeys() {
  Overrides::Instance().Clear();
  PlainKeys::Instance().CloseAllKeys();
}

}  // namespace dispatch
}  // namespace registry
}  // namespace zeprtl

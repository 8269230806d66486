// Routing of each registry call: overridden predefined keys, the merged
// classes view, the plain operations.

#include "platform/registry/dispatch.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/registry/handles.h"
#include "platform/registry/hives.h"
#include "platform/registry/merged_classes.h"
#include "platform/registry/operations.h"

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
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = mapped_.find(RootBits(key));
    return found == mapped_.end() ? key : found->second;
  }

  // Maps `key` to a copy of `entry`; a null `entry` restores the default.
  void Set(HKEY key, const KeyHandle* entry) {
    HKEY copy =
        entry == nullptr ? nullptr : HandleTable::Instance().Add(*entry);
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = mapped_.find(RootBits(key));
    if (found != mapped_.end()) {
      (void)HandleTable::Instance().Remove(found->second);  // the copy is ours
      mapped_.erase(found);
    }
    if (copy != nullptr) mapped_.emplace(RootBits(key), copy);
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    mapped_.clear();
  }

 private:
  Overrides() = default;

  std::mutex mutex_;
  std::unordered_map<uint32_t, HKEY> mapped_;  // GUARDED_BY(mutex_)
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

HKEY Resolve(HKEY key) { return Overrides::Instance().Resolve(key); }

}  // namespace

DWORD OpenKey(HKEY key, const std::u16string* subKey, DWORD options,
              REGSAM access, HKEY* result) {
  const HKEY target = Resolve(key);
  if (auto view = Merged(target))
    return merged::OpenKey(*view, subKey, options, access, result);
  return registry::OpenKey(target, subKey, options, access, result);
}

DWORD CreateKey(HKEY key, const std::u16string& subKey, DWORD options,
                REGSAM access, HKEY* result, DWORD* disposition) {
  const HKEY target = Resolve(key);
  if (auto view = Merged(target)) {
    return merged::CreateKey(*view, subKey, options, access, result,
                             disposition);
  }
  return registry::CreateKey(target, subKey, options, access, result,
                             disposition);
}

DWORD OpenHoldingKey(HKEY key, const std::u16string& subKey, REGSAM access,
                     HKEY* result) {
  const HKEY target = Resolve(key);
  if (auto view = Merged(target))
    return merged::OpenHoldingCopy(*view, subKey, access, result);
  return registry::OpenKey(target, nullptr, 0, access, result);
}

// A predefined key closes as itself, whatever it is mapped to.
DWORD CloseKey(HKEY key) {
  if (IsRoot(key) || Merged(key) == nullptr) return registry::CloseKey(key);
  return HandleTable::Instance().Remove(key) ? ERROR_SUCCESS
                                             : ERROR_INVALID_HANDLE;
}

DWORD FlushKey(HKEY key) {
  const HKEY target = Resolve(key);
  if (Merged(target) != nullptr) return FlushAll();
  return registry::FlushKey(target);
}

DWORD SetValue(HKEY key, const ValueRecord& value) {
  const HKEY target = Resolve(key);
  if (auto view = Merged(target)) return merged::SetValue(*view, value);
  return registry::SetValue(target, value);
}

DWORD QueryValue(HKEY key, const std::u16string& name, ValueRecord* value) {
  const HKEY target = Resolve(key);
  if (auto view = Merged(target)) return merged::QueryValue(*view, name, value);
  return registry::QueryValue(target, name, value);
}

DWORD DeleteValue(HKEY key, const std::u16string& name) {
  const HKEY target = Resolve(key);
  if (auto view = Merged(target)) return merged::DeleteValue(*view, name);
  return registry::DeleteValue(target, name);
}

DWORD DeleteKey(HKEY key, const std::u16string& subKey) {
  const HKEY target = Resolve(key);
  if (auto view = Merged(target)) return merged::DeleteKey(*view, subKey);
  return registry::DeleteKey(target, subKey);
}

DWORD DeleteTree(HKEY key, const std::u16string* subKey) {
  const HKEY target = Resolve(key);
  if (auto view = Merged(target)) return merged::DeleteTree(*view, subKey);
  return registry::DeleteTree(target, subKey);
}

DWORD EnumKey(HKEY key, DWORD index, std::u16string* name, int64_t* lastWrite) {
  const HKEY target = Resolve(key);
  if (auto view = Merged(target))
    return merged::EnumKey(*view, index, name, lastWrite);
  return registry::EnumKey(target, index, name, lastWrite);
}

DWORD EnumValue(HKEY key, DWORD index, ValueRecord* value) {
  const HKEY target = Resolve(key);
  if (auto view = Merged(target)) return merged::EnumValue(*view, index, value);
  return registry::EnumValue(target, index, value);
}

DWORD QueryInfo(HKEY key, KeySummary* summary) {
  const HKEY target = Resolve(key);
  if (auto view = Merged(target)) return merged::QueryInfo(*view, summary);
  return registry::QueryInfo(target, summary);
}

DWORD QueryDefault(HKEY key, const std::u16string& subKey, ValueRecord* value,
                   bool* found) {
  const HKEY target = Resolve(key);
  if (auto view = Merged(target))
    return merged::QueryDefault(*view, subKey, value, found);
  return registry::QueryDefault(target, subKey, value, found);
}

DWORD SetDefault(HKEY key, const std::u16string& subKey,
                 const ValueRecord& value) {
  const HKEY target = Resolve(key);
  if (auto view = Merged(target))
    return merged::SetDefault(*view, subKey, value);
  return registry::SetDefault(target, subKey, value);
}

DWORD SetReadOnly(HKEY key, bool readOnly) {
  const HKEY target = Resolve(key);
  if (auto view = Merged(target)) return merged::SetReadOnly(*view, readOnly);
  return registry::SetReadOnly(target, readOnly);
}

DWORD IsReadOnly(HKEY key, bool* readOnly) {
  const HKEY target = Resolve(key);
  if (auto view = Merged(target)) return merged::IsReadOnly(*view, readOnly);
  return registry::IsReadOnly(target, readOnly);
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
  registry::CloseAllKeys();
}

}  // namespace dispatch
}  // namespace registry
}  // namespace zeprtl

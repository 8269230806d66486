// The registry handle table.

#include "platform/registry/handles.h"

namespace zeprtl {
namespace registry {
namespace {

// Handles are multiples of 4 from 0x1000 up, well away from null and from the
// predefined roots (0x80000000 and up, sign-extended on 64-bit hosts).
constexpr uintptr_t kFirstHandle = 0x1000;
constexpr uintptr_t kHandleStep = 4;

}  // namespace

HandleTable& HandleTable::Instance() {
  // Never destroyed: registry calls may come from other modules' destructors.
  static HandleTable* table = new HandleTable();
  return *table;
}

HKEY HandleTable::Add(const KeyHandle& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  uintptr_t number = last_ == 0 ? kFirstHandle : last_ + kHandleStep;
  entries_.emplace(number, entry);
  last_ = number;
  return reinterpret_cast<HKEY>(number);
}

bool HandleTable::Find(HKEY handle, KeyHandle* entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(reinterpret_cast<uintptr_t>(handle));
  if (found == entries_.end()) return false;
  *entry = found->second;
  return true;
}

bool HandleTable::Remove(HKEY handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.erase(reinterpret_cast<uintptr_t>(handle)) != 0;
}

void HandleTable::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

}  // namespace registry
}  // namespace zeprtl

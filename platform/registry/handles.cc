// The registry handle table.

#include "platform/registry/handles.h"

#include <cassert>
#include <iterator>
#include <new>

namespace zeprtl {
namespace registry {

HandleTable& HandleTable::Instance() {
  // Never destroyed: registry calls may come from other modules' destructors.
  static HandleTable* table = new HandleTable();
  return *table;
}

HKEY HandleTable::Add(const KeyHandle& entry) {
  kernel::MutexLock lock(mutex_);
  // The number comes from the count before it is raised. Serial 0 is 0x1000 and serial 1 is
  // 0x1004; serial 0x1FFFFC00 starts the next block at (1 << 32) | 0x1000, which a 32-bit pointer
  // cannot hold, so the narrowing check throws.
  const uint64_t wide = HandleNumber(handedOut_);
  const uintptr_t number = static_cast<uintptr_t>(wide);
  if (number != wide) throw std::bad_alloc();
  entries_.emplace(number, entry);
  // The count rises only after emplace succeeded, so a throwing emplace wastes no number.
  ++handedOut_;
  return reinterpret_cast<HKEY>(number);
}

HKEY HandleTable::Reserve() { return Add(KeyHandle()); }

// This assigns into a node that already exists, so it allocates nothing. The assert refuses an
// entry that would still read as reserved, which Find would never report open.
void HandleTable::Fill(HKEY handle, const KeyHandle& entry) {
  kernel::MutexLock lock(mutex_);
  auto found = entries_.find(reinterpret_cast<uintptr_t>(handle));
  assert(found != entries_.end() && !IsReserved(entry));
  found->second = entry;
}

bool HandleTable::Find(HKEY handle, KeyHandle* entry) {
  kernel::MutexLock lock(mutex_);
  auto found = entries_.find(reinterpret_cast<uintptr_t>(handle));
  if (found == entries_.end() || IsReserved(found->second)) return false;
  *entry = found->second;
  return true;
}

bool HandleTable::Remove(HKEY handle) {
  kernel::MutexLock lock(mutex_);
  // A handle's cursors go with it, so a closed number keeps none.
  cursors_.erase(reinterpret_cast<uintptr_t>(handle));
  return entries_.erase(reinterpret_cast<uintptr_t>(handle)) != 0;
}

void HandleTable::Clear() {
  kernel::MutexLock lock(mutex_);
  cursors_.clear();
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Reserved entries survive, so a running call's HandOut or ReservedHandle destructor still
    // finds its number.
    it = IsReserved(it->second) ? std::next(it) : entries_.erase(it);
  }
}

EnumCursor HandleTable::Cursor(uintptr_t owner, Listing listing) {
  kernel::MutexLock lock(mutex_);
  auto found = cursors_.find(owner);
  if (found == cursors_.end()) return EnumCursor();
  return listing == Listing::kSubKeys ? found->second.subKeys
                                      : found->second.values;
}

void HandleTable::KeepCursor(uintptr_t owner, Listing listing,
                             EnumCursor&& cursor) {
  kernel::MutexLock lock(mutex_);
  auto open = entries_.find(owner);
  // A root has no entry but is always open; its number has bit 31 set, as with 0x80000000. A
  // closed or only reserved owner keeps no cursor.
  if (!IsRootNumber(owner) &&
      (open == entries_.end() || IsReserved(open->second)))
    return;
  try {
    Cursors& kept = cursors_[owner];
    (listing == Listing::kSubKeys ? kept.subKeys : kept.values) =
        std::move(cursor);
  } catch (const std::bad_alloc&) {
    // Only a shortcut is lost.
  }
}

ReservedHandle::~ReservedHandle() {
  // This runs only while the reservation is unfilled; HandOut nulls `handle_`, so a handle given
  // to the caller stays open.
  if (handle_ != nullptr) (void)HandleTable::Instance().Remove(handle_);
}

void ReservedHandle::Reserve() {
  assert(handle_ == nullptr);
  handle_ = HandleTable::Instance().Reserve();
}

HKEY ReservedHandle::HandOut(const KeyHandle& entry) {
  assert(handle_ != nullptr);
  HandleTable::Instance().Fill(handle_, entry);
  const HKEY handle = handle_;
  handle_ = nullptr;
  return handle;
}

}  // namespace registry
}  // namespace zeprtl

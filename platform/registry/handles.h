// The table of open registry key handles of this process.
//
// A handle is a number that names an entry of the table, never a pointer, so
// a closed, forged or stale handle is found missing instead of being followed.
// Numbers are not reused. The predefined roots are not in the table, and no
// number of the table reads as one: roots are recognised by the low 32 bits of
// a handle alone, which for table numbers never have the top bit set.
// Thread safety: every method may be called from any thread.

#ifndef ZEPRTL_PLATFORM_REGISTRY_HANDLES_H_
#define ZEPRTL_PLATFORM_REGISTRY_HANDLES_H_

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/kernel/mutex.h"
#include "platform/registry.h"
#include "platform/registry/store.h"

namespace zeprtl {
namespace registry {

// Table numbers are multiples of 4 from 0x1000, well away from null; each
// block of them fills the low 32 bits up to 0x7FFFFFFC, and on 64-bit hosts
// the next block continues above 4 GiB with the same low bits again.
constexpr uint64_t kFirstHandle = 0x1000;
constexpr uint64_t kHandleStep = 4;
constexpr uint64_t kHandlesPerBlock =
    (0x80000000u - kFirstHandle) / kHandleStep;

// The number of the `serial`-th handle the table hands out (from 0).
constexpr uint64_t HandleNumber(uint64_t serial) {
  return ((serial / kHandlesPerBlock) << 32) |
         (kFirstHandle + serial % kHandlesPerBlock * kHandleStep);
}

class MergedKey;

// What a handle enumerates by index.
enum class Listing { kSubKeys, kValues };

// A key's level beneath its file's root is unknown until counted.
constexpr int kUnknownDepth = -1;

// What a handle stands for: a key of one file, the rights granted when it
// was opened and, when the open walked there from a key of known level, the
// key's level beneath its root (a key never moves, so the level stays true);
// or, with `merged` set, a key of the merged view of HKEY_CLASSES_ROOT
// (merged_classes.h), and `store` null.
struct KeyHandle {
  KeyId key = kNoKey;
  REGSAM access = 0;
  Store* store = nullptr;
  std::shared_ptr<MergedKey> merged;
  int depth = kUnknownDepth;
};

class HandleTable {
 public:
  static HandleTable& Instance();

  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // A new handle for the entry. May throw std::bad_alloc, also when the
  // numbers a pointer can hold are used up (after 2^29 handles on a 32-bit
  // host).
  HKEY Add(const KeyHandle& entry);
  // A new handle that is not open (Find does not see it, Clear leaves it)
  // until Fill gives it its entry: the number and the memory of a handle,
  // taken before a call writes anything. May throw std::bad_alloc as Add
  // does.
  HKEY Reserve();
  // Gives a handle of Reserve its entry. Never allocates or throws.
  // REQUIRES: `handle` came from Reserve and is still in the table.
  void Fill(HKEY handle, const KeyHandle& entry);
  // False when `handle` is not open (or only reserved).
  bool Find(HKEY handle, KeyHandle* entry);
  // False when `handle` is not open.
  bool Remove(HKEY handle);
  // Removes every handle handed out; those reserved by calls still running
  // stay theirs, to fill or give back.
  void Clear();

  // The cursor (EnumCursor) the handle numbered `owner` keeps for its
  // enumeration of `listing`; an empty one when it keeps none. A predefined
  // root is numbered by its low 32 bits and keeps cursors as the table's
  // handles do. May throw std::bad_alloc.
  EnumCursor Cursor(uintptr_t owner, Listing listing);
  // Keeps `cursor` for the handle numbered `owner` while it is open (a root
  // is always open). Never throws: a cursor that cannot be kept is dropped,
  // and the next call walks from the first entry.
  void KeepCursor(uintptr_t owner, Listing listing, EnumCursor&& cursor);

 private:
  HandleTable() = default;

  // True iff the entry is one of Reserve, not filled yet: every filled entry
  // names a file or a key of the merged view.
  static bool IsReserved(const KeyHandle& entry) {
    return entry.store == nullptr && entry.merged == nullptr;
  }

  // True iff `owner` numbers a predefined root (see Cursor).
  static bool IsRootNumber(uintptr_t owner) {
    return static_cast<uint64_t>(owner) >> 31 == 1;
  }

  struct Cursors {
    EnumCursor subKeys;
    EnumCursor values;
  };

  // Taken last: nothing else is locked while it is held.
  kernel::Mutex mutex_;
  std::unordered_map<uintptr_t, KeyHandle> entries_ ZEPRTL_GUARDED_BY(mutex_);
  // By handle number; dropped when the handle closes.
  std::unordered_map<uintptr_t, Cursors> cursors_ ZEPRTL_GUARDED_BY(mutex_);
  uint64_t handedOut_ ZEPRTL_GUARDED_BY(mutex_) = 0;
};

// A handle reserved for one call (HandleTable::Reserve), given back when the
// owner goes unless the call handed it out. Not thread-safe: one call's own.
class ReservedHandle {
 public:
  ReservedHandle() = default;
  ~ReservedHandle();
  ReservedHandle(const ReservedHandle&) = delete;
  ReservedHandle& operator=(const ReservedHandle&) = delete;

  // Takes a handle from the table. May throw std::bad_alloc.
  // REQUIRES: nothing is reserved yet.
  void Reserve();
  // Gives the reserved handle `entry` and hands it out: from here on it is
  // the caller's, closed by RegCloseKey. Never allocates or throws.
  // REQUIRES: Reserve succeeded and nothing was handed out yet.
  HKEY HandOut(const KeyHandle& entry);

 private:
  HKEY handle_ = nullptr;  // reserved and not handed out yet
};

}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_HANDLES_H_

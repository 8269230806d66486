// The children that walks of one connection found, by parent and folded
// name. A known child is right for as long as it exists, since keys never
// move and the identity of a committed key is never reused; its owner
// forgets them whenever a transaction of this process rolls back (its new
// keys' identities may then be handed out again), and when the connection
// closes.
// Thread safety: none; the Store that owns the memory serializes its use.

#ifndef ZEPRTL_PLATFORM_REGISTRY_WALK_MEMORY_H_
#define ZEPRTL_PLATFORM_REGISTRY_WALK_MEMORY_H_

#include <vector>

#include "platform/registry/key_id.h"
#include "platform/types.h"

namespace zeprtl {
namespace registry {

class WalkMemory {
 public:
  WalkMemory() = default;
  WalkMemory(const WalkMemory&) = delete;
  WalkMemory& operator=(const WalkMemory&) = delete;

  // kNoKey when not known.
  KeyId Known(KeyId parent, const std::vector<BYTE>& fold) const;
  // May throw std::bad_alloc, leaving what was known as it was.
  void Remember(KeyId parent, const std::vector<BYTE>& fold, KeyId child);
  void Forget();

 private:
  // A child that a walk found, in the slot its parent and name hash to.
  struct Slot {
    KeyId parent = kNoKey;  // kNoKey: an empty slot
    KeyId child = kNoKey;
    std::vector<BYTE> fold;
  };

  // Made on first use; a slot is replaced by the next child that hashes to
  // it.
  std::vector<Slot> slots_;
};

}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_WALK_MEMORY_H_

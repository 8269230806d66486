// The memory of walks: a table of slots, each the last child that hashed
// to it.

#include "platform/registry/walk_memory.h"

#include <cstddef>
#include <cstdint>

namespace zeprtl {
namespace registry {
namespace {

// Walks repeat a few paths; a registration or an import walks many once.
constexpr size_t kRememberedChildren = 1024;

// The slot of a child (FNV-1a).
size_t ChildSlot(KeyId parent, const std::vector<BYTE>& fold) {
  uint64_t hash = 14695981039346656037ULL;
  auto mix = [&hash](BYTE byte) { hash = (hash ^ byte) * 1099511628211ULL; };
  for (int shift = 0; shift < 64; shift += 8) {
    mix(static_cast<BYTE>(static_cast<uint64_t>(parent) >> shift));
  }
  for (BYTE byte : fold) mix(byte);
  return static_cast<size_t>(hash % kRememberedChildren);
}

}  // namespace

KeyId WalkMemory::Known(KeyId parent, const std::vector<BYTE>& fold) const {
  if (slots_.empty()) return kNoKey;
  const Slot& slot = slots_[ChildSlot(parent, fold)];
  return slot.parent == parent && slot.fold == fold ? slot.child : kNoKey;
}

void WalkMemory::Remember(KeyId parent, const std::vector<BYTE>& fold,
                          KeyId child) {
  if (slots_.empty()) slots_.resize(kRememberedChildren);
  Slot& slot = slots_[ChildSlot(parent, fold)];
  // The name first: when copying it fails, the slot is left as it was, not
  // leading the name it held to the new child.
  slot.fold.assign(fold.begin(), fold.end());
  slot.parent = parent;
  slot.child = child;
}

void WalkMemory::Forget() {
  for (Slot& slot : slots_) slot.parent = kNoKey;
}

}  // namespace registry
}  // namespace zeprtl

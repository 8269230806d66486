// The ModuleHeap: the private heap from which every object of the server and
// the records of the replacement map are allocated. Made on the first
// ModuleAlloc, destroyed by StopModule with every block still in it.
// Thread safety: the heap serialises its own calls; the first allocation may
// race, and exactly one heap is kept.

#ifndef ZEPRTL_MODULE_MODULE_HEAP_H_
#define ZEPRTL_MODULE_MODULE_HEAP_H_

#include "platform/platform.h"

// A block of `bytes` bytes (not zeroed), or null when the heap cannot be made
// or has no room.
void* ModuleAlloc(SIZE_T bytes);

// `block` resized, possibly moved, or null with the old block still valid.
// A null block is ModuleAlloc(bytes).
void* ModuleRealloc(void* block, SIZE_T bytes);

// Gives `block` back to the heap. REQUIRES: a block of the module heap.
void ModuleFree(void* block);

#endif  // ZEPRTL_MODULE_MODULE_HEAP_H_

// Private heaps. Each heap keeps the set of its live blocks, so that a block
// can be checked to belong to it without reading memory that may have been
// freed, and HeapDestroy can release every block still allocated. A heap's
// lock guards its set; the set of live heaps has a lock of its own, so a
// destroyed or forged handle is refused, not followed.

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/faults.h"
#include "platform/kernel.h"
#include "platform/kernel/mutex.h"

using zeprtl::kernel::FaultStep;
using zeprtl::kernel::kFaultHeap;
using zeprtl::kernel::Mutex;
using zeprtl::kernel::MutexLock;

namespace {

// Precedes every block, so that the caller's bytes are 16-byte aligned.
struct alignas(16) BlockHeader {
  SIZE_T size;
};

// A heap's lock is taken while the heap set's is held and handed to the
// caller (LockHeap), which the compiler's lock analysis cannot follow: its
// set is guarded by this comment alone.
struct Heap {
  std::mutex mutex;
  std::unordered_set<BlockHeader*> blocks;  // guarded by mutex
};

Mutex heapsMutex;
std::unordered_set<Heap*>* liveHeaps ZEPRTL_GUARDED_BY(heapsMutex) = nullptr;

// The heap behind `handle` if it is live. The heap's own lock is taken before
// the heap set's lock is released, so that a concurrent HeapDestroy cannot
// free it in between.
std::unique_lock<std::mutex> LockHeap(HANDLE handle, Heap** heap) {
  MutexLock guard(heapsMutex);
  Heap* candidate = static_cast<Heap*>(handle);
  if (liveHeaps == nullptr || liveHeaps->count(candidate) == 0) {
    *heap = nullptr;
    return std::unique_lock<std::mutex>();
  }
  *heap = candidate;
  return std::unique_lock<std::mutex>(candidate->mutex);
}

BlockHeader* HeaderOf(LPVOID block) {
  return reinterpret_cast<BlockHeader*>(block) - 1;
}

// Whether `block` is a live block of `heap`. REQUIRES: heap->mutex held.
bool OwnsBlock(Heap* heap, LPVOID block) {
  return block != nullptr && heap->blocks.count(HeaderOf(block)) != 0;
}

// Records a new block, or frees it and returns null when out of memory.
LPVOID Adopt(Heap* heap, void* memory, SIZE_T bytes) {
  BlockHeader* header = static_cast<BlockHeader*>(memory);
  header->size = bytes;
  try {
    heap->blocks.insert(header);
  } catch (const std::bad_alloc&) {
    std::free(memory);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return header + 1;
}

// Whether an allocation of `bytes` may go ahead: not when a fault is armed
// or the size cannot carry a header (the last error then says why).
bool MayAllocate(SIZE_T bytes) {
  DWORD fault = FaultStep(kFaultHeap);
  if (fault != ERROR_SUCCESS) {
    SetLastError(fault);
    return false;
  }
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

}  // namespace

HANDLE WINAPI HeapCreate(DWORD options, SIZE_T initialSize,
                         SIZE_T maximumSize) {
  (void)options;  // every heap is serialised and growable
  (void)initialSize;
  (void)maximumSize;
  DWORD fault = FaultStep(kFaultHeap);
  if (fault != ERROR_SUCCESS) {
    SetLastError(fault);
    return nullptr;
  }
  Heap* heap = new (std::nothrow) Heap;
  if (heap == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  MutexLock guard(heapsMutex);
  try {
    if (liveHeaps == nullptr) liveHeaps = new std::unordered_set<Heap*>;
    liveHeaps->insert(heap);
  } catch (const std::bad_alloc&) {
    delete heap;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return heap;
}

BOOL WINAPI HeapDestroy(HANDLE handle) {
  Heap* heap = static_cast<Heap*>(handle);
  {
    MutexLock guard(heapsMutex);
    if (liveHeaps == nullptr || liveHeaps->erase(heap) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  // No other thread can reach the heap now; a call that looked it up
  // before the erase holds its lock, so wait for it.
  { std::lock_guard<std::mutex> drain(heap->mutex); }
  for (BlockHeader* header : heap->blocks) std::free(header);
  delete heap;
  return TRUE;
}

LPVOID WINAPI HeapAlloc(HANDLE handle, DWORD flags, SIZE_T bytes) {
  if (!MayAllocate(bytes)) return nullptr;
  Heap* heap = nullptr;
  std::unique_lock<std::mutex> lock = LockHeap(handle, &heap);
  if (heap == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* memory = (flags & HEAP_ZERO_MEMORY) != 0
                     ? std::calloc(1, sizeof(BlockHeader) + bytes)
                     : std::malloc(sizeof(BlockHeader) + bytes);
  if (memory == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return Adopt(heap, memory, bytes);
}

LPVOID WINAPI HeapReAlloc(HANDLE handle, DWORD flags, LPVOID block,
                          SIZE_T bytes) {
  if (!MayAllocate(bytes)) return nullptr;
  Heap* heap = nullptr;
  std::unique_lock<std::mutex> lock = LockHeap(handle, &heap);
  if (heap == nullptr || block == nullptr || !OwnsBlock(heap, block)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The block's entry moves to its new address without an allocation, so
  // the old block stays valid whenever null is returned.
  auto entry = heap->blocks.extract(HeaderOf(block));
  SIZE_T oldSize = entry.value()->size;
  void* memory = std::realloc(entry.value(), sizeof(BlockHeader) + bytes);
  if (memory == nullptr) {
    heap->blocks.insert(std::move(entry));
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  BlockHeader* header = static_cast<BlockHeader*>(memory);
  header->size = bytes;
  entry.value() = header;
  heap->blocks.insert(std::move(entry));
  if ((flags & HEAP_ZERO_MEMORY) != 0 && bytes > oldSize) {
    std::memset(reinterpret_cast<BYTE*>(header + 1) + oldSize, 0,
                bytes - oldSize);
  }
  return header + 1;
}

BOOL WINAPI HeapFree(HANDLE handle, DWORD flags, LPVOID block) {
  (void)flags;
  if (block == nullptr) return TRUE;
  Heap* heap = nullptr;
  std::unique_lock<std::mutex> lock = LockHeap(handle, &heap);
  if (heap == nullptr || !OwnsBlock(heap, block)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BlockHeader* header = HeaderOf(block);
  heap->blocks.erase(header);
  std::free(header);
  return TRUE;
}

namespace zeprtl::kernel {

LONG HeapLiveBlocks(HANDLE handle) {
  Heap* heap = nullptr;
  std::unique_lock<std::mutex> lock = LockHeap(handle, &heap);
  return heap == nullptr ? -1 : static_cast<LONG>(heap->blocks.size());
}
}  // namespace zeprtl::kernel

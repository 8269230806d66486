// Private heaps. Each heap keeps its blocks on a list of its own, so that
// HeapDestroy can release every block still allocated, and each block's header
// names its heap. A heap's lock guards its list; the set of live heaps has a
// lock of its own, so a destroyed or forged handle is refused, not followed.

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/faults.h"
#include "platform/kernel.h"

namespace {

constexpr uint32_t kBlockMagic = 0x5A48424Bu;  // "ZHBK"

struct Heap;

// Precedes every block; the caller's bytes follow it, 16-byte aligned.
struct alignas(16) BlockHeader {
  BlockHeader* previous;
  BlockHeader* next;
  Heap* heap;
  SIZE_T size;
  uint32_t magic;
};

struct Heap {
  std::mutex mutex;
  BlockHeader* first = nullptr;  // GUARDED_BY(mutex)
  LONG liveBlocks = 0;           // GUARDED_BY(mutex)
};

std::mutex heapsMutex;
std::unordered_set<Heap*>* liveHeaps = nullptr;  // GUARDED_BY(heapsMutex)

// The heap behind `handle` if it is live. The heap's own lock must be taken
// by the caller before the heap set's lock is released, so that a concurrent
// HeapDestroy cannot free it in between.
std::unique_lock<std::mutex> LockHeap(HANDLE handle, Heap** heap) {
  std::lock_guard<std::mutex> guard(heapsMutex);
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

void Link(Heap* heap, BlockHeader* header) {
  header->previous = nullptr;
  header->next = heap->first;
  if (heap->first != nullptr) heap->first->previous = header;
  heap->first = header;
}

void Unlink(Heap* heap, BlockHeader* header) {
  if (header->previous != nullptr) {
    header->previous->next = header->next;
  } else {
    heap->first = header->next;
  }
  if (header->next != nullptr) header->next->previous = header->previous;
}

// Whether `block` is a live block of `heap`: its header carries the block
// mark and names the heap. The mark is cleared when a block is freed, so a
// double free is refused as long as the memory has not been reused.
// REQUIRES: heap->mutex held.
bool OwnsBlock(Heap* heap, LPVOID block) {
  if (reinterpret_cast<uintptr_t>(block) % alignof(BlockHeader) != 0) {
    return false;
  }
  const BlockHeader* header = HeaderOf(block);
  return header->magic == kBlockMagic && header->heap == heap;
}

}  // namespace

HANDLE WINAPI HeapCreate(DWORD options, SIZE_T initialSize,
                         SIZE_T maximumSize) {
  (void)options;      // every heap is serialised and growable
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
  std::lock_guard<std::mutex> guard(heapsMutex);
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
    std::lock_guard<std::mutex> guard(heapsMutex);
    if (liveHeaps == nullptr || liveHeaps->erase(heap) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  // No other thread can reach the heap now; a call that looked it up
  // before the erase holds its lock, so wait for it.
  { std::lock_guard<std::mutex> drain(heap->mutex); }
  BlockHeader* header = heap->first;
  while (header != nullptr) {
    BlockHeader* next = header->next;
    header->magic = 0;
    std::free(header);
    header = next;
  }
  delete heap;
  return TRUE;
}

LPVOID WINAPI HeapAlloc(HANDLE handle, DWORD flags, SIZE_T bytes) {
  DWORD fault = FaultStep(kFaultHeap);
  if (fault != ERROR_SUCCESS) {
    SetLastError(fault);
    return nullptr;
  }
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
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
  BlockHeader* header = static_cast<BlockHeader*>(memory);
  header->heap = heap;
  header->size = bytes;
  header->magic = kBlockMagic;
  Link(heap, header);
  ++heap->liveBlocks;
  return header + 1;
}

LPVOID WINAPI HeapReAlloc(HANDLE handle, DWORD flags, LPVOID block,
                          SIZE_T bytes) {
  DWORD fault = FaultStep(kFaultHeap);
  if (fault != ERROR_SUCCESS) {
    SetLastError(fault);
    return nullptr;
  }
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  Heap* heap = nullptr;
  std::unique_lock<std::mutex> lock = LockHeap(handle, &heap);
  if (heap == nullptr || block == nullptr || !OwnsBlock(heap, block)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  BlockHeader* old = HeaderOf(block);
  SIZE_T oldSize = old->size;
  Unlink(heap, old);
  void* memory = std::realloc(old, sizeof(BlockHeader) + bytes);
  if (memory == nullptr) {
    Link(heap, old);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  BlockHeader* header = static_cast<BlockHeader*>(memory);
  header->size = bytes;
  Link(heap, header);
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
  Unlink(heap, header);
  header->magic = 0;
  --heap->liveBlocks;
  std::free(header);
  return TRUE;
}

LONG HeapLiveBlocks(HANDLE handle) {
  Heap* heap = nullptr;
  std::unique_lock<std::mutex> lock = LockHeap(handle, &heap);
  return heap == nullptr ? -1 : heap->liveBlocks;
}

// ModuleAlloc, ModuleRealloc and ModuleFree on the one module record.

#include "module/module_heap.h"

#include "module/server_module.h"

namespace {

// The module heap, made on first use. When two threads make one at the same
// moment, the compare-and-swap keeps the first and the loser destroys its own.
HANDLE ModuleHeapHandle() {
  HANDLE heap = serverModule.heapHandle.load(std::memory_order_acquire);
  if (heap != nullptr) return heap;
  HANDLE made = HeapCreate(0, 0, 0);
  if (made == nullptr) return nullptr;
  if (serverModule.heapHandle.compare_exchange_strong(
          heap, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
    return made;
  }
  HeapDestroy(made);
  return heap;
}

}  // namespace

void* ModuleAlloc(SIZE_T bytes) {
  HANDLE heap = ModuleHeapHandle();
  if (heap == nullptr) return nullptr;
  return HeapAlloc(heap, 0, bytes);
}

void* ModuleRealloc(void* block, SIZE_T bytes) {
  if (block == nullptr) return ModuleAlloc(bytes);
  return HeapReAlloc(serverModule.heapHandle.load(std::memory_order_acquire), 0,
                     block, bytes);
}

void ModuleFree(void* block) {
  HeapFree(serverModule.heapHandle.load(std::memory_order_acquire), 0, block);
}

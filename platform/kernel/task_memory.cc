// COM task memory: blocks from the C heap, counted so that tests can check
// that every path gave back what it took.

#include <atomic>
#include <cstdlib>

#include "platform/faults.h"
#include "platform/kernel.h"

using zeprtl::kernel::FaultStep;
using zeprtl::kernel::kFaultTaskMemory;

namespace {

// Paired increments and decrements only; tests read it between operations.
std::atomic<LONG> liveTaskBlocks{0};

}  // namespace

LPVOID STDAPICALLTYPE CoTaskMemAlloc(SIZE_T bytes) {
  if (FaultStep(kFaultTaskMemory) != ERROR_SUCCESS) return nullptr;
  // A request for 0 bytes still gets a block of its own, as on Windows.
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block != nullptr) liveTaskBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

LPVOID STDAPICALLTYPE CoTaskMemRealloc(LPVOID block, SIZE_T bytes) {
  if (block == nullptr) return CoTaskMemAlloc(bytes);
  if (bytes == 0) {
    CoTaskMemFree(block);
    return nullptr;
  }
  if (FaultStep(kFaultTaskMemory) != ERROR_SUCCESS) return nullptr;
  return std::realloc(block, bytes);
}

void STDAPICALLTYPE CoTaskMemFree(LPVOID block) {
  if (block == nullptr) return;
  liveTaskBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

namespace zeprtl::kernel {

LONG TaskMemoryLiveBlocks() {
  return liveTaskBlocks.load(std::memory_order_relaxed);
}
}  // namespace zeprtl::kernel

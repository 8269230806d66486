// The test binary's replacement of the global operator new (see
// failing_new.h). Blocks come from malloc and go back to free, so that the
// replaced new and delete always pair.

#include "tests/platform/kernel/failing_new.h"

#include <cstdlib>
#include <new>

namespace {

struct Countdown {
  bool armed = false;
  int successes = 0;  // allocations that still succeed
  int failures = 0;   // failures still to deliver
  int failed = 0;     // failures delivered since arming
};

thread_local Countdown countdown;

bool NextAllocationFails() {
  if (!countdown.armed || countdown.failures <= 0) return false;
  if (countdown.successes > 0) {
    --countdown.successes;
    return false;
  }
  --countdown.failures;
  ++countdown.failed;
  return true;
}

void* Allocate(std::size_t bytes) {
  if (NextAllocationFails()) throw std::bad_alloc();
  void* block = std::malloc(bytes != 0 ? bytes : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

FailingNew::FailingNew(int successes, int failures) {
  countdown = Countdown{true, successes, failures, 0};
}

FailingNew::~FailingNew() { countdown = Countdown{}; }

int FailingNew::Failed() const { return countdown.failed; }

void* operator new(std::size_t bytes) { return Allocate(bytes); }
void* operator new[](std::size_t bytes) { return Allocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  if (NextAllocationFails()) return nullptr;
  return std::malloc(bytes != 0 ? bytes : 1);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return operator new(bytes, std::nothrow);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

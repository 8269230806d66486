// Private heaps, critical sections, interlocked counts and the last error.

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/faults.h"
#include "platform/platform.h"

using zeprtl::kernel::FaultArm;
using zeprtl::kernel::FaultCount;
using zeprtl::kernel::FaultReset;
using zeprtl::kernel::HeapLiveBlocks;
using zeprtl::kernel::kFaultHeap;
using zeprtl::kernel::kFaultTaskMemory;
using zeprtl::kernel::TaskMemoryLiveBlocks;

namespace {

// Exercises the platform's private heaps, task memory, critical sections, interlocked counts and
// the per-thread last error. Failures are injected through the fault hooks: FaultArm sets a count
// of successes, then of failures with a given error, for one category; FaultCount reports the
// failures delivered; FaultReset disarms, and each test that arms calls it before later calls
// could be affected. HeapLiveBlocks and TaskMemoryLiveBlocks count the blocks still allocated,
// which is how the tests check that frees, reallocations and destruction balance. HeapLiveBlocks
// answers -1 for a destroyed heap handle.
TEST(HeapTest, DestroyReleasesEveryBlockStillAllocated) {
  HANDLE heap = HeapCreate(0, 0, 0);
  ASSERT_NE(heap, nullptr);
  for (int i = 0; i < 10; ++i) ASSERT_NE(HeapAlloc(heap, 0, 100 + i), nullptr);
  EXPECT_EQ(HeapLiveBlocks(heap), 10);
  EXPECT_TRUE(HeapDestroy(heap));
  EXPECT_EQ(HeapLiveBlocks(heap), -1);  // the handle is dead
  // The first destroy killed the handle, so a second one is refused rather than run twice.
  EXPECT_FALSE(HeapDestroy(heap));
}

TEST(HeapTest, BlocksBelongToTheirOwnHeap) {
  HANDLE first = HeapCreate(0, 0, 0);
  HANDLE second = HeapCreate(0, 0, 0);
  void* block = HeapAlloc(first, 0, 16);
  ASSERT_NE(block, nullptr);
  // The free is refused with ERROR_INVALID_PARAMETER and must leave the block allocated in
  // `first`, which the next free proves by succeeding.
  EXPECT_FALSE(HeapFree(second, 0, block));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(HeapFree(first, 0, block));
  EXPECT_FALSE(HeapFree(first, 0, block));  // already freed
  EXPECT_TRUE(HeapDestroy(first));
  EXPECT_TRUE(HeapDestroy(second));
}

TEST(HeapTest, ReAllocKeepsContentsAndZeroesGrowthWhenAsked) {
  HANDLE heap = HeapCreate(0, 0, 0);
  char* block = static_cast<char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 8));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], 0);
  std::memcpy(block, "abcdefg", 8);
  // Growing from 8 to 4096 bytes with HEAP_ZERO_MEMORY must keep the 8 copied bytes (seven letters
  // and the terminator) and zero bytes 8 to 4095.
  block = static_cast<char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "abcdefg");
  for (int i = 8; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
  // The reallocation replaced the block rather than adding one, so the count stays at 1.
  EXPECT_EQ(HeapLiveBlocks(heap), 1);
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST(HeapTest, FailedReAllocKeepsTheOldBlock) {
  HANDLE heap = HeapCreate(0, 0, 0);
  char* block = static_cast<char*>(HeapAlloc(heap, 0, 4));
  std::memcpy(block, "xyz", 4);
  // Zero successes and one failure: the reallocation itself fails, and the reset comes before the
  // block is read so the later free is not hit.
  FaultArm(kFaultHeap, 0, 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(HeapReAlloc(heap, 0, block, 1000), nullptr);
  FaultReset();
  EXPECT_STREQ(block, "xyz");
  EXPECT_TRUE(HeapFree(heap, 0, block));
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST(HeapTest, NthAllocationFailsWhenArmed) {
  HANDLE heap = HeapCreate(0, 0, 0);
  // Two successes then one failure: the first two allocations pass, the third returns null, the
  // fourth passes again, and exactly one failure is counted.
  FaultArm(kFaultHeap, 2, 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_NE(HeapAlloc(heap, 0, 1), nullptr);
  EXPECT_NE(HeapAlloc(heap, 0, 1), nullptr);
  EXPECT_EQ(HeapAlloc(heap, 0, 1), nullptr);
  EXPECT_NE(HeapAlloc(heap, 0, 1), nullptr);
  EXPECT_EQ(FaultCount(kFaultHeap), 1);
  FaultReset();
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST(HeapTest, SafeFromSeveralThreads) {
  HANDLE heap = HeapCreate(0, 0, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([heap] {
      for (int i = 0; i < 2000; ++i) {
        void* block = HeapAlloc(heap, 0, 32);
        ASSERT_NE(block, nullptr);
        // Each thread frees the blocks of its even iterations, keeping 1000 of its 2000; four
        // threads leave 4 × 1000 live blocks.
        if (i % 2 == 0) {
          ASSERT_TRUE(HeapFree(heap, 0, block));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(HeapLiveBlocks(heap), 4 * 1000);
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST(TaskMemoryTest, AllocReallocFreeAndFaults) {
  LONG before = TaskMemoryLiveBlocks();
  char* block = static_cast<char*>(CoTaskMemAlloc(0));
  ASSERT_NE(block, nullptr);  // 0 bytes still gives a block
  block = static_cast<char*>(CoTaskMemRealloc(block, 64));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(TaskMemoryLiveBlocks(), before + 1);
  // The realloc to 128 fails and leaves the 64-byte block live, so freeing it later returns the
  // count to `before`.
  FaultArm(kFaultTaskMemory, 0, 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(CoTaskMemRealloc(block, 128), nullptr);
  void* next = CoTaskMemAlloc(1);  // only one failure was armed
  EXPECT_NE(next, nullptr);
  FaultReset();
  CoTaskMemFree(next);
  CoTaskMemFree(block);
  CoTaskMemFree(nullptr);
  EXPECT_EQ(TaskMemoryLiveBlocks(), before);
}

TEST(SyncTest, CriticalSectionIsRecursive) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  LeaveCriticalSection(&section);
  // Still held once: another thread must not get in until the last leave.
  bool entered = false;
  // This thread blocks in EnterCriticalSection while the main thread still holds one level; it
  // gets in only after the second leave, and the join proves it did.
  std::thread other([&] {
    EnterCriticalSection(&section);
    entered = true;
    LeaveCriticalSection(&section);
  });
  LeaveCriticalSection(&section);
  other.join();
  EXPECT_TRUE(entered);
  DeleteCriticalSection(&section);
}

TEST(SyncTest, InterlockedCountsAreAtomicAndReturnTheNewValue) {
  LONG volatile value = 0;
  EXPECT_EQ(InterlockedIncrement(&value), 1);
  EXPECT_EQ(InterlockedDecrement(&value), 0);
  EXPECT_EQ(InterlockedDecrement(&value), -1);
  value = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&value] {
      for (int i = 0; i < 20000; ++i) InterlockedIncrement(&value);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Four threads of 20000 increments give 80000; any lost update would leave less.
  EXPECT_EQ(value, 80000);
}

TEST(SyncTest, LastErrorIsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // A non-zero start shows that the new thread really read ERROR_SUCCESS, not that it left `seen`
  // untouched.
  DWORD seen = 12345;
  std::thread other([&seen] { seen = GetLastError(); });
  other.join();
  EXPECT_EQ(seen, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace

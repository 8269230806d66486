// The recursive mutex: its holder may lock it again and holds it until it
// has unlocked it as often; other threads are kept out until then.

#include "platform/kernel/mutex.h"

#include <thread>

#include <gtest/gtest.h>

namespace {

using zeprtl::kernel::RecursiveMutex;

// True iff another thread can take `mutex` now (it lets go at once).
bool FreeForAnotherThread(RecursiveMutex& mutex) {
  bool taken = false;
  std::thread other([&mutex, &taken] {
    taken = mutex.TryLock();
    if (taken) mutex.Unlock();
  });
  other.join();
  return taken;
}

TEST(RecursiveMutexTest, HolderLocksAgainAndHoldsUntilUnlockedAsOften) {
  RecursiveMutex mutex;
  EXPECT_FALSE(mutex.HeldHere());
  mutex.Lock();
  mutex.Lock();
  EXPECT_TRUE(mutex.HeldHere());
  EXPECT_FALSE(FreeForAnotherThread(mutex));
  mutex.Unlock();
  EXPECT_TRUE(mutex.HeldHere());
  EXPECT_FALSE(FreeForAnotherThread(mutex));
  mutex.Unlock();
  EXPECT_FALSE(mutex.HeldHere());
  EXPECT_TRUE(FreeForAnotherThread(mutex));
}

TEST(RecursiveMutexTest, AnotherThreadDoesNotSeeItselfHolding) {
  RecursiveMutex mutex;
  zeprtl::kernel::RecursiveMutexLock lock(mutex);
  bool heldThere = true;
  std::thread other([&mutex, &heldThere] { heldThere = mutex.HeldHere(); });
  other.join();
  EXPECT_FALSE(heldThere);
  EXPECT_TRUE(mutex.TryLock());  // the holder, again
  mutex.Unlock();
  EXPECT_TRUE(mutex.HeldHere());
}

}  // namespace

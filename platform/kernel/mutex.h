// A mutex that clang's thread-safety analysis understands, for platform state
// shared between threads. Members it guards are declared
// ZEPRTL_GUARDED_BY(mutex); with clang's -Wthread-safety a touch without the
// lock held fails the build. Other compilers see plain std::mutex.
// RecursiveMutex is the form a thread may lock again while it holds it.
// Thread safety: that is their purpose.

#ifndef ZEPRTL_PLATFORM_KERNEL_MUTEX_H_
#define ZEPRTL_PLATFORM_KERNEL_MUTEX_H_

#include <atomic>
#include <cassert>
#include <mutex>
#include <thread>

#if defined(__clang__)
#define ZEPRTL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZEPRTL_THREAD_ANNOTATION(x)
#endif

#define ZEPRTL_CAPABILITY(name) ZEPRTL_THREAD_ANNOTATION(capability(name))
#define ZEPRTL_SCOPED_CAPABILITY ZEPRTL_THREAD_ANNOTATION(scoped_lockable)
#define ZEPRTL_GUARDED_BY(m) ZEPRTL_THREAD_ANNOTATION(guarded_by(m))
#define ZEPRTL_REQUIRES(m) ZEPRTL_THREAD_ANNOTATION(requires_capability(m))
#define ZEPRTL_ACQUIRE(...) \
  ZEPRTL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZEPRTL_RELEASE(...) \
  ZEPRTL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZEPRTL_TRY_ACQUIRE(...) \
  ZEPRTL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ZEPRTL_ASSERT_CAPABILITY(m) \
  ZEPRTL_THREAD_ANNOTATION(assert_capability(m))
#define ZEPRTL_NO_THREAD_SAFETY_ANALYSIS \
  ZEPRTL_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace zeprtl::kernel {

class ZEPRTL_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ZEPRTL_ACQUIRE() { mutex_.lock(); }
  void Unlock() ZEPRTL_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds `mutex` from construction to the end of the scope.
class ZEPRTL_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ZEPRTL_ACQUIRE(mutex) : mutex_(mutex) {
    mutex_.Lock();
  }
  ~MutexLock() ZEPRTL_RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// A mutex its holder may lock again, released when it has been unlocked as
// often as locked. The analysis sees a function's own locking only: where
// one is declared, its owner says which paths lock it again, and members
// that run under a lock their caller took say so with AssertHeld.
class ZEPRTL_CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock() ZEPRTL_ACQUIRE() {
    mutex_.lock();
    Entered();
  }
  bool TryLock() ZEPRTL_TRY_ACQUIRE(true) {
    if (!mutex_.try_lock()) return false;
    Entered();
    return true;
  }
  void Unlock() ZEPRTL_RELEASE() {
    if (--depth_ == 0)
      owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  // True iff the calling thread holds the mutex.
  bool HeldHere() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  // REQUIRES: the calling thread holds the mutex (checked in debug builds).
  void AssertHeld() const ZEPRTL_ASSERT_CAPABILITY(this) { assert(HeldHere()); }

 private:
  void Entered() {
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++depth_;
  }

  std::recursive_mutex mutex_;
  // The holder, or no thread; only the holder writes it.
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // of the holder's locking; only the holder touches it
};

// Holds `mutex` from construction to the end of the scope.
class ZEPRTL_SCOPED_CAPABILITY RecursiveMutexLock {
 public:
  explicit RecursiveMutexLock(RecursiveMutex& mutex) ZEPRTL_ACQUIRE(mutex)
      : mutex_(mutex) {
    mutex_.Lock();
  }
  ~RecursiveMutexLock() ZEPRTL_RELEASE() { mutex_.Unlock(); }
  RecursiveMutexLock(const RecursiveMutexLock&) = delete;
  RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

 private:
  RecursiveMutex& mutex_;
};

}  // namespace zeprtl::kernel

#endif  // ZEPRTL_PLATFORM_KERNEL_MUTEX_H_

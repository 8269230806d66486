// A mutex that clang's thread-safety analysis understands, for platform state
// shared between threads. Members it guards are declared
// ZEPRTL_GUARDED_BY(mutex); with clang's -Wthread-safety a touch without the
// lock held fails the build. Other compilers see plain std::mutex.
// Thread safety: that is its purpose; it is not recursive.

#ifndef ZEPRTL_PLATFORM_KERNEL_MUTEX_H_
#define ZEPRTL_PLATFORM_KERNEL_MUTEX_H_

#include <mutex>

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

}  // namespace zeprtl::kernel

#endif  // ZEPRTL_PLATFORM_KERNEL_MUTEX_H_

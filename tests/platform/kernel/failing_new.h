// Allocation failures for tests: the test binary's own global operator new,
// which throws std::bad_alloc on demand.
//
// The platform's services build std strings and containers; those
// allocations go through the process's global operator new, and a test
// program that defines one replaces it for the platform library too. The
// failures are armed for the calling thread only, so another thread of the
// test (and GoogleTest's bookkeeping after the scope) allocates normally.

#ifndef ZEPRTL_TESTS_PLATFORM_KERNEL_FAILING_NEW_H_
#define ZEPRTL_TESTS_PLATFORM_KERNEL_FAILING_NEW_H_

// While it lives, the calling thread's next `successes` allocations succeed
// and the `failures` after them throw std::bad_alloc (nothrow forms return
// null); use a large count for a persistent failure.
class FailingNew {
 public:
  FailingNew(int successes, int failures);
  ~FailingNew();
  FailingNew(const FailingNew&) = delete;
  FailingNew& operator=(const FailingNew&) = delete;

  // Failures delivered so far on this thread.
  int Failed() const;
};

#endif  // ZEPRTL_TESTS_PLATFORM_KERNEL_FAILING_NEW_H_

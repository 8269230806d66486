// Failure sweeps: an operation is run again and again with the Nth call of
// one platform service failing, N = 1, 2, ..., until a run meets no failure
// at all; first with that one call failing (a transient fault), then with it
// and every later call failing (a persistent fault). After each run the
// caller's check compares the outcome with the one expected for that N.

#ifndef ZEPRTL_TESTS_SUPPORT_FAULT_SWEEP_H_
#define ZEPRTL_TESTS_SUPPORT_FAULT_SWEEP_H_

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/faults.h"

// One run of a sweep.
struct FaultRun {
  zeprtl::kernel::FaultCategory category;
  int n;            // the failing call, counted from 1
  bool persistent;  // every call after the Nth failed too
  int failures;     // failures delivered; 0 ends the sweep
};

// A number of failures that no operation under test exhausts.
constexpr int kPersistentFailures = 1 << 30;

// The registry functions that the sweeps of a whole registry operation (an
// import, a type library's registration) fail in turn: each kFaultReg*
// category but RegOverridePredefKey, which those operations do not call.
inline constexpr zeprtl::kernel::FaultCategory kSweptRegistryCategories[] = {
    zeprtl::kernel::kFaultRegOpenKeyEx,
    zeprtl::kernel::kFaultRegCreateKeyEx,
    zeprtl::kernel::kFaultRegCloseKey,
    zeprtl::kernel::kFaultRegSetValueEx,
    zeprtl::kernel::kFaultRegQueryValueEx,
    zeprtl::kernel::kFaultRegDeleteValue,
    zeprtl::kernel::kFaultRegDeleteKey,
    zeprtl::kernel::kFaultRegEnumKeyEx,
    zeprtl::kernel::kFaultRegEnumValue,
    zeprtl::kernel::kFaultRegQueryInfoKey,
    zeprtl::kernel::kFaultRegQueryValue,
    zeprtl::kernel::kFaultRegSetValue};

template <typename Result>
struct FaultSweep {
  std::function<void()> prepare;      // sets up the state each run starts from
  std::function<Result()> operation;  // the operation under test
  std::function<void(const FaultRun&, Result)> check;  // after each run
};

// The loop of every sweep: `run(n, persistent)` runs the operation once with
// its Nth call failing (and every later one when `persistent`), checks the
// outcome and returns the failures delivered; the transient runs come
// first, each series ends at the first run meeting no failure, and a series
// still meeting failures after `limit` runs fails the test. `what` names the
// calls in the trace. Returns the number of transient runs that met a
// failure.
inline int SweepCalls(const std::string& what, int limit,
                      const std::function<int(int n, bool persistent)>& run) {
  int transientFailures = 0;
  for (bool persistent : {false, true}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message()
                   << what << " " << n
                   << (persistent ? " and every later one" : " alone")
                   << " failing");
      if (n > limit) {
        ADD_FAILURE() << "still meeting failures after " << limit << " runs";
        break;
      }
      if (run(n, persistent) == 0) break;
      if (!persistent) ++transientFailures;
    }
  }
  return transientFailures;
}

// Sweeps `category` failing with `error`, transient and persistent, as
// SweepCalls does.
template <typename Result>
int SweepFaults(zeprtl::kernel::FaultCategory category, DWORD error, int limit,
                const FaultSweep<Result>& sweep) {
  const std::string what =
      (testing::Message() << "category " << category << ", call").GetString();
  return SweepCalls(what, limit, [&](int n, bool persistent) {
    if (sweep.prepare) sweep.prepare();
    zeprtl::kernel::FaultArm(category, n - 1,
                             persistent ? kPersistentFailures : 1, error);
    Result result = sweep.operation();
    FaultRun run{category, n, persistent, zeprtl::kernel::FaultCount(category)};
    zeprtl::kernel::FaultReset();
    sweep.check(run, result);
    return run.failures;
  });
}

// Success when two sorted lists of lines (registry dumps) are equal; else
// names the lines missing and the lines in excess.
inline ::testing::AssertionResult SameLines(
    const std::vector<std::string>& actual,
    const std::vector<std::string>& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::vector<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), actual.begin(),
                      actual.end(), std::back_inserter(missing));
  std::set_difference(actual.begin(), actual.end(), expected.begin(),
                      expected.end(), std::back_inserter(extra));
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  for (const std::string& line : missing) failure << "\n  missing: " << line;
  for (const std::string& line : extra) failure << "\n  extra:   " << line;
  return failure;
}

// Success when `actual` equals one of `allowed`: for a fault whose outcome
// depends on which of several calls it hit, each a state of its own.
template <typename T>
::testing::AssertionResult IsOneOf(const T& actual,
                                   const std::vector<T>& allowed) {
  for (const T& candidate : allowed) {
    if (actual == candidate) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << ::testing::PrintToString(actual) << " is none of the "
         << allowed.size() << " states allowed";
}

#endif  // ZEPRTL_TESTS_SUPPORT_FAULT_SWEEP_H_

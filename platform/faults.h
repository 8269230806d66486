// Fault injection for tests: the platform can be told to fail chosen calls.
//
// One controller per process (it lives in the platform library). Each category
// has a countdown of calls that still succeed, then a number of calls that
// fail with a chosen error, and a count of failures delivered. Everything is
// off until a test arms a category. The instrumented services are:
//   kFaultHeap          HeapCreate, HeapAlloc, HeapReAlloc (fail: null)
//   kFaultTaskMemory    CoTaskMemAlloc, CoTaskMemRealloc (fail: null)
//   kFaultFileLoad      LoadLibraryExA as a data file
//   kFaultResourceFind  FindResourceA, and LoadStringA's lookup of its block
//   kFaultResourceLoad  LoadResource
//   kFaultReg*          the registry function of the same name
// A failing call sets the last error to the armed error where the service
// reports errors that way, and returns it where the service returns codes.
// Thread safety: arming and stepping may run on any thread.

#ifndef ZEPRTL_PLATFORM_FAULTS_H_
#define ZEPRTL_PLATFORM_FAULTS_H_

#include <cstdint>

#include "platform/types.h"

namespace zeprtl::kernel {

enum FaultCategory : int {
  kFaultHeap = 0,
  kFaultTaskMemory,
  kFaultFileLoad,
  kFaultResourceFind,
  kFaultResourceLoad,
  kFaultRegOpenKeyEx,
  kFaultRegCreateKeyEx,
  kFaultRegCloseKey,
  kFaultRegSetValueEx,
  kFaultRegQueryValueEx,
  kFaultRegDeleteValue,
  kFaultRegDeleteKey,
  kFaultRegEnumKeyEx,
  kFaultRegEnumValue,
  kFaultRegQueryInfoKey,
  kFaultRegQueryValue,
  kFaultRegSetValue,
  kFaultRegOverridePredefKey,
  kFaultCategoryCount
};

// After `successes` more calls of the category succeed, the next `failures`
// calls fail with `error` (use a large count for a persistent fault).
ZEPRTL_PLATFORM_API void FaultArm(FaultCategory category, int successes,
                                  int failures, DWORD error);
// Turns every category off and zeroes the counts.
ZEPRTL_PLATFORM_API void FaultReset();
// How many failures the category has delivered since it was armed.
ZEPRTL_PLATFORM_API int FaultCount(FaultCategory category);

// Armed as the error, makes a service fail while leaving the last error 0,
// as a careless platform might; services that report through the last error
// set FaultReportedError(error).
constexpr DWORD kFaultWithoutError = 0xFFFFFFFFu;
inline DWORD FaultReportedError(DWORD fault) {
  return fault == kFaultWithoutError ? ERROR_SUCCESS : fault;
}

// Called first by each instrumented service: ERROR_SUCCESS to go on, or the
// armed error, which the service then reports as its failure.
ZEPRTL_PLATFORM_API DWORD FaultStep(FaultCategory category);
// Every injected failure passes here: a place for a breakpoint.
ZEPRTL_PLATFORM_API void FaultHit();

// Live counts, so tests can check that every path gave back what it took.
ZEPRTL_PLATFORM_API LONG HeapLiveBlocks(HANDLE heap);
ZEPRTL_PLATFORM_API LONG TaskMemoryLiveBlocks();

}  // namespace zeprtl::kernel

namespace zeprtl::registry {

// The virtual-machine steps SQLite took for the registry's prepared
// statements of both files since their connections opened: a measure of the
// work calls do, so that a test sees it grow without timing anything.
ZEPRTL_PLATFORM_API uint64_t StatementSteps();

}  // namespace zeprtl::registry

#endif  // ZEPRTL_PLATFORM_FAULTS_H_

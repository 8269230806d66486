// The process's one fault controller (see platform/faults.h).

#include "platform/faults.h"

#include <atomic>

#include "platform/kernel/mutex.h"

namespace zeprtl::kernel {

namespace {

struct FaultRecord {
  int successes = 0;  // calls that still succeed before the faults start
  int failures = 0;   // faults still to deliver
  DWORD error = 0;    // what each fault reports
  int delivered = 0;  // faults delivered since arming
};

Mutex faultMutex;
FaultRecord faultRecords[kFaultCategoryCount] ZEPRTL_GUARDED_BY(faultMutex);
// Any category armed. Lets every service skip the lock while hooks are off:
// written under faultMutex, read relaxed, so a racing reader only sees the
// arming a little late, never a torn record.
std::atomic<bool> faultsArmed{false};

}  // namespace

void FaultArm(FaultCategory category, int successes, int failures,
              DWORD error) {
  if (category < 0 || category >= kFaultCategoryCount) return;
  MutexLock lock(faultMutex);
  faultRecords[category] = FaultRecord{successes, failures, error, 0};
  faultsArmed.store(true, std::memory_order_relaxed);
}

void FaultReset() {
  MutexLock lock(faultMutex);
  for (FaultRecord& record : faultRecords) record = FaultRecord{};
  faultsArmed.store(false, std::memory_order_relaxed);
}

int FaultCount(FaultCategory category) {
  if (category < 0 || category >= kFaultCategoryCount) return 0;
  MutexLock lock(faultMutex);
  return faultRecords[category].delivered;
}

DWORD FaultStep(FaultCategory category) {
  if (!faultsArmed.load(std::memory_order_relaxed)) return ERROR_SUCCESS;
  if (category < 0 || category >= kFaultCategoryCount) return ERROR_SUCCESS;
  DWORD error = ERROR_SUCCESS;
  {
    MutexLock lock(faultMutex);
    FaultRecord& record = faultRecords[category];
    if (record.failures <= 0) return ERROR_SUCCESS;
    if (record.successes > 0) {
      --record.successes;
      return ERROR_SUCCESS;
    }
    --record.failures;
    ++record.delivered;
    error = record.error;
  }
  FaultHit();
  return error;
}

void FaultHit() {
  // Empty on purpose: a breakpoint here stops at every injected failure.
  asm volatile("" ::: "memory");
}

}  // namespace zeprtl::kernel

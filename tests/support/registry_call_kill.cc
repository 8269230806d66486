// Ends the process with SIGKILL at a chosen registry call, so that crash tests
// can stop a registration or an import at an exact point.
//
// Every registry function of the platform calls FaultStep before it does
// anything. This file defines FaultStep again; linked into a program, or
// preloaded into one (LD_PRELOAD), its definition comes before the platform
// library's in the dynamic linker's search order, so the platform's registry
// functions reach it. It counts the calls of the registry categories and,
// at the call whose number ZEPRTL_TEST_KILL_AT_REGISTRY_CALL gives (from 1),
// raises SIGKILL before the call does anything; every call it lets through
// goes on to the platform's own FaultStep. Without the variable, or with 0,
// it only counts.

#include <dlfcn.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/faults.h"

namespace {

using zeprtl::kernel::FaultCategory;

typedef DWORD (*FaultStepFunction)(FaultCategory category);

long KillAt() {
  const char* text = std::getenv("ZEPRTL_TEST_KILL_AT_REGISTRY_CALL");
  return text != nullptr ? std::strtol(text, nullptr, 10) : 0;
}

// The platform's FaultStep: the next definition after this one.
FaultStepFunction PlatformFaultStep() {
  void* found =
      dlsym(RTLD_NEXT, "_ZN6zeprtl6kernel9FaultStepENS0_13FaultCategoryE");
  if (found == nullptr) {
    std::fprintf(stderr, "registry_call_kill: no FaultStep after this one\n");
    std::abort();
  }
  return reinterpret_cast<FaultStepFunction>(found);
}

std::atomic<long> registryCalls{0};

}  // namespace

namespace zeprtl::kernel {

DWORD FaultStep(FaultCategory category) {
  static const long killAt = KillAt();
  static const FaultStepFunction next = PlatformFaultStep();
  const bool registry =
      category >= kFaultRegOpenKeyEx && category < kFaultCategoryCount;
  if (registry && registryCalls.fetch_add(1) + 1 == killAt) raise(SIGKILL);
  return next(category);
}

}  // namespace zeprtl::kernel

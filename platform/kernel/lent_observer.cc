// The script observer a host lends its thread: one slot per thread, so that
// a loan never reaches a registration running on another.

#include "platform/kernel.h"

namespace {

struct Loan {
  DWORD version;
  void* observer;
};

thread_local Loan loan = {0, nullptr};

}  // namespace

void ZeprtlLendScriptObserver(DWORD version, void* observer) {
  loan = Loan{version, observer};
}

void* ZeprtlLentScriptObserver(DWORD version) {
  return loan.version == version ? loan.observer : nullptr;
}

// The gate's one state, shared by everything loaded in the process.

#include "tests/platform/com/call_gate.h"

#include <condition_variable>
#include <mutex>

namespace {

// One lock and one condition variable serve both flags. Each change notifies all waiters, since
// the server thread waits on open and the test thread waits on arrived.
std::mutex mutex;
std::condition_variable changed;
bool arrived = false;  // GUARDED_BY(mutex)
bool open = false;     // GUARDED_BY(mutex)

}  // namespace

// Neither flag clears itself after a call, so this must run before each held call.
void CallGateReset() {
  std::lock_guard<std::mutex> lock(mutex);
  arrived = false;
  open = false;
}

void CallGateArrive() {
  std::unique_lock<std::mutex> lock(mutex);
  arrived = true;
  changed.notify_all();
  changed.wait(lock, [] { return open; });
}

void CallGateAwaitArrival() {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [] { return arrived; });
}

void CallGateOpen() {
  std::lock_guard<std::mutex> lock(mutex);
  open = true;
  changed.notify_all();
}

// A shared library that serves like a server but holds each call of its
// DllGetClassObject at the call gate (call_gate.h), then answers
// kHeldCallAnswer; its DllCanUnloadNow always allows unloading. It keeps no
// state of its own, so that nothing stops the loader from unloading it.

#include <cstdint>

#include "tests/platform/com/call_gate.h"

extern "C" __attribute__((visibility("default"))) int32_t DllGetClassObject(
    const void* /*clsid*/, const void* /*iid*/, void** out) {
  CallGateArrive();
  *out = nullptr;
  return kHeldCallAnswer;
}

extern "C" __attribute__((visibility("default"))) int32_t DllCanUnloadNow() {
  return 0;
}

// A shared library that looks like a server but cannot serve: it answers
// DllCanUnloadNow and lacks DllGetClassObject.

#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t DllCanUnloadNow() {
  return 0;
}

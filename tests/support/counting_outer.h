// An outer unknown for aggregation tests: it answers no interface and only
// counts the references handed to it. Its count is not atomic; one thread
// uses it, as the apartment model allows.

#ifndef ZEPRTL_TESTS_SUPPORT_COUNTING_OUTER_H_
#define ZEPRTL_TESTS_SUPPORT_COUNTING_OUTER_H_

#include "platform/platform.h"

class CountingOuter final : public IUnknown {
 public:
  // `start` is the count before the inner object takes any reference.
  explicit CountingOuter(ULONG start = 1) : count(start) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
  ULONG STDMETHODCALLTYPE Release() override { return --count; }

  ULONG count;
};

#endif  // ZEPRTL_TESTS_SUPPORT_COUNTING_OUTER_H_

// Helpers of the automation tests: owning wrappers for the objects the tests
// load, and VARIANT construction.

#ifndef ZEPRTL_TESTS_PLATFORM_AUTOMATION_AUTOMATION_TEST_UTIL_H_
#define ZEPRTL_TESTS_PLATFORM_AUTOMATION_AUTOMATION_TEST_UTIL_H_

#include <string>

#include "platform/platform.h"

// Holds one reference on a COM object and releases it.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}
  ~Ref() { Reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  void Reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  T** Out() {
    Reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }

 private:
  T* p_ = nullptr;
};

// A VARIANT that clears itself.
struct Var : VARIANT {
  Var() { VariantInit(this); }
  ~Var() { (void)VariantClear(this); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
};

inline std::u16string Text(BSTR text) {
  return text != nullptr ? std::u16string(text, SysStringLen(text))
                         : std::u16string();
}

inline std::u16string Widen(const char* text) {
  std::u16string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

// Loads a type library from a UTF-8 path.
inline HRESULT LoadFile(const std::string& path, ITypeLib** out) {
  const std::u16string wide = Widen(path.c_str());
  return LoadTypeLib(wide.c_str(), out);
}

#endif  // ZEPRTL_TESTS_PLATFORM_AUTOMATION_AUTOMATION_TEST_UTIL_H_

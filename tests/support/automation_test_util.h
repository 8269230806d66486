// Helpers of the tests that call automation objects (the platform's type
// libraries and the product's dispatch interface): owning wrappers for the
// objects they get, VARIANT construction and Invoke's argument block.

#ifndef ZEPRTL_TESTS_SUPPORT_AUTOMATION_TEST_UTIL_H_
#define ZEPRTL_TESTS_SUPPORT_AUTOMATION_TEST_UTIL_H_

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

// Invoke's arguments: `count` VARIANTs at `reversed` (the last argument
// first, as rgvarg holds them) and `namedCount` DISPIDs at `named` naming the
// first of them. Both arrays are borrowed and must outlive the call.
inline DISPPARAMS Arguments(VARIANT* reversed, UINT count,
                            DISPID* named = nullptr, UINT namedCount = 0) {
  DISPPARAMS params;
  params.rgvarg = reversed;
  params.rgdispidNamedArgs = named;
  params.cArgs = count;
  params.cNamedArgs = namedCount;
  return params;
}

// Invoke's arguments for a call with two VT_I4 arguments, `first` and
// `second` in source order, written into `reversed` (the last first, as
// rgvarg holds them), which must outlive the call.
inline DISPPARAMS LongArguments(VARIANT (&reversed)[2], LONG first,
                                LONG second) {
  VariantInit(&reversed[0]);
  VariantInit(&reversed[1]);
  reversed[0].vt = reversed[1].vt = VT_I4;
  reversed[0].lVal = second;
  reversed[1].lVal = first;
  return Arguments(reversed, 2);
}

// The text of `text`; empty for null.
inline std::u16string Text(BSTR text) {
  return text != nullptr ? std::u16string(text, SysStringLen(text))
                         : std::u16string();
}

// ASCII `text` as UTF-16, unit for unit.
inline std::u16string FromAscii(const char* text) {
  std::u16string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

// Loads a type library from a UTF-8 path.
inline HRESULT LoadFile(const std::string& path, ITypeLib** out) {
  const std::u16string wide = FromAscii(path.c_str());
  return LoadTypeLib(wide.c_str(), out);
}

// Registers the type library of the file at UTF-8 `path` (a library that
// carries one, or a .tlb), with no help folder. S_OK, else the failure of
// the load or of the registration.
inline HRESULT RegisterTypeLibraryOf(const std::string& path) {
  const std::u16string wide = FromAscii(path.c_str());
  Ref<ITypeLib> library;
  const HRESULT hr = LoadTypeLib(wide.c_str(), library.Out());
  if (FAILED(hr)) return hr;
  return RegisterTypeLib(library.get(), wide.c_str(), nullptr);
}

#endif  // ZEPRTL_TESTS_SUPPORT_AUTOMATION_TEST_UTIL_H_

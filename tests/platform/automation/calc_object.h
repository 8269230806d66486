// The test object of calc_test.idl: a real implementation of the dual
// interface ICalc, whose IDispatch slots hand every late-bound call to the
// type information of ICalc, as a dual server does. Also a small IErrorInfo
// that the object leaves behind when a method fails on purpose.

#ifndef ZEPRTL_TESTS_PLATFORM_AUTOMATION_CALC_OBJECT_H_
#define ZEPRTL_TESTS_PLATFORM_AUTOMATION_CALC_OBJECT_H_

#include <string>

#include "platform/platform.h"

// {5A1C0E7B-2D44-4C1F-9B0E-6F3A8D2C1B01}
extern const IID IID_ICalc;
// {5A1C0E7B-2D44-4C1F-9B0E-6F3A8D2C1B00}
extern const GUID LIBID_CalcTestLib;

// Slot order as in calc_test.idl.
struct ICalc : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG* sum) = 0;
  virtual HRESULT STDMETHODCALLTYPE Scale(DOUBLE value, SHORT factor,
                                          DOUBLE* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE Join(BSTR left, BSTR right,
                                         BSTR* joined) = 0;
  virtual HRESULT STDMETHODCALLTYPE Negate(VARIANT_BOOL flag,
                                           VARIANT_BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Total(LONG* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Total(LONG value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Name(BSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Fail(LONG code) = 0;
  virtual HRESULT STDMETHODCALLTYPE Swap(LONG* a, LONG* b) = 0;
  virtual HRESULT STDMETHODCALLTYPE Mix(BYTE b, FLOAT f, LONGLONG big, DOUBLE d,
                                        LONG l, DOUBLE* r) = 0;
  virtual HRESULT STDMETHODCALLTYPE Describe(VARIANT value, BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pad(LONG value, LONG width, VARIANT extra,
                                        LONG* padded) = 0;
};

class CalcObject final : public ICalc {
 public:
  // `typeInfo` is the type information of ICalc; the object holds a reference.
  explicit CalcObject(ITypeInfo* typeInfo);
  CalcObject(const CalcObject&) = delete;
  CalcObject& operator=(const CalcObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale,
                                        ITypeInfo** out) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names,
                                          UINT count, LCID locale,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID locale,
                                   WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception,
                                   UINT* argumentError) override;
  HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG* sum) override;
  HRESULT STDMETHODCALLTYPE Scale(DOUBLE value, SHORT factor,
                                  DOUBLE* result) override;
  HRESULT STDMETHODCALLTYPE Join(BSTR left, BSTR right, BSTR* joined) override;
  HRESULT STDMETHODCALLTYPE Negate(VARIANT_BOOL flag,
                                   VARIANT_BOOL* result) override;
  HRESULT STDMETHODCALLTYPE get_Total(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_Total(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_Name(BSTR value) override;
  HRESULT STDMETHODCALLTYPE Fail(LONG code) override;
  HRESULT STDMETHODCALLTYPE Swap(LONG* a, LONG* b) override;
  HRESULT STDMETHODCALLTYPE Mix(BYTE b, FLOAT f, LONGLONG big, DOUBLE d, LONG l,
                                DOUBLE* r) override;
  HRESULT STDMETHODCALLTYPE Describe(VARIANT value, BSTR* text) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Pad(LONG value, LONG width, VARIANT extra,
                                LONG* padded) override;

  // What the last calls saw, for the tests.
  int calls = 0;
  LONG total = 0;
  std::u16string name;

 private:
  ~CalcObject();

  ULONG refs_ = 1;
  ITypeInfo* const typeInfo_;
};

// An IErrorInfo with a description, source, help file and context.
class TestErrorInfo final : public IErrorInfo {
 public:
  TestErrorInfo(std::u16string source, std::u16string description);
  TestErrorInfo(const TestErrorInfo&) = delete;
  TestErrorInfo& operator=(const TestErrorInfo&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override;
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override;
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override;
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) override;
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) override;

  // Live objects of this class, so tests can see every reference returned.
  static int live;

 private:
  ~TestErrorInfo() { --live; }

  ULONG refs_ = 1;
  const std::u16string source_;
  const std::u16string description_;
};

#endif  // ZEPRTL_TESTS_PLATFORM_AUTOMATION_CALC_OBJECT_H_

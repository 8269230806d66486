// The ICalc test object and its error information.

#include "tests/platform/automation/calc_object.h"

#include <string>

// IID_ICalc and LIBID_CalcTestLib differ only in their last byte.
const IID IID_ICalc = {0x5A1C0E7B,
                       0x2D44,
                       0x4C1F,
                       {0x9B, 0x0E, 0x6F, 0x3A, 0x8D, 0x2C, 0x1B, 0x01}};
const GUID LIBID_CalcTestLib = {
    0x5A1C0E7B,
    0x2D44,
    0x4C1F,
    {0x9B, 0x0E, 0x6F, 0x3A, 0x8D, 0x2C, 0x1B, 0x00}};

namespace {

// Copies by length, so embedded NULs survive; a null result means allocation failed.
BSTR MakeBstr(const std::u16string& text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// A null BSTR is read as the empty string.
std::u16string FromBstr(BSTR text) {
  return text != nullptr ? std::u16string(text, SysStringLen(text))
                         : std::u16string();
}

}  // namespace

// `typeInfo` must be non-null; the reference taken here is dropped in the destructor.
CalcObject::CalcObject(ITypeInfo* typeInfo) : typeInfo_(typeInfo) {
  typeInfo_->AddRef();
}

CalcObject::~CalcObject() { typeInfo_->Release(); }

HRESULT CalcObject::QueryInterface(REFIID iid, void** out) {
  *out = nullptr;
  // All three interfaces are answered with the one ICalc pointer, whose vtable begins with
  // IUnknown and IDispatch.
  if (iid != IID_IUnknown && iid != IID_IDispatch && iid != IID_ICalc)
    return E_NOINTERFACE;
  AddRef();
  *out = static_cast<ICalc*>(this);
  return S_OK;
}

ULONG CalcObject::AddRef() { return ++refs_; }

// refs_ starts at 1 for the creator; the private destructor means only this Release destroys the
// object.
ULONG CalcObject::Release() {
  const ULONG count = --refs_;
  if (count == 0) delete this;
  return count;
}

HRESULT CalcObject::GetTypeInfoCount(UINT* count) {
  *count = 1;
  return S_OK;
}

// There is only one type information, so index and locale are ignored.
HRESULT CalcObject::GetTypeInfo(UINT index, LCID locale, ITypeInfo** out) {
  (void)index;
  (void)locale;
  typeInfo_->AddRef();
  *out = typeInfo_;
  return S_OK;
}

HRESULT CalcObject::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count,
                                  LCID locale, DISPID* ids) {
  (void)iid;
  (void)locale;
  return typeInfo_->GetIDsOfNames(names, count, ids);
}

HRESULT CalcObject::Invoke(DISPID member, REFIID iid, LCID locale, WORD flags,
                           DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, UINT* argumentError) {
  (void)iid;
  (void)locale;
  // ITypeInfo::Invoke unpacks the DISPPARAMS and calls the matching vtable slot of the ICalc
  // pointer, so the slot order of ICalc must match the type information.
  return typeInfo_->Invoke(static_cast<ICalc*>(this), member, flags, params,
                           result, exception, argumentError);
}

HRESULT CalcObject::Add(LONG a, LONG b, LONG* sum) {
  // Each ICalc method bumps `calls`, letting a test see whether a late-bound call reached the
  // object.
  ++calls;
  *sum = a + b;
  return S_OK;
}

HRESULT CalcObject::Scale(DOUBLE value, SHORT factor, DOUBLE* result) {
  ++calls;
  *result = value * factor;
  return S_OK;
}

HRESULT CalcObject::Join(BSTR left, BSTR right, BSTR* joined) {
  ++calls;
  *joined = MakeBstr(FromBstr(left) + FromBstr(right));
  // A null joined string is reported as out of memory.
  return *joined != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CalcObject::Negate(VARIANT_BOOL flag, VARIANT_BOOL* result) {
  ++calls;
  *result = flag != VARIANT_FALSE ? VARIANT_FALSE : VARIANT_TRUE;
  return S_OK;
}

HRESULT CalcObject::get_Total(LONG* value) {
  ++calls;
  *value = total;
  return S_OK;
}

HRESULT CalcObject::put_Total(LONG value) {
  ++calls;
  total = value;
  return S_OK;
}

HRESULT CalcObject::get_Name(BSTR* value) {
  ++calls;
  *value = MakeBstr(name);
  return *value != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CalcObject::put_Name(BSTR value) {
  ++calls;
  name = FromBstr(value);
  return S_OK;
}

HRESULT CalcObject::Fail(LONG code) {
  ++calls;
  // The error information is left on the calling thread, which holds it after the Release below,
  // and the caller's code is returned as the HRESULT.
  auto* info = new TestErrorInfo(u"Calc", u"failed on purpose");
  (void)SetErrorInfo(0, info);  // always S_OK for reserved 0
  info->Release();
  return static_cast<HRESULT>(code);
}

HRESULT CalcObject::Swap(LONG* a, LONG* b) {
  ++calls;
  // Both arguments are in-out pointers, so a caller sees the swapped values.
  const LONG t = *a;
  *a = *b;
  *b = t;
  return S_OK;
}

HRESULT CalcObject::Mix(BYTE b, FLOAT f, LONGLONG big, DOUBLE d, LONG l,
                        DOUBLE* r) {
  ++calls;
  *r = b + static_cast<DOUBLE>(f) + static_cast<DOUBLE>(big) + d + l;
  return S_OK;
}

HRESULT CalcObject::Describe(VARIANT value, BSTR* text) {
  ++calls;
  VARIANT asText;
  VariantInit(&asText);
  // On a failed conversion the result is returned and `text` is not written.
  HRESULT hr = VariantChangeType(&asText, &value, 0, VT_BSTR);
  if (FAILED(hr)) return hr;
  // The text is "vt:value", e.g. an I4 holding 42 gives "3:42".
  const std::string vt = std::to_string(value.vt);
  *text = MakeBstr(std::u16string(vt.begin(), vt.end()) + u":" +
                   FromBstr(asText.bstrVal));
  (void)VariantClear(&asText);
  return S_OK;
}

HRESULT CalcObject::Reset() {
  ++calls;
  total = 0;
  name.clear();
  return S_OK;
}

// value + width, plus 1000 when `extra` was given.
HRESULT CalcObject::Pad(LONG value, LONG width, VARIANT extra, LONG* padded) {
  ++calls;
  // An omitted optional argument arrives as VT_ERROR with DISP_E_PARAMNOTFOUND; Pad(2, 3) gives 5,
  // and Pad(2, 3, x) gives 1005.
  const bool missing =
      extra.vt == VT_ERROR && extra.scode == DISP_E_PARAMNOTFOUND;
  *padded = value + width + (missing ? 0 : 1000);
  return S_OK;
}

// Raised in the constructor and lowered in the destructor, so 0 means every reference was
// released.
int TestErrorInfo::live = 0;

TestErrorInfo::TestErrorInfo(std::u16string source, std::u16string description)
    : source_(std::move(source)), description_(std::move(description)) {
  ++live;
}

HRESULT TestErrorInfo::QueryInterface(REFIID iid, void** out) {
  *out = nullptr;
  if (iid != IID_IUnknown && iid != IID_IErrorInfo) return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IErrorInfo*>(this);
  return S_OK;
}

ULONG TestErrorInfo::AddRef() { return ++refs_; }

ULONG TestErrorInfo::Release() {
  const ULONG count = --refs_;
  if (count == 0) delete this;
  return count;
}

HRESULT TestErrorInfo::GetGUID(GUID* guid) {
  *guid = IID_ICalc;
  return S_OK;
}

HRESULT TestErrorInfo::GetSource(BSTR* source) {
  *source = MakeBstr(source_);
  return S_OK;
}

HRESULT TestErrorInfo::GetDescription(BSTR* description) {
  *description = MakeBstr(description_);
  return S_OK;
}

HRESULT TestErrorInfo::GetHelpFile(BSTR* helpFile) {
  *helpFile = nullptr;
  return S_OK;
}

HRESULT TestErrorInfo::GetHelpContext(DWORD* helpContext) {
  *helpContext = 42;
  return S_OK;
}

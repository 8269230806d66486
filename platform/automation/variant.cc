// VARIANTs: initialisation, clearing, deep copies, and the conversions among
// the scalar types, booleans and text that late binding needs.

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/automation.h"
#include "platform/automation/number_text.h"
#include "platform/kernel/boundary.h"

namespace zeprtl::automation {
namespace {

// A source value brought to one of four shapes before it is written out.
struct Scalar {
  // Only the member matching `kind` is meaningful. The default kind is kSigned, so ReadScalar's
  // signed cases set just `s` and rely on receiving a freshly made Scalar, as Convert provides.
  enum Kind { kSigned, kUnsigned, kReal, kText } kind = kSigned;
  int64_t s = 0;
  uint64_t u = 0;
  double r = 0;
  const OLECHAR* text = nullptr;  // borrowed from the source
};

// The width in bits and signedness of an integer VARTYPE; false for others.
bool IntegerShape(VARTYPE vt, int* bits, bool* isSigned) {
  // VT_INT and VT_UINT are treated as 32-bit here. Convert calls ToInteger only after this
  // returned true, which is why ToInteger ignores its result.
  switch (vt) {
    case VT_I1:
      *bits = 8;
      *isSigned = true;
      return true;
    case VT_UI1:
      *bits = 8;
      *isSigned = false;
      return true;
    case VT_I2:
      *bits = 16;
      *isSigned = true;
      return true;
    case VT_UI2:
      *bits = 16;
      *isSigned = false;
      return true;
    case VT_I4:
    case VT_INT:
      *bits = 32;
      *isSigned = true;
      return true;
    case VT_UI4:
    case VT_UINT:
      *bits = 32;
      *isSigned = false;
      return true;
    case VT_I8:
      *bits = 64;
      *isSigned = true;
      return true;
    case VT_UI8:
      *bits = 64;
      *isSigned = false;
      return true;
    default:
      return false;
  }
}

// Reads a scalar from `v` (not by reference). False for types that are no
// scalar.
bool ReadScalar(const VARIANT& v, Scalar* out) {
  // VT_EMPTY reads as signed zero, and a null BSTR reads as empty text. VT_CY, VT_DATE, VT_NULL,
  // VT_ERROR and interfaces return false, which Convert turns into DISP_E_TYPEMISMATCH.
  switch (v.vt) {
    case VT_EMPTY:
      out->kind = Scalar::kSigned;
      out->s = 0;
      return true;
    case VT_I1:
      out->s = v.cVal;
      return true;
    case VT_I2:
      out->s = v.iVal;
      return true;
    case VT_I4:
      out->s = v.lVal;
      return true;
    case VT_INT:
      out->s = v.intVal;
      return true;
    case VT_I8:
      out->s = v.llVal;
      return true;
    case VT_BOOL:
      // Every non-zero boolean reads as -1. So True converted to any unsigned type fails with
      // DISP_E_OVERFLOW, and without VARIANT_ALPHABOOL it becomes the text "-1".
      out->s = v.boolVal != 0 ? -1 : 0;
      return true;
    case VT_UI1:
      out->kind = Scalar::kUnsigned;
      out->u = v.bVal;
      return true;
    case VT_UI2:
      out->kind = Scalar::kUnsigned;
      out->u = v.uiVal;
      return true;
    case VT_UI4:
      out->kind = Scalar::kUnsigned;
      out->u = v.ulVal;
      return true;
    case VT_UINT:
      out->kind = Scalar::kUnsigned;
      out->u = v.uintVal;
      return true;
    case VT_UI8:
      out->kind = Scalar::kUnsigned;
      out->u = v.ullVal;
      return true;
    case VT_R4:
      out->kind = Scalar::kReal;
      out->r = v.fltVal;
      return true;
    case VT_R8:
      out->kind = Scalar::kReal;
      out->r = v.dblVal;
      return true;
    case VT_BSTR: {
      // The text is borrowed from the source variant, so that variant must stay alive until the
      // conversion has written its result.
      static const OLECHAR kEmpty[] = {0};
      out->kind = Scalar::kText;
      out->text = v.bstrVal != nullptr ? v.bstrVal : kEmpty;
      return true;
    }
    default:
      return false;
  }
}

// Stores `value` into the integer member of `out` selected by `vt`.
void StoreInteger(VARTYPE vt, int64_t value, VARIANT* out) {
  // llVal is zeroed first so that narrower members leave no stale upper bytes. Callers have
  // already checked the range, so the casts below only narrow.
  out->vt = vt;
  out->llVal = 0;
  switch (vt) {
    case VT_I1:
      out->cVal = static_cast<CHAR>(value);
      break;
    case VT_UI1:
      out->bVal = static_cast<BYTE>(value);
      break;
    case VT_I2:
      out->iVal = static_cast<SHORT>(value);
      break;
    case VT_UI2:
      out->uiVal = static_cast<USHORT>(value);
      break;
    case VT_I4:
      out->lVal = static_cast<LONG>(value);
      break;
    case VT_INT:
      out->intVal = static_cast<INT>(value);
      break;
    case VT_UI4:
      out->ulVal = static_cast<ULONG>(value);
      break;
    case VT_UINT:
      out->uintVal = static_cast<UINT>(value);
      break;
    // VT_UI8 goes through the signed member unchanged bit for bit. For example, UINT64_MAX arrives
    // as -1 and is read back as UINT64_MAX.
    default:
      out->llVal = value;
      break;  // VT_I8, VT_UI8: same bits
  }
}

// The checks are chosen by the kind of the source. Text is parsed to the target's width and
// signedness. Reals must lie in [lo, hi) after rounding. Unsigned and signed sources are checked
// against the target's maximum and minimum.
HRESULT ToInteger(const Scalar& in, VARTYPE vt, VARIANT* out) {
  int bits = 0;
  bool isSigned = false;
  IntegerShape(vt, &bits, &isSigned);
  int64_t value = 0;
  if (in.kind == Scalar::kText) {
    HRESULT hr = ParseIntegerText(in.text, bits, isSigned, &value);
    if (FAILED(hr)) return hr;
    StoreInteger(vt, value, out);
    return S_OK;
  }
  // For VT_UI1 this gives lo 0 and hi 256, so a rounded 256 overflows and 255 fits. For VT_I8, hi
  // is exactly 2^63, which excludes the value a signed 64-bit integer cannot hold.
  const double lo = isSigned ? -std::ldexp(1.0, bits - 1) : 0.0;
  const double hi =
      isSigned ? std::ldexp(1.0, bits - 1) : std::ldexp(1.0, bits);
  if (in.kind == Scalar::kReal) {
    const double rounded = RoundHalfEven(in.r);
    if (std::isnan(rounded) || rounded < lo || rounded >= hi) {
      return DISP_E_OVERFLOW;
    }
    // An unsigned 64-bit target may hold values of 2^63 and above. A direct cast to int64_t cannot
    // represent these, so the value is converted through uint64_t and kept as the same bits.
    value = isSigned ? static_cast<int64_t>(rounded)
                     : static_cast<int64_t>(static_cast<uint64_t>(rounded));
    StoreInteger(vt, value, out);
    return S_OK;
  }
  if (in.kind == Scalar::kUnsigned) {
    // The 64-bit case is separated because shifting by 64 is undefined. For VT_I2 the limit is
    // 32767, so an unsigned 40000 overflows.
    const uint64_t max =
        isSigned ? (uint64_t{1} << (bits - 1)) - 1
                 : (bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1);
    if (in.u > max) return DISP_E_OVERFLOW;
    StoreInteger(vt, static_cast<int64_t>(in.u), out);
    return S_OK;
  }
  // A signed source.
  if (isSigned) {
    // The minimum is derived as -max - 1. For 32 bits the range is -2147483648 to 2147483647.
    const int64_t max = bits == 64 ? INT64_MAX : (int64_t{1} << (bits - 1)) - 1;
    if (in.s > max || in.s < -max - 1) return DISP_E_OVERFLOW;
  } else {
    // A signed source going to an unsigned target: negatives overflow first. Then any bit above
    // the width overflows; for example, 256 >> 8 is 1 for VT_UI1. The bits < 64 guard avoids an
    // undefined shift.
    if (in.s < 0) return DISP_E_OVERFLOW;
    if (bits < 64 && static_cast<uint64_t>(in.s) >> bits != 0) {
      return DISP_E_OVERFLOW;
    }
  }
  StoreInteger(vt, in.s, out);
  return S_OK;
}

// Integer sources are converted to double, so unsigned values above 2^53 can lose low digits.
HRESULT ToReal(const Scalar& in, VARTYPE vt, VARIANT* out) {
  double value = 0;
  switch (in.kind) {
    case Scalar::kSigned:
      value = static_cast<double>(in.s);
      break;
    case Scalar::kUnsigned:
      value = static_cast<double>(in.u);
      break;
    case Scalar::kReal:
      value = in.r;
      break;
    case Scalar::kText: {
      HRESULT hr = ParseRealText(in.text, &value);
      if (FAILED(hr)) return hr;
      break;
    }
  }
  out->llVal = 0;
  out->vt = vt;
  if (vt == VT_R8) {
    out->dblVal = value;
    return S_OK;
  }
  // Only finite values beyond FLT_MAX fail. Infinities and NaN pass through to the float. For
  // example, 1e39 overflows while 3.4e38 fits.
  if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
    return DISP_E_OVERFLOW;
  out->fltVal = static_cast<FLOAT>(value);
  return S_OK;
}

// Compares UTF-16 text with an ASCII word without regard to case.
bool EqualsWord(const OLECHAR* text, const char* word) {
  // Only ASCII a–z are folded to upper case. The whole text must match: a shorter text stops at
  // its terminator, which differs from any word character, and a longer one fails the final check.
  for (; *word != 0; ++text, ++word) {
    OLECHAR c = *text;
    if (c >= u'a' && c <= u'z') c = static_cast<OLECHAR>(c - u'a' + u'A');
    char w = *word;
    if (w >= 'a' && w <= 'z') w = static_cast<char>(w - 'a' + 'A');
    if (c != static_cast<OLECHAR>(w)) return false;
  }
  return *text == 0;
}

// A NaN real reads as true, because NaN compares unequal to zero.
HRESULT ToBool(const Scalar& in, VARIANT* out) {
  bool value = false;
  switch (in.kind) {
    case Scalar::kSigned:
      value = in.s != 0;
      break;
    case Scalar::kUnsigned:
      value = in.u != 0;
      break;
    case Scalar::kReal:
      value = in.r != 0;
      break;
    case Scalar::kText: {
      const OLECHAR* p = in.text;
      while (*p == u' ' || *p == u'\t') ++p;
      // Leading spaces and tabs are skipped only for the word match. Text that is not one of these
      // words, including a word followed by trailing blanks, is parsed as a number from the
      // original text, and any non-zero number gives true.
      if (EqualsWord(p, "true") || EqualsWord(p, "#true#")) {
        value = true;
      } else if (EqualsWord(p, "false") || EqualsWord(p, "#false#")) {
        value = false;
      } else {
        double number = 0;
        HRESULT hr = ParseRealText(in.text, &number);
        if (FAILED(hr)) return hr;
        value = number != 0;
      }
      break;
    }
  }
  out->llVal = 0;
  out->vt = VT_BOOL;
  out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT ToText(const VARIANT& source, const Scalar& in, USHORT flags,
               VARIANT* out) {
  char buffer[64];
  // VARIANT_ALPHABOOL is honoured only when the source itself is VT_BOOL. VT_EMPTY becomes an
  // empty BSTR rather than "0".
  if (source.vt == VT_BOOL && (flags & VARIANT_ALPHABOOL) != 0) {
    std::snprintf(buffer, sizeof(buffer), "%s",
                  source.boolVal != 0 ? "True" : "False");
  } else if (source.vt == VT_EMPTY) {
    buffer[0] = '\0';
  } else {
    switch (in.kind) {
      case Scalar::kSigned:
        std::snprintf(buffer, sizeof(buffer), "%lld",
                      static_cast<long long>(in.s));
        break;
      case Scalar::kUnsigned:
        std::snprintf(buffer, sizeof(buffer), "%llu",
                      static_cast<unsigned long long>(in.u));
        break;
      case Scalar::kReal: {
        // Fifteen significant digits (seven for VT_R4) with a '.' and an
        // upper-case exponent, as the system's conversions write them,
        // whatever the C locale of the process.
        const std::to_chars_result r = std::to_chars(
            buffer, buffer + sizeof(buffer) - 1, in.r,
            std::chars_format::general, source.vt == VT_R4 ? 7 : 15);
        *r.ptr = '\0';
        // to_chars writes a lower-case exponent, which is raised here; for example, 1e+20 becomes
        // "1E+20". The terminator written earlier stays within the buffer because to_chars was
        // given one byte less than its size.
        for (char* c = buffer; c != r.ptr; ++c) {
          if (*c == 'e') *c = 'E';
        }
        break;
      }
      case Scalar::kText:
        break;  // handled by the caller as a copy
    }
  }
  // The buffer holds only ASCII, so each byte widens to one UTF-16 unit, and fewer than 64 units
  // are ever written.
  OLECHAR wide[64];
  size_t n = 0;
  for (; buffer[n] != '\0'; ++n) wide[n] = static_cast<OLECHAR>(buffer[n]);
  BSTR text = SysAllocStringLen(wide, static_cast<UINT>(n));
  if (text == nullptr) return E_OUTOFMEMORY;
  out->llVal = 0;
  out->vt = VT_BSTR;
  out->bstrVal = text;
  return S_OK;
}

// The value `source` refers to, as a variant that does not own it.
bool Dereference(const VARIANT& source, VARIANT* out) {
  // The referenced value is copied into `out` without new ownership: BSTRs and interface pointers
  // are borrowed, not duplicated or AddRef'd. Types are grouped by storage size, so VT_I1 and
  // VT_UI1 share the byte read.
  VariantInit(out);
  const VARTYPE base = static_cast<VARTYPE>(source.vt & ~VT_BYREF);
  if (source.byref == nullptr || (base & (VT_ARRAY | VT_RESERVED)) != 0) {
    return false;
  }
  out->vt = base;
  switch (base) {
    case VT_I1:
    case VT_UI1:
      out->bVal = *static_cast<BYTE*>(source.byref);
      return true;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      out->uiVal = *static_cast<USHORT*>(source.byref);
      return true;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      out->ulVal = *static_cast<ULONG*>(source.byref);
      return true;
    case VT_R4:
      out->fltVal = *static_cast<FLOAT*>(source.byref);
      return true;
    case VT_I8:
    case VT_UI8:
    case VT_CY:
      out->ullVal = *static_cast<ULONGLONG*>(source.byref);
      return true;
    case VT_R8:
    case VT_DATE:
      out->dblVal = *static_cast<DOUBLE*>(source.byref);
      return true;
    case VT_BSTR:
      out->bstrVal = *static_cast<BSTR*>(source.byref);
      return true;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      out->punkVal = *static_cast<IUnknown**>(source.byref);
      return true;
    case VT_VARIANT: {
      const VARIANT* inner = static_cast<const VARIANT*>(source.byref);
      // Only one level of reference is followed; a VARIANT that itself holds a reference is
      // rejected.
      if ((inner->vt & VT_BYREF) != 0) return false;
      *out = *inner;
      return true;
    }
    default:
      return false;
  }
}

// Converts the non-reference `source` into `result` (which owns nothing yet).
HRESULT Convert(const VARIANT& source, USHORT flags, VARTYPE vt,
                VARIANT* result) {
  // A same-type request is a deep copy, so the result owns its own string or reference; this
  // includes VT_NULL to VT_NULL. Otherwise VT_NULL and VT_ERROR fail on either side, and an empty
  // target always succeeds.
  if (source.vt == vt) return VariantCopy(result, &source);
  if (source.vt == VT_NULL || vt == VT_NULL || vt == VT_ERROR ||
      source.vt == VT_ERROR) {
    return DISP_E_TYPEMISMATCH;
  }
  if (vt == VT_EMPTY) {
    VariantInit(result);
    return S_OK;
  }
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    if (source.vt != VT_UNKNOWN && source.vt != VT_DISPATCH) {
      return DISP_E_TYPEMISMATCH;
    }
    if (source.punkVal == nullptr) {
      result->vt = vt;
      result->punkVal = nullptr;
      return S_OK;
    }
    void* object = nullptr;
    const IID& iid = vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch;
    // QueryInterface hands out a new reference, which the result then owns. A null source pointer
    // is kept as null.
    if (FAILED(source.punkVal->QueryInterface(iid, &object))) {
      return DISP_E_TYPEMISMATCH;
    }
    result->vt = vt;
    result->punkVal = static_cast<IUnknown*>(object);
    return S_OK;
  }
  Scalar in;
  if (!ReadScalar(source, &in)) return DISP_E_TYPEMISMATCH;
  int bits = 0;
  bool isSigned = false;
  // Integer targets are tried first. After them, only VT_R4, VT_R8, VT_BOOL and VT_BSTR are
  // reachable, so targets such as VT_CY and VT_DATE fail with DISP_E_TYPEMISMATCH.
  if (IntegerShape(vt, &bits, &isSigned)) return ToInteger(in, vt, result);
  switch (vt) {
    case VT_R4:
    case VT_R8:
      return ToReal(in, vt, result);
    case VT_BOOL:
      return ToBool(in, result);
    case VT_BSTR:
      return ToText(source, in, flags, result);
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

}  // namespace
}  // namespace zeprtl::automation

extern "C" {

ZEPRTL_PLATFORM_API void STDAPICALLTYPE VariantInit(VARIANTARG* variant) {
  std::memset(variant, 0, sizeof(*variant));
  variant->vt = VT_EMPTY;
}

// A by-reference variant owns nothing, so it is only reset. An unknown type returns
// DISP_E_BADVARTYPE and leaves the variant untouched.
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE VariantClear(VARIANTARG* variant) {
  if (variant == nullptr) return E_INVALIDARG;
  if ((variant->vt & VT_BYREF) == 0) {
    switch (variant->vt) {
      case VT_BSTR:
        SysFreeString(variant->bstrVal);
        break;
      case VT_UNKNOWN:
      case VT_DISPATCH:
        if (variant->punkVal != nullptr) variant->punkVal->Release();
        break;
      case VT_EMPTY:
      case VT_NULL:
      case VT_I1:
      case VT_UI1:
      case VT_I2:
      case VT_UI2:
      case VT_I4:
      case VT_UI4:
      case VT_I8:
      case VT_UI8:
      case VT_INT:
      case VT_UINT:
      case VT_R4:
      case VT_R8:
      case VT_BOOL:
      case VT_ERROR:
      case VT_CY:
      case VT_DATE:
        break;
      default:
        return DISP_E_BADVARTYPE;
    }
  }
  VariantInit(variant);
  return S_OK;
}

// The copy is prepared before the destination is cleared, so a failed string allocation leaves the
// destination unchanged. Only BSTRs and interfaces are duplicated; other types, including
// references, are copied bit for bit.
ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE
VariantCopy(VARIANTARG* destination, const VARIANTARG* source) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  if (destination == source) return S_OK;
  VARIANT copy = *source;
  if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
    copy.bstrVal =
        SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
    if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
  } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) &&
             source->punkVal != nullptr) {
    source->punkVal->AddRef();
  }
  HRESULT hr = VariantClear(destination);
  if (FAILED(hr)) {
    // Clearing the destination failed, so the copy's fresh string or added reference is released
    // to avoid leaking it.
    VariantClear(&copy);
    return hr;
  }
  *destination = copy;
  return S_OK;
}

ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE
VariantChangeTypeEx(VARIANTARG* destination, const VARIANTARG* source,
                    LCID locale, USHORT flags, VARTYPE type) {
  (void)locale;  // text conversions use the invariant conventions
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  VARIANT value;
  // The value is only read here, so the caller keeps ownership of whatever the source holds.
  if ((source->vt & VT_BYREF) != 0) {
    if (!zeprtl::automation::Dereference(*source, &value)) {
      return DISP_E_TYPEMISMATCH;
    }
  } else {
    value = *source;  // borrowed: owns nothing here
  }
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = zeprtl::kernel::CatchOutOfMemory(E_OUTOFMEMORY, [&] {
    return zeprtl::automation::Convert(value, flags, type, &result);
  });
  if (FAILED(hr)) return hr;
  // The destination is cleared only after the result exists. This lets the destination be the
  // source itself: borrowed text has already been parsed or copied before the source's string is
  // freed.
  hr = VariantClear(destination);
  if (FAILED(hr)) {
    (void)VariantClear(&result);  // the conversion is abandoned as a whole
    return hr;
  }
  *destination = result;
  return S_OK;
}

ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE
VariantChangeType(VARIANTARG* destination, const VARIANTARG* source,
                  USHORT flags, VARTYPE type) {
  // The locale passed here is ignored by VariantChangeTypeEx.
  return VariantChangeTypeEx(destination, source, 0, flags, type);
}

}  // extern "C"

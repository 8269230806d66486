// Fuzz target of the conversions from text: VarI4FromStr and
// VariantChangeType of a BSTR. Each input byte is one UTF-16 unit of the
// text (the text ends at its first NUL).
//
// What is checked:
//   - VarI4FromStr agrees with a reference reader of the documented forms
//     (blanks around, a sign, decimal digits with a fraction rounded half to
//     even, "&H" and "&O" digits as a 32-bit pattern), result and value;
//   - VariantChangeType to VT_I4 gives what VarI4FromStr gives;
//   - a conversion to any other type either fails, leaving the destination
//     as it was, or gives a value of that type; a whole number's text
//     converts back to the same value;
//   - a number that VT_I4 accepts is accepted as VT_I8 and VT_R8 with the
//     same value, when written in decimal.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace {

void Fail(const char* what, const std::u16string& text) {
  std::string shown;
  for (char16_t unit : text) shown.push_back(static_cast<char>(unit));
  fprintf(stderr, "variant_text_fuzz: %s for \"%s\"\n", what, shown.c_str());
  abort();
}

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' ||
         c == u'\f';
}

int DigitValue(char16_t c, int base) {
  int value = -1;
  if (c >= u'0' && c <= u'9') value = c - u'0';
  if (c >= u'a' && c <= u'f') value = c - u'a' + 10;
  if (c >= u'A' && c <= u'F') value = c - u'A' + 10;
  return value < base ? value : -1;
}

// "&H" or "&O" digits: their value as a 32-bit pattern.
HRESULT ReferencePattern(const std::u16string& digits, int base, LONG* out) {
  if (digits.empty()) return DISP_E_TYPEMISMATCH;
  uint64_t value = 0;
  for (char16_t c : digits) {
    const int digit = DigitValue(c, base);
    if (digit < 0) return DISP_E_TYPEMISMATCH;
    value = value * base + digit;
    if (value > 0xFFFFFFFFu) value = 0x100000000u;  // stays beyond the range
  }
  if (value > 0xFFFFFFFFu) return DISP_E_OVERFLOW;
  *out = static_cast<LONG>(static_cast<uint32_t>(value));
  return S_OK;
}

// A sign, digits, an optional "." and fraction digits; at least one digit.
HRESULT ReferenceDecimal(const std::u16string& text, LONG* out) {
  size_t at = 0;
  const bool negative = at < text.size() && text[at] == u'-';
  if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) ++at;
  uint64_t whole = 0;
  size_t digits = 0;
  for (; at < text.size() && DigitValue(text[at], 10) >= 0; ++at, ++digits) {
    whole = whole * 10 + DigitValue(text[at], 10);
    if (whole > 0x100000000u) whole = 0x100000001u;  // stays beyond the range
  }
  int firstFraction = -1;  // the first fraction digit, -1 when none
  bool restNonZero = false;
  if (at < text.size() && text[at] == u'.') {
    for (++at; at < text.size() && DigitValue(text[at], 10) >= 0; ++at) {
      const int digit = DigitValue(text[at], 10);
      if (firstFraction < 0) {
        firstFraction = digit;
      } else if (digit != 0) {
        restNonZero = true;
      }
      ++digits;
    }
  }
  if (digits == 0 || at != text.size()) return DISP_E_TYPEMISMATCH;
  const bool up = firstFraction > 5 || (firstFraction == 5 && restNonZero) ||
                  (firstFraction == 5 && (whole & 1) != 0);
  if (up) ++whole;
  if (whole > (negative ? 0x80000000u : 0x7FFFFFFFu)) return DISP_E_OVERFLOW;
  *out = negative ? static_cast<LONG>(-static_cast<int64_t>(whole))
                  : static_cast<LONG>(whole);
  return S_OK;
}

HRESULT ReferenceI4(const std::u16string& text, LONG* out) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  const std::u16string body = text.substr(begin, end - begin);
  if (body.size() >= 2 && body[0] == u'&') {
    if (body[1] == u'H' || body[1] == u'h') {
      return ReferencePattern(body.substr(2), 16, out);
    }
    if (body[1] == u'O' || body[1] == u'o') {
      return ReferencePattern(body.substr(2), 8, out);
    }
  }
  return ReferenceDecimal(body, out);
}

bool IsDecimal(const std::u16string& text) {
  return text.find(u'&') == std::u16string::npos;
}

// The value of a converted variant, for comparison, as 64 bits or a double.
bool SameValue(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_R4:
      return a.fltVal == b.fltVal;
    case VT_R8:
      return a.dblVal == b.dblVal;
    case VT_I8:
    case VT_UI8:
      return a.llVal == b.llVal;
    case VT_I1:
    case VT_UI1:
      return a.bVal == b.bVal;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return a.iVal == b.iVal;
    default:
      return a.lVal == b.lVal;
  }
}

// Converts `text` to `type`; on S_OK, a whole number written as text
// (through VT_BSTR) must convert back to the same value. Floating-point text
// is written with fewer digits than a round trip needs, as Windows writes it.
void CheckType(const std::u16string& text, VARTYPE type) {
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocString(text.c_str());
  if (source.bstrVal == nullptr) Fail("no BSTR", text);
  VARIANT converted;
  VariantInit(&converted);
  converted.vt = VT_I2;
  converted.iVal = 0x5A5A;
  const HRESULT result = VariantChangeType(&converted, &source, 0, type);
  if (FAILED(result)) {
    if (result != DISP_E_TYPEMISMATCH && result != DISP_E_OVERFLOW) {
      Fail("unlisted VariantChangeType result", text);
    }
    if (converted.vt != VT_I2 || converted.iVal != 0x5A5A) {
      Fail("a failed conversion changed its destination", text);
    }
  } else {
    if (converted.vt != type) Fail("converted to another type", text);
    if (type == VT_R4 || type == VT_R8) {
      VariantClear(&source);
      return;
    }
    VARIANT written;
    VariantInit(&written);
    if (FAILED(VariantChangeType(&written, &converted, 0, VT_BSTR))) {
      Fail("a converted value cannot be written", text);
    }
    VARIANT again;
    VariantInit(&again);
    if (FAILED(VariantChangeType(&again, &written, 0, type)) ||
        !SameValue(converted, again)) {
      Fail("a written value does not read back", text);
    }
    VariantClear(&written);
  }
  VariantClear(&source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i < size && data[i] != 0; ++i) text.push_back(data[i]);

  LONG value = 0x13572468;
  const HRESULT result = VarI4FromStr(text.c_str(), 0, 0, &value);
  LONG expected = 0;
  const HRESULT reference = ReferenceI4(text, &expected);
  if (result != reference) Fail("VarI4FromStr result differs", text);
  if (SUCCEEDED(result) && value != expected) {
    Fail("VarI4FromStr value differs", text);
  }
  if (FAILED(result) && value != 0x13572468) {
    Fail("a failed VarI4FromStr wrote its result", text);
  }

  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocString(text.c_str());
  VARIANT i4;
  VariantInit(&i4);
  if (VariantChangeType(&i4, &source, 0, VT_I4) != result ||
      (SUCCEEDED(result) && i4.lVal != value)) {
    Fail("VariantChangeType to VT_I4 differs from VarI4FromStr", text);
  }
  if (SUCCEEDED(result) && IsDecimal(text)) {
    VARIANT wide, real;
    VariantInit(&wide);
    VariantInit(&real);
    if (VariantChangeType(&wide, &source, 0, VT_I8) != S_OK ||
        wide.llVal != value) {
      Fail("VT_I8 differs from VT_I4", text);
    }
    // A double rounds a long fraction before the integer rounding does, so
    // only a whole number is compared.
    if (text.find(u'.') == std::u16string::npos &&
        (VariantChangeType(&real, &source, 0, VT_R8) != S_OK ||
         real.dblVal != value)) {
      Fail("VT_R8 differs from VT_I4", text);
    }
  }
  VariantClear(&source);

  static const VARTYPE kTypes[] = {VT_I1,  VT_UI1, VT_I2,   VT_UI2,  VT_I4,
                                   VT_UI4, VT_I8,  VT_UI8,  VT_INT,  VT_UINT,
                                   VT_R4,  VT_R8,  VT_BOOL, VT_ERROR};
  for (VARTYPE type : kTypes) CheckType(text, type);
  return 0;
}

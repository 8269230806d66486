// Parsing numbers from UTF-16 text for the automation conversions, and
// VarI4FromStr on top of it.

#include "platform/automation/number_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace zeprtl::automation {
namespace {

bool IsBlank(OLECHAR c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' ||
         c == u'\f';
}

bool IsDigit(OLECHAR c) { return c >= u'0' && c <= u'9'; }

// The value of `c` as a digit of `radix`, or -1.
int DigitValue(OLECHAR c, int radix) {
  int value = -1;
  if (c >= u'0' && c <= u'9') {
    value = c - u'0';
  } else if (c >= u'a' && c <= u'f') {
    value = c - u'a' + 10;
  } else if (c >= u'A' && c <= u'F') {
    value = c - u'A' + 10;
  }
  return value < radix ? value : -1;
}

// The number as read: its magnitude (saturated), sign, and whether it was
// written in hexadecimal or octal.
struct ScannedNumber {
  uint64_t magnitude = 0;
  bool negative = false;
  bool radixForm = false;
  bool tooLarge = false;
};

// Adds one digit to `n`, noting when the magnitude passes 64 bits.
void AppendDigit(ScannedNumber* n, int radix, int digit) {
  const uint64_t limit = (UINT64_MAX - static_cast<uint64_t>(digit)) /
                         static_cast<uint64_t>(radix);
  if (n->magnitude > limit) {
    n->tooLarge = true;
    return;
  }
  n->magnitude = n->magnitude * static_cast<uint64_t>(radix) +
                 static_cast<uint64_t>(digit);
}

// Reads "&H..." or "&O..." from `p`, which points after the '&'.
bool ScanRadix(const OLECHAR*& p, ScannedNumber* n) {
  int radix = 0;
  if (*p == u'H' || *p == u'h') radix = 16;
  if (*p == u'O' || *p == u'o') radix = 8;
  if (radix == 0) return false;
  ++p;
  if (DigitValue(*p, radix) < 0) return false;
  for (int d; (d = DigitValue(*p, radix)) >= 0; ++p) AppendDigit(n, radix, d);
  n->radixForm = true;
  return true;
}

// Reads decimal digits with an optional fraction, rounding the fraction half
// to even into the magnitude.
bool ScanDecimal(const OLECHAR*& p, ScannedNumber* n) {
  bool anyDigit = false;
  for (; IsDigit(*p); ++p) {
    AppendDigit(n, 10, *p - u'0');
    anyDigit = true;
  }
  if (*p != u'.') return anyDigit;
  ++p;
  if (!anyDigit && !IsDigit(*p)) return false;
  int first = -1;        // the first fraction digit
  bool restNonZero = false;
  for (; IsDigit(*p); ++p) {
    if (first < 0) {
      first = *p - u'0';
    } else if (*p != u'0') {
      restNonZero = true;
    }
  }
  const bool odd = (n->magnitude & 1) != 0;
  if (first > 5 || (first == 5 && (restNonZero || odd))) AppendDigit(n, 1, 1);
  return true;
}

// Reads the whole text; false when it is no number.
bool ScanNumber(const OLECHAR* p, ScannedNumber* n) {
  while (IsBlank(*p)) ++p;
  if (*p == u'&') {
    ++p;
    if (!ScanRadix(p, n)) return false;
  } else {
    if (*p == u'+' || *p == u'-') n->negative = (*p++ == u'-');
    if (!ScanDecimal(p, n)) return false;
  }
  while (IsBlank(*p)) ++p;
  return *p == 0;
}

}  // namespace

HRESULT ParseIntegerText(const OLECHAR* text, int bits, bool isSigned,
                         int64_t* out) {
  ScannedNumber n;
  if (text == nullptr || !ScanNumber(text, &n)) return DISP_E_TYPEMISMATCH;
  if (n.tooLarge) return DISP_E_OVERFLOW;
  const uint64_t widthMask = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
  if (n.radixForm) {
    if (n.magnitude > widthMask) return DISP_E_OVERFLOW;
    uint64_t pattern = n.magnitude;
    if (isSigned && bits < 64 && (pattern >> (bits - 1)) != 0) {
      pattern |= ~widthMask;  // sign-extend
    }
    *out = static_cast<int64_t>(pattern);
    return S_OK;
  }
  if (isSigned) {
    const uint64_t maxPositive = widthMask >> 1;
    if (n.negative) {
      if (n.magnitude > maxPositive + 1) return DISP_E_OVERFLOW;
      *out = n.magnitude == 0 ? 0 : -static_cast<int64_t>(n.magnitude - 1) - 1;
      return S_OK;
    }
    if (n.magnitude > maxPositive) return DISP_E_OVERFLOW;
    *out = static_cast<int64_t>(n.magnitude);
    return S_OK;
  }
  if (n.negative && n.magnitude != 0) return DISP_E_OVERFLOW;
  if (n.magnitude > widthMask) return DISP_E_OVERFLOW;
  *out = static_cast<int64_t>(n.magnitude);
  return S_OK;
}

HRESULT ParseRealText(const OLECHAR* text, double* out) {
  if (text == nullptr) return DISP_E_TYPEMISMATCH;
  int64_t whole = 0;
  const OLECHAR* p = text;
  while (IsBlank(*p)) ++p;
  if (*p == u'&') {
    HRESULT hr = ParseIntegerText(text, 64, true, &whole);
    if (FAILED(hr)) return hr;
    *out = static_cast<double>(whole);
    return S_OK;
  }
  // Decimal text is plain ASCII: copy it for strtod, which reads the "C"
  // conventions (a '.' as decimal point) in this process.
  std::string ascii;
  for (; *p != 0; ++p) {
    if (*p > 0x7F) return DISP_E_TYPEMISMATCH;
    ascii.push_back(static_cast<char>(*p));
  }
  while (!ascii.empty() && IsBlank(static_cast<OLECHAR>(ascii.back()))) {
    ascii.pop_back();
  }
  if (ascii.empty()) return DISP_E_TYPEMISMATCH;
  // strtod also reads hexadecimal floats, "inf" and "nan": only digits, a
  // sign, a point and an exponent are numbers here.
  for (char c : ascii) {
    if (!(IsDigit(static_cast<OLECHAR>(c)) || c == '+' || c == '-' ||
          c == '.' || c == 'e' || c == 'E')) {
      return DISP_E_TYPEMISMATCH;
    }
  }
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(ascii.c_str(), &end);
  if (end == ascii.c_str() || *end != '\0') return DISP_E_TYPEMISMATCH;
  if (errno == ERANGE && std::isinf(value)) return DISP_E_OVERFLOW;
  *out = value;
  return S_OK;
}

double RoundHalfEven(double value) { return std::nearbyint(value); }

}  // namespace zeprtl::automation

extern "C" ZEPRTL_PLATFORM_API HRESULT STDAPICALLTYPE
VarI4FromStr(const OLECHAR* text, LCID locale, ULONG flags, LONG* out) {
  (void)locale;  // digits, sign and point are the same in every locale here
  (void)flags;
  if (text == nullptr || out == nullptr) return E_INVALIDARG;
  int64_t value = 0;
  HRESULT hr = zeprtl::automation::ParseIntegerText(text, 32, true, &value);
  if (FAILED(hr)) return hr;
  *out = static_cast<LONG>(value);
  return S_OK;
}

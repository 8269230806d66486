// String functions of the ANSI code page: lengths, copies, comparison without
// regard to case, and wsprintfA.

#include <cstdarg>
#include <cstring>

#include "platform/kernel.h"
#include "platform/kernel/case_fold.h"

using zeprtl::kernel::FoldCaseUnit;

namespace {

// wsprintfA gets no buffer size, so a single call may write up to this many bytes into the
// caller's buffer, and the caller's buffer must hold them.
constexpr int kFormatLimit = 1024;  // wsprintfA's output, terminator included

// The UTF-16 unit of the character at `*text` (one byte, or a lead and a
// trail byte) in the ANSI code page, as MultiByteToWideChar converts it;
// `*text` moves past the character. REQUIRES: `**text` is not the terminator.
char16_t NextUnit(LPCSTR* text) {
  // The character is one byte, or a lead byte and its trail byte, so the count passed is 1 or 2
  // and a trail byte is never converted alone.
  LPCSTR next = CharNextA(*text);
  WCHAR unit = 0;
  (void)MultiByteToWideChar(CP_ACP, 0, *text, static_cast<int>(next - *text),
                            &unit, 1);  // one character gives one unit
  *text = next;
  return unit;
}

// Appends to a bounded output: everything beyond `limit - 1` bytes is dropped.
class BoundedOutput {
 public:
  // `limit` must be at least 1, because Finish writes the terminator at index length_, which is at
  // most limit - 1. For example, with limit 4, putting "abcdef" keeps "abc", and Finish returns 3.
  BoundedOutput(char* buffer, int limit) : buffer_(buffer), limit_(limit) {}
  void Put(char c) {
    if (length_ < limit_ - 1) buffer_[length_++] = c;
  }
  void Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
  void Append(const char* text, int count) {
    for (int i = 0; i < count; ++i) Put(text[i]);
  }
  int Finish() {
    buffer_[length_] = '\0';
    return length_;
  }

 private:
  char* buffer_;
  int limit_;
  int length_ = 0;
};

// A precision of -1 means that none was given; once a precision is set, the zero flag no longer
// pads.
struct FieldSpec {
  bool left = false;
  bool zero = false;
  bool alternate = false;
  int width = 0;
  int precision = -1;
};

// Writes `body` with a sign or prefix, padded to the field's width.
void PutField(BoundedOutput& out, const FieldSpec& spec, const char* prefix,
              const char* body, int bodyLength) {
  int prefixLength = static_cast<int>(std::strlen(prefix));
  int zeros = 0;
  if (spec.precision > bodyLength) zeros = spec.precision - bodyLength;
  int total = prefixLength + zeros + bodyLength;
  int padding = spec.width > total ? spec.width - total : 0;
  // Zero padding goes after the sign or prefix: for width 8 with "0", prefix "-" and body "42",
  // total is 3 and padding is 5, giving "-0000042". Without "0" the result is "     -42", and with
  // "-" it is "-42     ".
  if (!spec.left && !(spec.zero && spec.precision < 0))
    out.Repeat(' ', padding);
  out.Append(prefix, prefixLength);
  if (!spec.left && spec.zero && spec.precision < 0) out.Repeat('0', padding);
  out.Repeat('0', zeros);
  out.Append(body, bodyLength);
  if (spec.left) out.Repeat(' ', padding);
}

void PutNumber(BoundedOutput& out, const FieldSpec& spec, char conversion,
               va_list* arguments) {
  // 24 bytes is more than enough, since a 32-bit magnitude has at most 10 decimal or 8 hex digits.
  char digits[24];
  const char* prefix = "";
  uint32_t magnitude;
  if (conversion == 'd' || conversion == 'i') {
    int32_t value = va_arg(*arguments, int32_t);
    // Negating in unsigned arithmetic avoids overflow for the most negative value: 0u - 0x80000000
    // gives 0x80000000, which is 2147483648.
    magnitude = value < 0 ? 0u - static_cast<uint32_t>(value)
                          : static_cast<uint32_t>(value);
    if (value < 0) prefix = "-";
  } else {
    magnitude = va_arg(*arguments, uint32_t);
  }
  unsigned base = (conversion == 'x' || conversion == 'X') ? 16 : 10;
  const char* alphabet =
      conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  int length = 0;
  char reversed[24];
  // The do-while writes at least one digit, so zero prints as "0", even with precision 0.
  do {
    reversed[length++] = alphabet[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  for (int i = 0; i < length; ++i) digits[i] = reversed[length - 1 - i];
  // Only hex conversions take the "0x" prefix, and their base of 16 means no "-" sign is ever
  // replaced. A zero value still gets the prefix.
  if (spec.alternate && base == 16) prefix = conversion == 'X' ? "0X" : "0x";
  PutField(out, spec, prefix, digits, length);
}

}  // namespace

int WINAPI lstrlenA(LPCSTR text) {
  return text == nullptr ? 0 : static_cast<int>(std::strlen(text));
}

int WINAPI lstrlenW(LPCWSTR text) {
  if (text == nullptr) return 0;
  int length = 0;
  while (text[length] != 0) ++length;
  return length;
}

LPSTR WINAPI lstrcpyA(LPSTR destination, LPCSTR source) {
  if (destination == nullptr || source == nullptr) return nullptr;
  std::memmove(destination, source, std::strlen(source) + 1);
  return destination;
}

LPSTR WINAPI lstrcpynA(LPSTR destination, LPCSTR source, int size) {
  if (destination == nullptr || source == nullptr) return nullptr;
  if (size <= 0) return destination;
  int i = 0;
  for (; i < size - 1 && source[i] != '\0'; ++i) destination[i] = source[i];
  destination[i] = '\0';
  return destination;
}

LPWSTR WINAPI lstrcpynW(LPWSTR destination, LPCWSTR source, int size) {
  if (destination == nullptr || source == nullptr) return nullptr;
  if (size <= 0) return destination;
  int i = 0;
  for (; i < size - 1 && source[i] != 0; ++i) destination[i] = source[i];
  destination[i] = 0;
  return destination;
}

LPSTR WINAPI lstrcatA(LPSTR destination, LPCSTR source) {
  if (destination == nullptr || source == nullptr) return nullptr;
  std::strcat(destination, source);
  return destination;
}

// Compares character by character, allocating nothing: a comparison cannot
// fail for want of memory.
int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
  // A null string compares as the empty string.
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  while (*a != '\0' && *b != '\0') {
    const char16_t x = FoldCaseUnit(NextUnit(&a));
    const char16_t y = FoldCaseUnit(NextUnit(&b));
    if (x != y) return x < y ? -1 : 1;
  }
  // After the loop at least one string has ended, so the strings are equal only if both have
  // ended, and a prefix sorts first: "ab" against "abc" gives -1.
  if (*a == *b) return 0;
  return *a == '\0' ? -1 : 1;
}

int WINAPIV wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list arguments;
  va_start(arguments, format);
  BoundedOutput out(buffer, kFormatLimit);
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out.Put(*p);
      continue;
    }
    ++p;
    FieldSpec spec;
    for (;; ++p) {
      if (*p == '-')
        spec.left = true;
      else if (*p == '0')
        spec.zero = true;
      else if (*p == '#')
        spec.alternate = true;
      else
        break;
    }
    while (*p >= '0' && *p <= '9') spec.width = spec.width * 10 + (*p++ - '0');
    // A "." with no digits after it sets precision 0, so "%.s" prints no text.
    if (*p == '.') {
      spec.precision = 0;
      ++p;
      while (*p >= '0' && *p <= '9') {
        spec.precision = spec.precision * 10 + (*p++ - '0');
      }
    }
    // 'l' and 'h' leave every integer 32-bit, as on Windows.
    while (*p == 'l' || *p == 'h') ++p;
    switch (*p) {
      case '\0':
        // A "%" at the end of the format steps back, so the loop's ++p lands on the terminator and
        // stops instead of reading past it.
        --p;
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
        PutNumber(out, spec, *p, &arguments);
        break;
      case 'c': {
        // A char argument arrives promoted to int, so it is read as an int.
        char c = static_cast<char>(va_arg(arguments, int));
        PutField(out, spec, "", &c, 1);
        break;
      }
      case 's': {
        const char* text = va_arg(arguments, const char*);
        if (text == nullptr) text = "(null)";
        int length = static_cast<int>(std::strlen(text));
        if (spec.precision >= 0 && spec.precision < length) {
          length = spec.precision;
        }
        // For %s the precision only cuts the text, so it is cleared before PutField to prevent
        // leading zeros. Clearing the zero flag makes any padding spaces.
        FieldSpec textSpec = spec;
        textSpec.precision = -1;
        textSpec.zero = false;
        PutField(out, textSpec, "", text, length);
        break;
      }
      default:
        // An unknown conversion, "%%" among them, writes the character itself and takes no
        // argument.
        out.Put(*p);
        break;
    }
  }
  va_end(arguments);
  return out.Finish();
}

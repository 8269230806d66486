// The conversions of a printf-style format, one at a time, for the variadic
// shims (wsprintfA, vfprintf): their arguments come in the Windows va_list,
// which cannot be handed to a POSIX function, so each conversion's argument
// is fetched by the Windows rules for its type and formatted alone.

#ifndef ZEPRTL_TESTS_WINDOWS_FORMAT_PIECES_H_
#define ZEPRTL_TESTS_WINDOWS_FORMAT_PIECES_H_

#include <string>

namespace zeprtl::pe {

// One conversion: the text of the specification from '%' to its letter, the
// letter, and its size by the Windows data model.
struct Conversion {
  enum Size { kDefault, kHalf, kLong, kLongLong, kPointer };
  std::string text;  // "%08lX"
  std::string body;  // the flags, width and precision: "08"
  char letter = 0;
  Size size = kDefault;
  bool starWidth = false;
  bool starPrecision = false;
};

// Splits `format` at each '%': literal text goes to `literal`, each
// conversion to `conversion` (a "%%" is the literal "%"). A '%' at the end
// of the format is dropped.
template <typename Literal, typename Convert>
void ForEachPiece(const char* format, Literal literal, Convert conversion) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      literal(*p);
      continue;
    }
    if (p[1] == '%') {
      literal('%');
      ++p;
      continue;
    }
    Conversion c;
    const char* start = p++;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
    if (*p == '*') c.starWidth = true, ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      if (*p == '*') c.starPrecision = true, ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    const char* modifier = p;
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      c.size = Conversion::kLongLong, p += 3;
    } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
      c.size = Conversion::kLong, p += 3;
    } else if (*p == 'I' || *p == 'z' || *p == 't') {
      c.size = Conversion::kPointer, ++p;
    } else if (p[0] == 'l' && p[1] == 'l') {
      c.size = Conversion::kLongLong, p += 2;
    } else if (*p == 'l' || *p == 'w' || *p == 'L') {
      c.size = Conversion::kLong, ++p;
    } else if (*p == 'h') {
      c.size = Conversion::kHalf, ++p;
      if (*p == 'h') ++p;
    }
    if (*p == '\0') return;
    c.letter = *p;
    c.text.assign(start, p + 1);
    c.body.assign(start + 1, modifier);
    conversion(c);
  }
}

}  // namespace zeprtl::pe

#endif  // ZEPRTL_TESTS_WINDOWS_FORMAT_PIECES_H_

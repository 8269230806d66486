// Case folding over the Unicode tables of the C library's "C.UTF-8" locale,
// which carries the full simple case mappings whatever the process's locale.

#include "platform/kernel/case_fold.h"

#include <locale.h>
#include <wctype.h>

namespace {

// Built once, never freed: the tables live as long as the process.
locale_t FoldingLocale() {
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return locale;
}

}  // namespace

char16_t FoldCaseUnit(char16_t unit) {
  if (unit < 0x80) {
    return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - 32)
                                          : unit;
  }
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  locale_t locale = FoldingLocale();
  if (locale == static_cast<locale_t>(nullptr)) return unit;
  wint_t upper = towupper_l(static_cast<wint_t>(unit), locale);
  // A mapping that leaves the basic plane has no one-unit form: keep the unit.
  return upper > 0xFFFF ? unit : static_cast<char16_t>(upper);
}

std::u16string FoldCase(const char16_t* text, size_t units) {
  std::u16string folded(text, units);
  for (char16_t& unit : folded) unit = FoldCaseUnit(unit);
  return folded;
}

int CompareFolded(const char16_t* a, size_t aUnits, const char16_t* b,
                  size_t bUnits) {
  size_t common = aUnits < bUnits ? aUnits : bUnits;
  for (size_t i = 0; i < common; ++i) {
    char16_t x = FoldCaseUnit(a[i]);
    char16_t y = FoldCaseUnit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (aUnits == bUnits) return 0;
  return aUnits < bUnits ? -1 : 1;
}

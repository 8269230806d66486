// The platform's case folding: the fixed table on chosen characters, the
// same answers whatever the locale or the C library's tables, and the
// comparisons built on it.

#include <locale.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/kernel/case_fold.h"
#include "platform/platform.h"

using zeprtl::kernel::CompareFolded;
using zeprtl::kernel::FoldCaseUnit;

namespace {

// One expected folding: the unit given to FoldCaseUnit, the unit it must return, and a label that
// SCOPED_TRACE prints when the two differ.
struct UnitCase {
  char16_t unit;
  char16_t folded;
  const char* what;
};

// The cases cover upper cases outside Latin-1 or in another block, units with no one-unit upper
// case that must map to themselves, lone surrogate halves, which fold to themselves because
// folding sees single units, and both ends of the unit range.
constexpr UnitCase kUnitCases[] = {
    {u'a', u'A', "ASCII lower case"},
    {u'Z', u'Z', "ASCII upper case"},
    {u'@', u'@', "ASCII without case"},
    {u'{', u'{', "just after z"},
    {0x00E9, 0x00C9, "e acute"},
    {0x00FF, 0x0178, "y diaeresis: its upper case is outside Latin-1"},
    {0x00B5, 0x039C, "micro sign: Greek capital mu"},
    {0x00DF, 0x00DF, "sharp s: no one-unit upper case"},
    {0x017F, u'S', "long s"},
    {0x0131, u'I', "dotless i"},
    {0x0130, 0x0130, "capital I with dot: already upper"},
    {0x01C6, 0x01C4, "dz with caron"},
    {0x01C5, 0x01C4, "title-case Dz with caron"},
    {0x03B1, 0x0391, "Greek alpha"},
    {0x03C3, 0x03A3, "Greek sigma"},
    {0x03C2, 0x03A3, "Greek final sigma"},
    {0x0390, 0x0390, "iota with dialytika and tonos: no one-unit upper case"},
    {0x044F, 0x042F, "Cyrillic ya"},
    {0x0451, 0x0401, "Cyrillic yo"},
    {0x10D0, 0x1C90, "Georgian an: upper case since Unicode 11"},
    {0x2C65, 0x023A, "a with stroke: upper case in another block"},
    {0x2170, 0x2160, "small roman numeral one"},
    {0x24D0, 0x24B6, "circled a"},
    {0xA7C1, 0xA7C0, "old Polish o: upper case since Unicode 14"},
    {0xFF41, 0xFF21, "fullwidth a"},
    {0x4E00, 0x4E00, "CJK ideograph"},
    {0xD801, 0xD801, "high surrogate"},
    {0xDC28, 0xDC28, "low surrogate of Deseret small long i"},
    {0xFFFF, 0xFFFF, "last unit"},
    {0x0000, 0x0000, "NUL"},
};

// Shared by two tests, so that the same table is checked once as is and again under each locale.
void ExpectTheTable() {
  for (const UnitCase& c : kUnitCases) {
    SCOPED_TRACE(c.what);
    // Both sides are cast to unsigned so that a failure prints the units as numbers.
    EXPECT_EQ(static_cast<unsigned>(FoldCaseUnit(c.unit)),
              static_cast<unsigned>(c.folded));
  }
}

TEST(CaseFoldTest, UnitsFoldToTheirSimpleUpperCase) { ExpectTheTable(); }

TEST(CaseFoldTest, TheLocaleChangesNothing) {
  // Copied because the string setlocale returns may be overwritten by the next call to setlocale;
  // the empty name in the list below picks the locale the environment names.
  const std::string saved = setlocale(LC_ALL, nullptr);
  for (const char* name : {"C", "POSIX", "C.UTF-8", "tr_TR.UTF-8", ""}) {
    if (setlocale(LC_ALL, name) == nullptr) continue;  // not installed here
    SCOPED_TRACE(std::string("locale ") + setlocale(LC_ALL, nullptr));
    ExpectTheTable();
  }
  // Restores the locale for the tests that run after this one in the same process.
  setlocale(LC_ALL, saved.c_str());
}

TEST(CaseFoldTest, TextsFoldUnitByUnit) {
  // Traced through the table: sharp s stays, final sigma becomes capital sigma, iota with tonos
  // (0x03AF) becomes 0x038A, and U+10428 is the pair 0xD801 0xDC28, both of which fold to
  // themselves, so the Deseret letter keeps its lower case.
  const std::u16string text =
      u"Stra\u00DFe \u03C3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2 \U00010428";
  std::u16string folded = text;
  for (char16_t& unit : folded) unit = FoldCaseUnit(unit);
  EXPECT_EQ(
      folded,
      u"STRA\u00DFE \u03A3\u038A\u03A3\u03A5\u03A6\u039F\u03A3 \U00010428");
}

struct CompareCase {
  const char16_t* a;
  const char16_t* b;
  int sign;
};

// Traced: "i" folds to 0x49, below 0x0130, so -1; e acute folds to 0x00C9, above F (0x46), so 1;
// U+10428 and U+10400 share the high unit 0xD801 and differ in 0xDC28 against 0xDC00, so 1; "abc"
// equals the first three units of "ABCD" and is shorter, so -1.
constexpr CompareCase kCompareCases[] = {
    {u"HKEY_Classes_Root", u"hkey_classes_ROOT", 0},
    {u"\u0436\u0443\u043A", u"\u0416\u0423\u041A", 0},  // Cyrillic
    {u"\u017F", u"s", 0},
    {u"i", u"\u0130", -1},              // I (0x49) before capital I with dot
    {u"\u00E9", u"F", 1},               // by the folded units: E acute after F
    {u"\U00010428", u"\U00010400", 1},  // outside the basic plane: no folding
    {u"abc", u"ABCD", -1},
};

TEST(CaseFoldTest, ComparisonsAreOrdinalOverFoldedUnits) {
  for (const CompareCase& c : kCompareCases) {
    const std::u16string a(c.a);
    const std::u16string b(c.b);
    SCOPED_TRACE(std::string(a.begin(), a.end()));
    int result = CompareFolded(a.data(), a.size(), b.data(), b.size());
    // Only the sign of the result is checked, so any magnitude passes.
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
  }
}

TEST(CaseFoldTest, AnsiComparisonsUseTheTable) {
  // Other code pages give these bytes other characters. In 1252, 0xFF is U+00FF and 0x9F is
  // U+0178, which the table folds to the same unit.
  if (GetACP() != 1252) GTEST_SKIP() << "the cases are in code page 1252";
  EXPECT_EQ(lstrcmpiA("\xFF", "\x9F"), 0);  // y diaeresis and its capital
  // The micro sign folds to Greek capital mu (0x039C), after thorn (0x00DE).
  EXPECT_GT(lstrcmpiA("\xB5", "\xDE"), 0);
}

}  // namespace

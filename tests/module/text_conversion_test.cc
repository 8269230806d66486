// The text helpers: the text form of a GUID, and conversion between the ANSI
// code page and UTF-16, where a conversion that fails part-way must leave an
// empty string rather than the part already written.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "module/text_conversion.h"
#include "platform/platform.h"

namespace {

struct GuidTextCase {
  GUID guid;
  const char* text;
};

// Small values in every field, so that each one shows its leading zeros.
constexpr GuidTextCase kGuidTexts[] = {
    {{0x00000000,
      0x0000,
      0x0000,
      {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}},
     "{00000000-0000-0000-C000-000000000046}"},  // IID_IUnknown
    {{0x00000001,
      0x0000,
      0x0000,
      {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}},
     "{00000001-0000-0000-C000-000000000046}"},  // IID_IClassFactory
    {{0x00020400,
      0x0000,
      0x0000,
      {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}},
     "{00020400-0000-0000-C000-000000000046}"},  // IID_IDispatch
    {{0x0000000A,
      0x000B,
      0x00C0,
      {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
     "{0000000A-000B-00C0-0102-030405060708}"},
    {{0xFFFFFFFF,
      0xFFFF,
      0xFFFF,
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
     "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
    {{0x7C4E2A91,
      0x3D5B,
      0x4F68,
      {0xB1, 0xA2, 0x5E, 0x9D, 0x0C, 0x3F, 0x4A, 0x17}},
     "{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}"},  // CLSID of ZepProd
};

TEST(GuidToTextTest, PadsEveryFieldWithZeros) {
  for (const GuidTextCase& c : kGuidTexts) {
    SCOPED_TRACE(c.text);
    char text[kGuidTextSize + 8];
    std::memset(text, '#', sizeof(text));
    GuidToText(c.guid, text);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(std::strlen(text), static_cast<size_t>(kGuidTextLength));
    EXPECT_EQ(text[kGuidTextSize], '#');  // nothing past the terminator
  }
}

// A destination of `size` units (or bytes) for "Corvexa": a conversion that
// does not fit fails after writing what fitted.
struct ConversionCase {
  int size;
  bool converted;
};
constexpr char kText[] = "Corvexa";
constexpr int kTextSize = sizeof(kText);  // terminator included
constexpr ConversionCase kConversions[] = {
    {kTextSize + 4, true},
    {kTextSize, true},
    {kTextSize - 1, false},
    {3, false},
    {1, false},
};

TEST(TextConversionTest, AnsiToWideLeavesAnEmptyStringWhenItFails) {
  for (const ConversionCase& c : kConversions) {
    SCOPED_TRACE(c.size);
    WCHAR wide[kTextSize + 4];
    for (WCHAR& unit : wide) unit = u'#';
    AnsiToWide(wide, kText, c.size);
    EXPECT_EQ(std::u16string(wide), c.converted ? u"Corvexa" : u"");
  }
}

TEST(TextConversionTest, WideToAnsiLeavesAnEmptyStringWhenItFails) {
  for (const ConversionCase& c : kConversions) {
    SCOPED_TRACE(c.size);
    char ansi[kTextSize + 4];
    std::memset(ansi, '#', sizeof(ansi));
    WideToAnsi(ansi, u"Corvexa", c.size);
    EXPECT_STREQ(ansi, c.converted ? kText : "");
  }
}

// The task-memory copies hold the whole text, terminator included, in the
// other encoding, characters beyond ASCII included.
TEST(TextConversionTest, CopiesHoldTheWholeTextInTheOtherEncoding) {
  WCHAR* wide = CopyToWide("Corvexa \xE9t\xE9");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(wide), u"Corvexa \u00E9t\u00E9");
  char* ansi = CopyToAnsi(wide);
  ASSERT_NE(ansi, nullptr);
  EXPECT_STREQ(ansi, "Corvexa \xE9t\xE9");
  CoTaskMemFree(ansi);
  CoTaskMemFree(wide);
}

// The size guards work in signed 32-bit counts on every platform, whatever
// the width of C's long.
TEST(SizeArithmeticTest, CountsThatDoNotFitAreRefused) {
  constexpr LONG kMax = 0x7FFFFFFF;
  const struct {
    LONG count;
    LONG doubled;
  } doubledCases[] = {
      {0, 0}, {1, 2}, {kMax / 2, kMax - 1}, {kMax / 2 + 1, -1}, {kMax, -1}};
  for (const auto& c : doubledCases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(DoubledCount(c.count), c.doubled);
  }
  const struct {
    int units;
    LONG bytes;
  } copyCases[] = {{0, 2},         {1, 4},         {kMax / 2 - 1, kMax - 1},
                   {kMax / 2, -1}, {kMax - 1, -1}, {kMax, -1}};
  for (const auto& c : copyCases) {
    SCOPED_TRACE(c.units);
    EXPECT_EQ(AnsiCopyBytes(c.units), c.bytes);
  }
}

}  // namespace

// VarI4FromStr: the text forms a registry script's "D" values are read in.

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

// One input text, the HRESULT VarI4FromStr must return for it, and the LONG it must write when
// that result is S_OK.
struct Case {
  const char16_t* text;
  HRESULT expected;
  LONG value;  // when S_OK
};

// Hexadecimal and octal are read as a 32-bit pattern, not as a signed magnitude. For example,
// &H80000000 would be 2147483648 as a magnitude but reads as -2147483648, while &H100000000 needs
// 33 bits and overflows. In the same way, 2147483647.5 rounds up past the maximum and overflows,
// while -2147483648.5 rounds to the even neighbour -2147483648 and fits.
constexpr Case kCases[] = {
    {u"42", S_OK, 42},
    {u"  42\t ", S_OK, 42},
    {u"+5", S_OK, 5},
    {u"-17", S_OK, -17},
    {u"0", S_OK, 0},
    {u"-0", S_OK, 0},
    {u"2147483647", S_OK, 2147483647},
    {u"-2147483648", S_OK, -2147483647 - 1},
    {u"000000000000000000000012", S_OK, 12},
    // Fractions round half to even.
    {u"2.5", S_OK, 2},
    {u"3.5", S_OK, 4},
    {u"-2.5", S_OK, -2},
    {u"2.500001", S_OK, 3},
    {u"2.49999", S_OK, 2},
    {u"0.5", S_OK, 0},
    {u"1.5", S_OK, 2},
    {u".5", S_OK, 0},
    {u"5.", S_OK, 5},
    {u"-2147483648.5", S_OK, -2147483647 - 1},
    // Hexadecimal and octal give the bit pattern.
    {u"&H10", S_OK, 16},
    {u"&hff", S_OK, 255},
    {u" &H7FFFFFFF ", S_OK, 2147483647},
    {u"&HFFFFFFFF", S_OK, -1},
    {u"&H80000000", S_OK, -2147483647 - 1},
    {u"&O17", S_OK, 15},
    {u"&o37777777777", S_OK, -1},
    // Out of range.
    {u"2147483648", DISP_E_OVERFLOW, 0},
    {u"-2147483649", DISP_E_OVERFLOW, 0},
    {u"2147483647.5", DISP_E_OVERFLOW, 0},
    {u"99999999999999999999999", DISP_E_OVERFLOW, 0},
    {u"&H100000000", DISP_E_OVERFLOW, 0},
    {u"&O40000000000", DISP_E_OVERFLOW, 0},
    // No number.
    {u"", DISP_E_TYPEMISMATCH, 0},
    {u"   ", DISP_E_TYPEMISMATCH, 0},
    {u"abc", DISP_E_TYPEMISMATCH, 0},
    {u"12abc", DISP_E_TYPEMISMATCH, 0},
    {u"1 2", DISP_E_TYPEMISMATCH, 0},
    {u"--1", DISP_E_TYPEMISMATCH, 0},
    {u"+", DISP_E_TYPEMISMATCH, 0},
    {u".", DISP_E_TYPEMISMATCH, 0},
    {u"&H", DISP_E_TYPEMISMATCH, 0},
    {u"&HG", DISP_E_TYPEMISMATCH, 0},
    {u"&O8", DISP_E_TYPEMISMATCH, 0},
    {u"-&H1", DISP_E_TYPEMISMATCH, 0},
    {u"1.2.3", DISP_E_TYPEMISMATCH, 0},
};

TEST(VarI4FromStrTest, ReadsNumbersAndRefusesTheRest) {
  for (const Case& c : kCases) {
    const std::u16string text(c.text);
    // SCOPED_TRACE takes narrow text, so each UTF-16 unit is narrowed. Every case is plain ASCII,
    // so the trace prints it as written.
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    // The output starts at a pattern that no case expects, so a failure that wrote anything, even
    // zero, is caught by the check below.
    LONG value = 0x5A5A5A5A;
    EXPECT_EQ(VarI4FromStr(c.text, 0, 0, &value), c.expected);
    // The output is written on success only.
    EXPECT_EQ(value, c.expected == S_OK ? c.value : 0x5A5A5A5A);
  }
}

// Null input text and a null output pointer are each refused with E_INVALIDARG.
TEST(VarI4FromStrTest, NullPointersAreInvalid) {
  LONG value = 0;
  EXPECT_EQ(VarI4FromStr(nullptr, 0, 0, &value), E_INVALIDARG);
  EXPECT_EQ(VarI4FromStr(u"1", 0, 0, nullptr), E_INVALIDARG);
}

}  // namespace

// Text in the ANSI code page: conversions, character stepping, the lstr
// functions and wsprintfA, in code page 1252 and (in a run of its own with
// ZEPRTL_ACP=932) in code page 932.

#include <string>

#include <gtest/gtest.h>

#include "platform/kernel/decimal.h"
#include "platform/platform.h"

namespace {

// One MultiByteToWideChar case. A sourceBytes of -1 converts up to and including the NUL, so
// expected then ends with a u'\0' unit. A positive count converts only those bytes and produces no
// terminator.
struct ToWideCase {
  const char* name;
  const char* source;
  int sourceBytes;
  std::u16string expected;  // the units produced, terminator included if any
};

// One WideCharToMultiByte case. The source is always converted with length -1, so expected counts
// the terminator: std::string("a?b", 4) is three bytes plus the NUL. usedDefault says whether '?'
// had to stand in for an unmappable character.
struct ToAnsiCase {
  const char* name;
  std::u16string source;
  std::string expected;  // the bytes produced, terminator included
  bool usedDefault;
};

// Each case is checked three ways: the size query with a null buffer, the conversion into a buffer
// of exactly that size, and a conversion into a buffer one unit too small.
void CheckToWide(const ToWideCase& c) {
  SCOPED_TRACE(c.name);
  int needed =
      MultiByteToWideChar(CP_ACP, 0, c.source, c.sourceBytes, nullptr, 0);
  ASSERT_EQ(needed, static_cast<int>(c.expected.size()));
  // Filling with 0xFFFF makes any unit the conversion fails to write show up in the comparison.
  std::u16string out(c.expected.size(), u'\xFFFF');
  ASSERT_EQ(
      MultiByteToWideChar(CP_ACP, 0, c.source, c.sourceBytes, &out[0], needed),
      needed);
  EXPECT_EQ(out, c.expected);
  // A one-unit result would shrink the buffer to zero, and a zero size means a size query rather
  // than a short buffer, so the shrink check is skipped for it.
  if (needed > 1) {
    // The error code is cleared so the value read afterwards can only come from this call.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, c.source, c.sourceBytes, &out[0],
                                  needed - 1),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  }
}

void CheckToAnsi(const ToAnsiCase& c) {
  SCOPED_TRACE(c.name);
  int needed = WideCharToMultiByte(CP_ACP, 0, c.source.c_str(), -1, nullptr, 0,
                                   nullptr, nullptr);
  ASSERT_EQ(needed, static_cast<int>(c.expected.size()));
  std::string out(c.expected.size(), '\x7F');
  // Starting at -1, which counts as true under != FALSE, means a call that never writes the flag
  // fails every case that expects false.
  BOOL usedDefault = -1;
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, c.source.c_str(), -1, &out[0],
                                needed, nullptr, &usedDefault),
            needed);
  EXPECT_EQ(out, c.expected);
  EXPECT_EQ(usedDefault != FALSE, c.usedDefault);
  // Every case holds at least one character plus the terminator, so needed - 1 is never zero and
  // this is a real short buffer, not a size query.
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, c.source.c_str(), -1, &out[0],
                                needed - 1, nullptr, nullptr),
            0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(CodePage1252, Conversions) {
  // Conversions follow the process's ANSI code page, so each code-page test runs only in the
  // matching run and skips otherwise.
  if (GetACP() != 1252) GTEST_SKIP() << "runs in code page 1252";
  const ToWideCase toWide[] = {
      {"ascii with terminator", "HKCR", -1, u"HKCR" + std::u16string(1, 0)},
      {"euro sign", "\x80", -1, std::u16string(u"\u20AC") + u'\0'},
      {"undefined byte keeps its number", "\x81\x8D", -1,
       std::u16string(u"\u0081\u008D") + u'\0'},
      {"latin-1 range", "\xE9\xFF", -1,
       std::u16string(u"\u00E9\u00FF") + u'\0'},
      {"explicit length, no terminator", "ab", 2, u"ab"},
  };
  for (const ToWideCase& c : toWide) CheckToWide(c);
  const ToAnsiCase toAnsi[] = {
      {"euro back", u"\u20AC", std::string("\x80", 2), false},
      {"control back", u"\u0081", std::string("\x81", 2), false},
      {"unmappable gives ?", u"a\u3042b", std::string("a?b", 4), true},
      {"surrogate pair is one character", u"\U0001F600", std::string("?", 2),
       true},
  };
  for (const ToAnsiCase& c : toAnsi) CheckToAnsi(c);
  // In 1252 no byte starts a two-byte character.
  EXPECT_FALSE(IsDBCSLeadByte(0x82));
}

TEST(CodePage932, Conversions) {
  if (GetACP() != 932) GTEST_SKIP() << "runs in code page 932";
  const ToWideCase toWide[] = {
      {"hiragana a", "\x82\xA0", -1, std::u16string(u"\u3042") + u'\0'},
      {"second byte 0x5C is no backslash", "\x95\x5C", -1,
       std::u16string(u"\u8868") + u'\0'},
      {"half-width katakana is one byte", "\xB1", -1,
       std::u16string(u"\uFF71") + u'\0'},
      {"lead byte followed by NUL", "\x82", -1,
       std::u16string(u"\u30FB") + u'\0'},
      {"lead byte at the end of the text", "A\x82", 2, u"A\u30FB"},
  };
  for (const ToWideCase& c : toWide) CheckToWide(c);
  const ToAnsiCase toAnsi[] = {
      {"hiragana back", u"\u3042", std::string("\x82\xA0", 3), false},
      {"table back", u"x\u8868", std::string("x\x95\x5C", 4), false},
      {"thai is unmappable", u"\u0E01", std::string("?", 2), true},
  };
  for (const ToAnsiCase& c : toAnsi) CheckToAnsi(c);

  // A double-byte character is never split when it does not fit.
  char out[2] = {'\x7F', '\x7F'};
  // out holds "a" and only one of the two bytes the next character needs, so the call must fail
  // rather than write half of it.
  EXPECT_EQ(
      WideCharToMultiByte(CP_ACP, 0, u"a\u3042", 2, out, 2, nullptr, nullptr),
      0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  EXPECT_TRUE(IsDBCSLeadByte(0x81));
  EXPECT_TRUE(IsDBCSLeadByte(0xE0));
  EXPECT_FALSE(IsDBCSLeadByte(0xA0));
  EXPECT_FALSE(IsDBCSLeadByte(0x5C));
  // The bytes are a two-byte character whose second byte equals '\\', then a real backslash, 'x',
  // and a lone lead byte just before the terminator.
  const char text[] = "\x95\x5C\\x\x82";
  const char* p = text;
  p = CharNextA(p);
  EXPECT_EQ(p, text + 2);  // over the whole character
  p = CharNextA(p);
  EXPECT_EQ(p, text + 3);  // the real backslash
  p = CharNextA(p);
  EXPECT_EQ(p, text + 4);
  p = CharNextA(p);
  EXPECT_EQ(p, text + 5);  // a lead byte before the terminator is one character
  // At the terminator, CharNextA does not move.
  EXPECT_EQ(CharNextA(p), p);
  // Only the ASCII x differs in case; the two-byte characters must not be folded apart.
  EXPECT_EQ(lstrcmpiA("\x82\xA0x", "\x82\xA0X"), 0);
}

TEST(TextTest, ConversionArgumentsAreChecked) {
  WCHAR wide[4];
  SetLastError(0);
  // A null source, a zero length and an unknown code page each make the call return 0; only the
  // first case has its error code checked.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, -1, wide, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", 0, wide, 4), 0);
  EXPECT_EQ(MultiByteToWideChar(12345, 0, "a", -1, wide, 4), 0);
}

TEST(TextTest, LstrFunctions) {
  // A null string counts as length 0.
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrlenA("abc"), 3);
  EXPECT_EQ(lstrlenW(u"abcd"), 4);
  char buffer[16];
  EXPECT_EQ(lstrcpyA(buffer, "ab"), buffer);
  EXPECT_EQ(lstrcatA(buffer, "cd"), buffer);
  EXPECT_STREQ(buffer, "abcd");
  // The count includes the terminator, so 4 copies "abc" plus a NUL, and 1 leaves only the NUL.
  lstrcpynA(buffer, "abcdef", 4);
  EXPECT_STREQ(buffer, "abc");
  lstrcpynA(buffer, "x", 1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(lstrcmpiA("HKEY_Classes_Root", "hkey_classes_ROOT"), 0);
  EXPECT_LT(lstrcmpiA("abc", "ABD"), 0);
  EXPECT_GT(lstrcmpiA("abcd", "ABC"), 0);
  // Folding of bytes above 0x7F depends on the code page, so this pair is checked only in 1252.
  if (GetACP() == 1252) {
    EXPECT_EQ(lstrcmpiA("\xC9T\xC9", "\xE9t\xE9"), 0);
  }
}

TEST(TextTest, WsprintfFormatsAndCutsAt1024) {
  char buffer[1100];
  // The return is the number of characters written, without the terminator: "Corvexa\\1.0" is 11.
  EXPECT_EQ(wsprintfA(buffer, "%s\\%d.%d", "Corvexa", 1, 0), 11);
  EXPECT_STREQ(buffer, "Corvexa\\1.0");
  // %02x prints 0xA in lowercase as "0a". The output then runs 'z', -5 and 4000000000 together
  // with no separators, giving "z-54000000000".
  wsprintfA(buffer, "{%08X-%04X-%02x}%c%i%u", 0x7C4E2A91u, 0x3D5B, 0xA, 'z', -5,
            4000000000u);
  EXPECT_STREQ(buffer, "{7C4E2A91-3D5B-0a}z-54000000000");
  // %5s right-aligns "ab" in five columns, %-4d left-aligns 7 in four, and %05d puts the zeros
  // after the sign: -42 becomes "-0042".
  wsprintfA(buffer, "[%5s|%-4d|%05d|%lu]", "ab", 7, -42, 9u);
  EXPECT_STREQ(buffer, "[   ab|7   |-0042|9]");
  std::string longText(2000, 'x');
  // Output stops at 1023 characters plus the terminator even though the buffer has room for more;
  // the return counts what was written.
  EXPECT_EQ(wsprintfA(buffer, "%s", longText.c_str()), 1023);
  EXPECT_EQ(std::string(buffer), longText.substr(0, 1023));
}

// Settings and resource names hold decimal numbers: digits only, bounded
// before they can wrap, whatever the width of the C library's long.
TEST(TextTest, DecimalNumbersAreDigitsOnly) {
  struct Case {
    const char* text;
    uint32_t limit;
    bool accepted;
    uint32_t value;
  };
  // Leading zeros are accepted. One past the limit is rejected. Texts that wrap to 932 in 32 or 64
  // bits must be rejected, so the bound has to be applied before the value can overflow. Signs,
  // spaces, hex and empty text are also rejected.
  constexpr Case kCases[] = {
      {"932", 65535, true, 932},
      {"0932", 65535, true, 932},
      {"65535", 65535, true, 65535},
      {"65536", 65535, false, 0},
      {"4294967295", 0xFFFFFFFF, true, 0xFFFFFFFF},
      {"4294967296", 0xFFFFFFFF, false, 0},
      {"4295868228", 65535, false, 0},             // 932 modulo 2^32
      {"-18446744073709550684", 65535, false, 0},  // 932 modulo 2^64
      {"+932", 65535, false, 0},
      {" 932", 65535, false, 0},
      {"932 ", 65535, false, 0},
      {"0x3A4", 65535, false, 0},
      {"", 65535, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // 7 works as a sentinel: rejected text must leave the output untouched.
    uint32_t value = 7;
    EXPECT_EQ(zeprtl::kernel::ParseDecimal(c.text, c.limit, &value),
              c.accepted);
    EXPECT_EQ(value, c.accepted ? c.value : 7u);
  }
}

}  // namespace

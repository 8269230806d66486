// Tokens of registry scripts, and the character search.

#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "registrar/replacement_map.h"
#include "registrar/script_chars.h"
#include "registrar/script_parser.h"
#include "tests/registrar/registrar_fixture.h"

namespace {

// One ReadToken input with its expected result; token and remaining are compared only when
// expected is S_OK, so failing cases leave them null.
struct TokenCase {
  const char* name;
  std::string text;
  HRESULT expected;
  const char* token;      // the token read, when it succeeds
  const char* remaining;  // the text after the cursor
};

using ScriptParserTest = RegistrarTest;

// Blanks (tab, carriage return, line feed, space) before a token are skipped. An unquoted token
// runs to the next blank and keeps braces, quotes and "=", because vertical tab and form feed are
// not blanks. A quoted token keeps blanks, reads a doubled quote as one quote, and stops right at
// its closing quote, so in "'a'b" the cursor is left on "b". "'''" reads as an opening quote
// followed by a doubled quote, so nothing closes it.
TEST_F(ScriptParserTest, ReadToken) {
  const TokenCase cases[] = {
      {"blanks only", " \t\r\n", DISP_E_EXCEPTION, nullptr, nullptr},
      {"unquoted ends at a blank", "  abc def", S_OK, "abc", " def"},
      {"unquoted keeps braces and quotes", "a{b}'c= d", S_OK, "a{b}'c=", " d"},
      {"vertical tab and form feed belong to it", "a\vb\fc d", S_OK, "a\vb\fc",
       " d"},
      {"quoted keeps blanks", "'a b' c", S_OK, "a b", " c"},
      {"doubled quote is one quote", "'it''s'x", S_OK, "it's", "x"},
      {"two quotes alone are empty", "'' x", S_OK, "", " x"},
      {"three quotes at the end never close", "'''", DISP_E_EXCEPTION, nullptr,
       nullptr},
      {"unclosed quote", "'abc", DISP_E_EXCEPTION, nullptr, nullptr},
      {"text right after the closing quote", "'a'b", S_OK, "a", "b"},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReplacementMap map;
    ScriptParser parser(map);
    // The parser reads in place from cursor; c.text lives for the whole iteration, so the pointer
    // stays valid while ReadToken advances it.
    parser.cursor = c.text.c_str();
    char buffer[kTokenBufferSize];
    ASSERT_EQ(parser.ReadToken(buffer), c.expected);
    // On failure neither the buffer nor the cursor is compared, since the cases give nothing to
    // compare them with.
    if (c.expected != S_OK) continue;
    EXPECT_STREQ(buffer, c.token);
    EXPECT_STREQ(parser.cursor, c.remaining);
  }
}

// The cases fix each limit as a pair of lengths. With kTokenBufferSize, an unquoted token of 4095
// bytes fits and one of 4096 fails. A quoted token fails one byte earlier, at 4095. A name buffer
// takes 259 unquoted bytes but not 260, quoted or not.
TEST_F(ScriptParserTest, TokenBounds) {
  struct BoundCase {
    const char* name;
    std::string text;
    int bufferSize;
    HRESULT expected;
  };
  const BoundCase cases[] = {
      {"quoted 4094 bytes", "'" + std::string(4094, 'q') + "'",
       kTokenBufferSize, S_OK},
      {"quoted 4095 bytes", "'" + std::string(4095, 'q') + "'",
       kTokenBufferSize, DISP_E_EXCEPTION},
      {"unquoted 4095 bytes", std::string(4095, 'u'), kTokenBufferSize, S_OK},
      {"unquoted 4096 bytes", std::string(4096, 'u'), kTokenBufferSize,
       DISP_E_EXCEPTION},
      {"259 bytes in a name buffer", std::string(259, 'n'), kNameBufferSize,
       S_OK},
      {"260 bytes in a name buffer", std::string(260, 'n'), kNameBufferSize,
       DISP_E_EXCEPTION},
      {"quoted 260 bytes in a name buffer", "'" + std::string(260, 'n') + "'",
       kNameBufferSize, DISP_E_EXCEPTION},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReplacementMap map;
    ScriptParser parser(map);
    parser.cursor = c.text.c_str();
    // A guard after the buffer shows any write past it.
    std::string buffer(static_cast<size_t>(c.bufferSize) + 16, '#');
    // ReadToken gets the explicit size. The 16 '#' bytes past it must come back unchanged, on
    // success and on failure alike, which shows the length check never writes past bufferSize.
    EXPECT_EQ(parser.ReadToken(&buffer[0], c.bufferSize), c.expected);
    EXPECT_EQ(buffer.substr(static_cast<size_t>(c.bufferSize)),
              std::string(16, '#'));
  }
}

// SkipValueClause leaves a token other than "=" alone and reads nothing. After "=" it consumes a
// type letter and a value, and leaves the token that follows in the buffer. When the value is
// missing, it fails.
TEST_F(ScriptParserTest, SkipValueClause) {
  ReplacementMap map;
  ScriptParser parser(map);
  char token[kTokenBufferSize] = "{";
  std::string text = "= z 'any value' next";
  parser.cursor = text.c_str();
  EXPECT_EQ(parser.SkipValueClause(token), S_OK);  // not "=": nothing read
  EXPECT_STREQ(token, "{");
  EXPECT_EQ(parser.cursor, text.c_str());
  // Reads "=", leaving the cursor on " z 'any value' next"; the quoted value is then skipped as
  // one token.
  ASSERT_EQ(parser.ReadToken(token), S_OK);
  EXPECT_EQ(parser.SkipValueClause(token), S_OK);  // any type letter
  EXPECT_STREQ(token, "next");
  std::string shortText = "= s";
  parser.cursor = shortText.c_str();
  ASSERT_EQ(parser.ReadToken(token), S_OK);
  // After "s" the text ends, so no value can be read and the clause fails.
  EXPECT_EQ(parser.SkipValueClause(token), DISP_E_EXCEPTION);
}

// FindChar returns the first match or nullptr; in "ab%cd%" the first '%' is at offset 2, not 5.
// IsBlankChar is true for exactly the four bytes 9, 10, 13 and 32 of all 256. FailScript maps an
// error id to DISP_E_EXCEPTION.
TEST_F(ScriptParserTest, FindCharAndBlanks) {
  EXPECT_EQ(FindChar("abc", 'x'), nullptr);
  const char text[] = "ab%cd%";
  EXPECT_EQ(FindChar(text, '%'), text + 2);
  for (int byte = 0; byte < 256; ++byte) {
    bool blank = byte == 9 || byte == 10 || byte == 13 || byte == 32;
    EXPECT_EQ(IsBlankChar(static_cast<char>(byte)), blank) << byte;
  }
  EXPECT_EQ(FailScript(ScriptErrorId::NameNotInMap), DISP_E_EXCEPTION);
}

// Double-byte text, in a process whose ANSI code page is 932.
TEST_F(ScriptParserTest, DoubleByteCharacters932) {
  if (GetACP() != 932) GTEST_SKIP() << "runs in code page 932";
  // "\x95\x5C" is one character whose second byte is 0x5C.
  const char name[] = "\x95\x5C";
  // FindChar steps over a two-byte character whole, so its trailing 0x5C is not taken for a
  // backslash.
  EXPECT_EQ(FindChar(name, '\\'), nullptr);
  const char withBackslash[] = "\x95\x5C\\";
  EXPECT_EQ(FindChar(withBackslash, '\\'), withBackslash + 2);
  EXPECT_EQ(
      Run("HKCU { '\x95\x5C' = s '\x82\xA0' { '\x95\x5C\x95\x5C' } }", true),
      S_OK);
  EXPECT_EQ(Dump(), (std::vector<std::string>{
                        "HKCU\\\x95\x5C", "HKCU\\\x95\x5C @ = S'\x82\xA0'",
                        "HKCU\\\x95\x5C\\\x95\x5C\x95\x5C"}));
  // A key name that ends in a real backslash is refused, as any key name with a backslash is.
  EXPECT_EQ(Run("HKCU { '\x95\x5C\\' }", true), DISP_E_EXCEPTION);
  // Unregistering the same tree leaves HKCU empty, so the two-byte names match on removal.
  EXPECT_EQ(Run("HKCU { '\x95\x5C' { '\x95\x5C\x95\x5C' } }", false), S_OK);
  EXPECT_EQ(Dump(), std::vector<std::string>());
  // A key name of 200 double-byte characters (400 bytes) is removed by its
  // whole name, not by a cut that could split a character or name a sibling.
  std::string longName;
  for (int i = 0; i < 200; ++i) longName += "\x82\xA0";
  std::string script = "HKCU { '" + longName + "' }";
  // The sibling takes the first 258 bytes, 129 whole characters, of the long name; it must survive
  // the removal of the long key.
  CreateKey(HKEY_CURRENT_USER, longName.substr(0, 258));
  ASSERT_EQ(Run(script.c_str(), true), S_OK);
  ASSERT_TRUE(KeyExists(HKEY_CURRENT_USER, longName));
  EXPECT_EQ(Run(script.c_str(), false), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, longName));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, longName.substr(0, 258)));
  // A quoted token that reaches 4093 bytes takes one more double-byte
  // character: 4095 bytes and the terminator.
  std::string text = "'" + std::string(4093, 'q') + "\x82\xA0'";
  ReplacementMap map;
  ScriptParser parser(map);
  parser.cursor = text.c_str();
  char buffer[kTokenBufferSize];
  // In TokenBounds 4095 quoted single bytes fail, but here the two-byte character that starts at
  // byte 4093 is taken whole, giving 4095 bytes.
  EXPECT_EQ(parser.ReadToken(buffer), S_OK);
  EXPECT_EQ(std::string(buffer).size(), 4095u);
}

}  // namespace

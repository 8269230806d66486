// The .reg reader and writer: both headers and encodings, every line form,
// and the first malformed line reported by number.

#include "tools/reg_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/unicode.h"

namespace {

// Each char becomes one BYTE, so a string built with an explicit length, such as ("\x2A\0\0\0",
// 4), keeps its embedded NULs in the vector.
std::vector<BYTE> Bytes(const std::string& text) {
  return std::vector<BYTE>(text.begin(), text.end());
}

// The same text as UTF-16LE with a byte-order mark and CRLF line ends.
std::string WindowsEncoding(const std::string& asciiWithLf) {
  // FF FE is the UTF-16LE byte-order mark. Each ASCII char then becomes its own byte followed by a
  // zero high byte, so this works only for ASCII input.
  std::string out = "\xFF\xFE";
  for (char c : asciiWithLf) {
    // A CR unit goes in before each LF, so "a\n" becomes FF FE 61 00 0D 00 0A 00.
    if (c == '\n') out += std::string("\r\0", 2);
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// `asciiWithLf` as UTF-16BE, after the bytes `mark`.
std::string BigEndian(const std::string& mark, const std::string& asciiWithLf) {
  // `mark` may be empty, which tests how a file without a byte-order mark is recognised.
  std::string out = mark;
  for (char c : asciiWithLf) {
    // The zero byte comes first, which is big-endian order.
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

// One text is parsed twice, as UTF-8 with LF and as UTF-16LE with CRLF, and both runs must give
// the same sections, values and line numbers.
TEST(RegFileTest, ReadsEveryLineFormInBothEncodings) {
  const std::string text =
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "; a comment\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep]\n"
      "@=\"default \\\"quoted\\\" C:\\\\dir\"\n"
      "\"Count\"=dword:0000002A\n"
      "\"Path\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,5c,00,78,00,00,00\n"
      "\"Multi\"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00\n"
      "\"Blob\"=hex:00,01,02,\\\n"
      "  03, 04 ,05\n"
      "\"Empty\"=hex(0):\n"
      "\"Gone\"=-\n"
      "\n"
      "[-hkcu\\Software\\Old]\n"
      "\"ignored\"=\"after a removal\"\n";
  for (bool windows : {false, true}) {
    SCOPED_TRACE(windows ? "UTF-16LE, CRLF" : "UTF-8, LF");
    std::vector<RegFileSection> sections;
    std::string error;
    ASSERT_TRUE(
        ParseRegFile(windows ? WindowsEncoding(text) : text, &sections, &error))
        << error;
    // The comment and blank lines make no entries. The value line after the removed key is parsed,
    // but the removed section keeps no values.
    ASSERT_EQ(sections.size(), 2u);
    const RegFileSection& zep = sections[0];
    EXPECT_EQ(zep.root.handle, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(zep.path, u"SOFTWARE\\Zep");
    // Line numbers count from 1 and include the header, blank and comment lines: header 1, blank
    // 2, comment 3, key 4.
    EXPECT_EQ(zep.line, 4);
    EXPECT_FALSE(zep.remove);
    // There are seven values, because the "Gone"=- removal is kept as a value with `remove` set.
    ASSERT_EQ(zep.values.size(), 7u);
    EXPECT_EQ(zep.values[0].name, u"");
    EXPECT_EQ(zep.values[0].type, static_cast<DWORD>(REG_SZ));
    std::u16string expected = u"default \"quoted\" C:\\dir";
    expected.push_back(u'\0');
    EXPECT_EQ(zep.values[0].data,
              std::vector<BYTE>(reinterpret_cast<const BYTE*>(expected.data()),
                                reinterpret_cast<const BYTE*>(expected.data()) +
                                    expected.size() * 2));
    // dword:0000002A is stored as four little-endian bytes.
    EXPECT_EQ(zep.values[1].data, Bytes(std::string("\x2A\0\0\0", 4)));
    EXPECT_EQ(zep.values[2].type, static_cast<DWORD>(REG_EXPAND_SZ));
    // The 18 hex pairs are kept exactly as written, with nothing added.
    EXPECT_EQ(zep.values[2].data.size(), 18u);
    EXPECT_EQ(zep.values[3].type, static_cast<DWORD>(REG_MULTI_SZ));
    EXPECT_EQ(zep.values[4].type, static_cast<DWORD>(REG_BINARY));
    // The backslash joins the two lines and the indent is dropped. Spaces around a byte, as in "
    // 04 ", are allowed.
    EXPECT_EQ(zep.values[4].data, Bytes(std::string("\0\1\2\3\4\5", 6)));
    // A value that spans lines reports the line where it starts.
    EXPECT_EQ(zep.values[4].line, 9);
    EXPECT_EQ(zep.values[5].type, static_cast<DWORD>(REG_NONE));
    EXPECT_TRUE(zep.values[5].data.empty());
    EXPECT_TRUE(zep.values[6].remove);
    // Lower-case "hkcu" still maps to HKEY_CURRENT_USER.
    EXPECT_EQ(sections[1].root.handle, HKEY_CURRENT_USER);
    EXPECT_TRUE(sections[1].remove);
    EXPECT_TRUE(sections[1].values.empty());
  }
}

// Hex data is decoded as it is read, in pieces of a long line and across
// continuation lines; it reads as its lines joined at each backslash, indent
// dropped, in either encoding and however long its lines are.
TEST(RegFileTest, HexDataReadsAsItsLinesJoined) {
  const std::string header =
      "Windows Registry Editor Version 5.00\n\n[HKCU\\x]\n";
  // Byte i is written as the two hex digits of its low byte plus a comma. For example, i=300 gives
  // (300>>4)&0xF=2 and 300&0xF=12, so "2c", and static_cast<BYTE>(300) is 0x2c. The trailing comma
  // is allowed.
  std::string longLine = "@=hex:";
  std::vector<BYTE> longData;
  for (int i = 0; i < 100000; ++i) {
    static const char kDigits[] = "0123456789abcdef";
    longLine += std::string{kDigits[(i >> 4) & 0xF], kDigits[i & 0xF], ','};
    longData.push_back(static_cast<BYTE>(i));
  }
  // This 300000-char quoted string is not hex. It checks that a long line of other data is still
  // read whole.
  const std::string longString = std::string(300000, 'a');
  struct Case {
    const char* name;
    std::string line;
    std::vector<BYTE> data;
  };
  // "continued inside a byte" joins "0" and "1" into the single byte 01. In the last case the
  // expected data is the string widened to UTF-16 with its NUL unit, 600002 bytes.
  const Case cases[] = {
      {"continued", "@=hex:01,\\\n  02", {1, 2}},
      {"continued inside a byte", "@=hex:0\\\n  1", {1}},
      {"spaces after the backslash", "@=hex:01,\\ \t\n02", {1, 2}},
      {"spaces and a trailing comma", "@=hex: 01 , 2 ,", {1, 2}},
      {"empty", "@=hex:", {}},
      {"longer than a piece", longLine, longData},
      {"a long line of other data", "@=\"" + longString + "\"",
       Bytes(std::string(
           reinterpret_cast<const char*>(
               (std::u16string(longString.begin(), longString.end()) + u'\0')
                   .data()),
           (longString.size() + 1) * 2))},
  };
  for (const Case& c : cases) {
    for (bool windows : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (windows ? ", UTF-16" : ", UTF-8"));
      // WindowsEncoding turns every LF into CRLF, including the LFs that end continued hex lines,
      // so a CR directly before a line's LF is accepted.
      const std::string text = header + c.line + "\n";
      std::vector<RegFileSection> sections;
      std::string error;
      ASSERT_TRUE(ParseRegFile(windows ? WindowsEncoding(text) : text,
                               &sections, &error))
          << error;
      ASSERT_EQ(sections.size(), 1u);
      ASSERT_EQ(sections[0].values.size(), 1u);
      EXPECT_EQ(sections[0].values[0].data, c.data);
    }
  }
  // These texts are read as UTF-8 only. The first one has no LF at all, so its backslash has
  // nothing to continue onto.
  const struct {
    const char* name;
    std::string line;
    const char* error;
  } malformed[] = {
      {"backslash at the very end", "@=hex:01,\\", "line 4: malformed hex"},
      {"backslash inside", "@=hex:01\\,02\n", "line 4: malformed hex"},
      {"leading comma", "@=hex:,01\n", "line 4: malformed hex"},
      {"two commas", "@=hex:01,,02\n", "line 4: malformed hex"},
      {"three digits", "@=hex:012\n", "line 4: malformed hex"},
      {"carriage return", "@=hex:01\r,02\n", "line 4: carriage return"},
      {"carriage return after a continuation", "@=hex:01,\\\n02\r,03\n",
       "line 4: carriage return"},
      {"long and malformed", longLine + "x\n", "line 4: malformed hex"},
  };
  for (const auto& c : malformed) {
    SCOPED_TRACE(c.name);
    std::vector<RegFileSection> sections;
    std::string error;
    EXPECT_FALSE(ParseRegFile(header + c.line, &sections, &error));
    // rfind(prefix, 0) == 0 means the message starts with the expected text; it may say more after
    // it.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

// A REGEDIT4 file is 8-bit text. Its hex(2) and hex(7) data holds one byte per character, and the
// reader widens each byte to two, so 9 bytes become 18 and 6 become 12.
TEST(RegFileTest, Regedit4StringsInHexAreAnsi) {
  const std::string text =
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Zep]\r\n"
      "\"Path\"=hex(2):25,54,45,4d,50,25,5c,78,00\r\n"
      "\"Multi\"=hex(7):61,00,62,63,00,00\r\n";
  std::vector<RegFileSection> sections;
  std::string error;
  ASSERT_TRUE(ParseRegFile(text, &sections, &error)) << error;
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].values[0].data,
            Bytes(std::string("%\0T\0E\0M\0P\0%\0\\\0x\0\0\0", 18)));
  EXPECT_EQ(sections[0].values[1].data,
            Bytes(std::string("a\0\0\0b\0c\0\0\0\0\0", 12)));
}

// Reading stops at the first bad line, and the message names it. A lone CR is never a line break,
// and only hex data continues across a backslash.
TEST(RegFileTest, ReportsTheFirstMalformedLine) {
  const std::string header = "Windows Registry Editor Version 5.00\n\n";
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // the message starts with this
  };
  const Case cases[] = {
      {"no header", "[HKEY_CURRENT_USER\\x]\n", "line 1: not a registry file"},
      {"value before any key", header + "\"a\"=\"b\"\n",
       "line 3: value line before the first [KEY]"},
      {"unknown root", header + "[HKEY_NOWHERE\\x]\n",
       "line 3: not a key path"},
      {"empty name in the path", header + "[HKEY_CURRENT_USER\\a\\\\b]\n",
       "line 3: not a key path"},
      {"missing ]", header + "[HKEY_CURRENT_USER\\x\n", "line 3: missing ]"},
      {"unterminated string", header + "[HKCU\\x]\n\"a\"=\"b\n",
       "line 4: unterminated string"},
      {"bad dword", header + "[HKCU\\x]\n\"a\"=dword:123456789\n",
       "line 4: dword: needs 1 to 8 hex digits"},
      {"bad hex", header + "[HKCU\\x]\n\"a\"=hex:0g\n",
       "line 4: malformed hex bytes"},
      {"bad hex type", header + "[HKCU\\x]\n\"a\"=hex(z):00\n",
       "line 4: hex type must be written hex(N)"},
      {"no equals", header + "[HKCU\\x]\n\"a\" \"b\"\n",
       "line 4: expected = after the value name"},
      {"unknown data", header + "[HKCU\\x]\n\"a\"=qword:1\n",
       "line 4: unrecognised value data"},
      {"garbage line", header + "[HKCU\\x]\nhello\n", "line 4: expected [KEY]"},
      {"first of two errors", header + "[HKCU\\x]\n\"a\"=x\n\"b\"=y\n",
       "line 4: unrecognised value data"},
      // One line is never read as parts of two entries, nor two lines as one
      // outside hex data.
      {"carriage return in a value line",
       header + "[HKCU\\x]\n\"a\"=\"b\r\"c\"=\"d\"\n",
       "line 4: carriage return inside the line"},
      {"carriage return in a key line", header + "[HKCU\\x\r[HKCU\\y]\n",
       "line 3: carriage return inside the line"},
      {"comment ending in a backslash",
       header + "[HKCU\\x]\n; note \\\n\"a\"=x\n",
       "line 5: unrecognised value data"},
      {"string ending in a backslash", header + "[HKCU\\x]\n\"a\"=\"b\\\nc\"\n",
       "line 4: unterminated string"},
      {"key ending in a backslash", header + "[HKCU\\x\\\ny]\n",
       "line 3: missing ]"},
      {"dword ending in a backslash",
       header + "[HKCU\\x]\n\"a\"=dword:1\\\n2\n",
       "line 4: dword: needs 1 to 8 hex digits"},
      {"not UTF-8 after a UTF-8 mark",
       "\xEF\xBB\xBF" + header + "[HKCU\\x]\n\"a\"=\"\xFF\"\n",
       "line 4: not UTF-8, in a file marked as UTF-8"},
      {"odd UTF-16", std::string("\xFF\xFE[\0x", 5),
       "line 1: UTF-16 file with an odd"},
      {"UTF-16BE with its mark", BigEndian("\xFE\xFF", header),
       "line 1: UTF-16 big-endian text, which is not read"},
      {"UTF-16BE without a mark", BigEndian("", header),
       "line 1: UTF-16 big-endian text without a byte-order mark"},
      {"UTF-16LE without a mark", WindowsEncoding(header).substr(2),
       "line 1: UTF-16 little-endian text without a byte-order mark"},
  };
  // Each case must fail, and its message must start with the expected prefix.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RegFileSection> sections;
    std::string error;
    EXPECT_FALSE(ParseRegFile(c.text, &sections, &error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

// A name holding U+0000 would be cut at it on its way to the registry, and
// one holding an unpaired surrogate cannot be stored as the same units: both
// are refused at their line, in either encoding (UTF-8 cannot carry a
// surrogate at all), and so is a NUL inside string data.
TEST(RegFileTest, RefusesNamesTheRegistryCannotHold) {
  // `text` is UTF-16 so that a NUL or an unpaired surrogate can be placed exactly where it is
  // wanted.
  struct Case {
    const char* name;
    std::u16string text;  // after the header
    const char* error;
  };
  // 0xD800 is a high surrogate and 0xDC00 a low one. Each is unpaired when it stands alone or in
  // the wrong order.
  const std::u16string nul(1, u'\0');
  const std::u16string high(1, static_cast<char16_t>(0xD800));
  const std::u16string low(1, static_cast<char16_t>(0xDC00));
  const Case cases[] = {
      {"NUL in a removed key",
       u"[-HKEY_CURRENT_USER\\Software\\" + nul + u"Junk]",
       "line 3: name holds U+0000"},
      {"NUL after the root", u"[HKEY_CURRENT_USER\\" + nul + u"Junk]\n@=\"v\"",
       "line 3: name holds U+0000"},
      {"NUL inside a key name", u"[HKCU\\NulKey" + nul + u"Hidden]",
       "line 3: name holds U+0000"},
      {"NUL in a value name", u"[HKCU\\x]\n\"a" + nul + u"b\"=\"v\"",
       "line 4: name holds U+0000"},
      {"NUL in a removed value", u"[HKCU\\x]\n\"a" + nul + u"b\"=-",
       "line 4: name holds U+0000"},
      {"NUL in string data", u"[HKCU\\x]\n\"a\"=\"b" + nul + u"c\"",
       "line 4: string holds U+0000"},
      {"lone high surrogate ending a key", u"[HKCU\\Bad" + high + u"]",
       "line 3: name holds an unpaired UTF-16 surrogate"},
      {"lone high surrogate inside a key", u"[HKCU\\Lone" + high + u"X]",
       "line 3: name holds an unpaired UTF-16 surrogate"},
      {"lone low surrogate in a value name",
       u"[HKCU\\x]\n\"w" + low + u"z\"=dword:1",
       "line 4: name holds an unpaired UTF-16 surrogate"},
      {"surrogates in the wrong order", u"[HKCU\\" + low + high + u"]",
       "line 3: name holds an unpaired UTF-16 surrogate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string text =
        u"Windows Registry Editor Version 5.00\n\n" + c.text + u"\n";
    // The file is written as UTF-16LE by hand, low byte first after FF FE, because WindowsEncoding
    // only widens ASCII chars.
    std::string utf16 = "\xFF\xFE";
    for (char16_t unit : text) {
      utf16.push_back(static_cast<char>(unit & 0xFF));
      utf16.push_back(static_cast<char>(unit >> 8));
    }
    std::vector<std::string> files = {utf16};
    // UTF-8 cannot encode a lone surrogate, so the UTF-8 file is tried only for the NUL cases.
    if (!HasLoneSurrogate(text)) files.push_back(Utf16ToUtf8(text));
    for (const std::string& file : files) {
      std::vector<RegFileSection> sections;
      std::string error;
      EXPECT_FALSE(ParseRegFile(file, &sections, &error));
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
      // Nothing from the refused line is kept. A bad key line leaves no section, and a bad value
      // line leaves its section with no values.
      EXPECT_TRUE(sections.empty() || sections.back().values.empty());
    }
  }
  // A pair is a character like any other.
  const std::u16string pair = u"[HKCU\\\U0001F600]\n\"\U0001F600\"=\"v\"\n";
  std::vector<RegFileSection> sections;
  std::string error;
  ASSERT_TRUE(ParseRegFile(
      Utf16ToUtf8(u"Windows Registry Editor Version 5.00\n\n" + pair),
      &sections, &error))
      << error;
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].path, u"\U0001F600");
  ASSERT_EQ(sections[0].values.size(), 1u);
  EXPECT_EQ(sections[0].values[0].name, u"\U0001F600");
}

// Records what a reader hands over, and stops at a given section.
class Recorder : public RegFileSink {
 public:
  // `sections_` reaches 1 on the first call, so a stopAt of 0 never matches and that Recorder
  // receives every entry.
  explicit Recorder(int stopAtSection) : stopAt_(stopAtSection) {}
  bool OnSection(const RegFileSection& section) override {
    events.push_back("section " + std::to_string(section.line));
    // The event is recorded first, and then false is returned on the stopAt-th section. After that
    // the reader returns kStopped and hands over nothing more.
    return ++sections_ != stopAt_;
  }
  bool OnValue(const RegFileValue& value) override {
    events.push_back("value " + std::to_string(value.line));
    return true;
  }
  std::vector<std::string> events;

 private:
  const int stopAt_;
  int sections_ = 0;
};

RegFileRead ReadFromMemory(const std::string& text, Recorder* recorder,
                           std::string* error) {
  // fmemopen takes a non-const buffer, so the text is copied into `bytes`, which lives until
  // fclose.
  std::string bytes = text;
  std::FILE* file = fmemopen(&bytes[0], bytes.size(), "rb");
  const RegFileRead read = ReadRegFile(file, recorder, error);
  std::fclose(file);
  return read;
}

TEST(RegFileTest, ReaderHandsOverEachEntryAsItIsRead) {
  const std::string text =
      "Windows Registry Editor Version 5.00\n\n[HKCU\\a]\n\"x\"=\"1\"\n"
      "[-HKCU\\b]\n\"ignored\"=\"2\"\n[HKCU\\c]\n\"y\"=hex:01,\\\n  "
      "02\n@=\"3\"\n"
      "[HKCU\\d]\n\"z\"=bad\n";
  Recorder all(0);
  std::string error;
  EXPECT_EQ(ReadFromMemory(text, &all, &error), RegFileRead::kMalformed);
  EXPECT_EQ(error, "line 12: unrecognised value data");
  // Everything before the malformed line was handed over already, in order.
  EXPECT_EQ(all.events, (std::vector<std::string>{
                            "section 3", "value 4", "section 5", "section 7",
                            "value 8", "value 10", "section 11"}));
  Recorder stopping(2);
  EXPECT_EQ(ReadFromMemory(text, &stopping, &error), RegFileRead::kStopped);
  EXPECT_EQ(stopping.events,
            (std::vector<std::string>{"section 3", "value 4", "section 5"}));
}

// BeginKey and AddValue return null on success. Finish returns the whole file text, with a blank
// line after each key, even a key with no values.
TEST(RegFileTest, WritesTheRegistryEditorForm) {
  RegFileWriter writer(false);
  ASSERT_EQ(writer.BeginKey(u"HKEY_CURRENT_USER\\Zep"), nullptr);
  std::u16string text = u"a \"b\" c:\\d";
  text.push_back(u'\0');
  const BYTE* textBytes = reinterpret_cast<const BYTE*>(text.data());
  EXPECT_EQ(writer.AddValue(
                u"", REG_SZ,
                std::vector<BYTE>(textBytes, textBytes + text.size() * 2)),
            nullptr);
  EXPECT_EQ(
      writer.AddValue(u"N\"q", REG_DWORD, Bytes(std::string("\x2A\0\0\0", 4))),
      nullptr);
  // "a\0" is one UTF-16 unit with no terminating NUL. The expected output writes it as hex(1)
  // rather than as a quoted string, keeping its exact bytes.
  EXPECT_EQ(
      writer.AddValue(u"Unterminated", REG_SZ, Bytes(std::string("a\0", 2))),
      nullptr);
  std::vector<BYTE> blob;
  // There are 40 bytes. The expected output wraps them with 22 bytes on the first line and 18
  // after the two-space indent, each break ending in a backslash.
  for (int i = 0; i < 40; ++i) blob.push_back(static_cast<BYTE>(i));
  EXPECT_EQ(writer.AddValue(u"Blob", REG_BINARY, blob), nullptr);
  EXPECT_EQ(writer.AddValue(u"Q", REG_QWORD,
                            Bytes(std::string("\1\0\0\0\0\0\0\0", 8))),
            nullptr);
  EXPECT_EQ(writer.AddValue(u"None", REG_NONE, {}), nullptr);
  ASSERT_EQ(writer.BeginKey(u"HKEY_CURRENT_USER\\Zep\\Sub"), nullptr);
  EXPECT_EQ(writer.Finish(),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_CURRENT_USER\\Zep]\n"
            "@=\"a \\\"b\\\" c:\\\\d\"\n"
            "\"N\\\"q\"=dword:0000002a\n"
            "\"Unterminated\"=hex(1):61,00\n"
            "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,"
            "11,12,13,14,15,\\\n"
            "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27\n"
            "\"Q\"=hex(b):01,00,00,00,00,00,00,00\n"
            "\"None\"=hex(0):\n"
            "\n"
            "[HKEY_CURRENT_USER\\Zep\\Sub]\n"
            "\n");
  // With true, the writer emits the same text as UTF-16LE with a mark and CRLF line ends.
  RegFileWriter windows(true);
  ASSERT_EQ(windows.BeginKey(u"HKEY_USERS"), nullptr);
  EXPECT_EQ(windows.Finish(),
            WindowsEncoding(
                "Windows Registry Editor Version 5.00\n\n[HKEY_USERS]\n\n"));
}

// The writer refuses what would not read back as itself, and writes nothing
// for it: a line break in any name, "]" in a key path, and in UTF-8 a lone
// surrogate in a name (text holding one is written as hex(1) instead).
TEST(RegFileTest, WriterRefusesNamesThatWouldNotReadBack) {
  const std::u16string lone(1, char16_t(0xDC00));
  struct KeyCase {
    std::u16string path;
    bool windows;
    const char* problem;  // null: written
  };
  const KeyCase keys[] = {
      {u"HKEY_CURRENT_USER\\a\nb", true, "a name with a line break"},
      {u"HKEY_CURRENT_USER\\a\rb", false, "a name with a line break"},
      {u"HKEY_CURRENT_USER\\a]", true, "a key name with ']'"},
      {u"HKEY_CURRENT_USER\\" + lone, false,
       "a name with a lone UTF-16 surrogate"},
      {u"HKEY_CURRENT_USER\\" + lone, true, nullptr},
      {u"HKEY_CURRENT_USER\\[a\t\"b\"=;", false, nullptr},
  };
  // A refused BeginKey must leave the output equal to that of a writer that was never called.
  for (const KeyCase& c : keys) {
    SCOPED_TRACE(Utf16ToPrintable(c.path));
    RegFileWriter writer(c.windows);
    const std::string empty = writer.Finish();
    RegFileWriter tried(c.windows);
    const char* problem = tried.BeginKey(c.path);
    if (c.problem == nullptr) {
      EXPECT_EQ(problem, nullptr);
      continue;
    }
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(std::string(problem).rfind(c.problem, 0), 0u) << problem;
    EXPECT_EQ(tried.Finish(), empty);
  }
  struct ValueCase {
    std::u16string name;
    bool windows;
    const char* problem;
  };
  const ValueCase values[] = {
      {u"v\n", true, "a name with a line break"},
      {u"\r", false, "a name with a line break"},
      {lone, false, "a name with a lone UTF-16 surrogate"},
      {lone, true, nullptr},
      {u"]\"[\\", false, nullptr},
  };
  // This is the UTF-16 "x" followed by its NUL unit, 4 bytes in all.
  const std::vector<BYTE> text = {'x', 0, 0, 0};
  for (const ValueCase& c : values) {
    SCOPED_TRACE(Utf16ToPrintable(c.name));
    RegFileWriter writer(c.windows);
    ASSERT_EQ(writer.BeginKey(u"HKEY_USERS"), nullptr);
    RegFileWriter tried(c.windows);
    ASSERT_EQ(tried.BeginKey(u"HKEY_USERS"), nullptr);
    const char* problem = tried.AddValue(c.name, REG_SZ, text);
    if (c.problem == nullptr) {
      EXPECT_EQ(problem, nullptr);
      continue;
    }
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(std::string(problem).rfind(c.problem, 0), 0u) << problem;
    // After a refused AddValue, the output must equal that of a writer that only began the key.
    EXPECT_EQ(tried.Finish(), writer.Finish());
  }
}

// Root names may be short or full and in any case. One trailing backslash is dropped, an empty
// name anywhere else is refused, and so is a root followed by other letters.
TEST(RegFileTest, KeyPathsAcceptShortAndFullRootNames) {
  struct Case {
    const char* text;
    bool valid;
    HKEY root;
    std::u16string path;
  };
  const Case cases[] = {
      {"HKCR\\.zep", true, HKEY_CLASSES_ROOT, u".zep"},
      {"hkey_local_machine\\SOFTWARE\\", true, HKEY_LOCAL_MACHINE, u"SOFTWARE"},
      {"HKU", true, HKEY_USERS, u""},
      {"HKCC\\a\\b", true, HKEY_CURRENT_CONFIG, u"a\\b"},
      {"HKEY_CURRENT_USER\\x", true, HKEY_CURRENT_USER, u"x"},
      {"HKEY_PERFORMANCE_DATA\\x", true, HKEY_PERFORMANCE_DATA, u"x"},
      {"hkdd", true, HKEY_DYN_DATA, u""},
      {"HKPD\\x\\y", true, HKEY_PERFORMANCE_DATA, u"x\\y"},
      {"HKCUX\\x", false, nullptr, u""},
      {"HKCU\\\\x", false, nullptr, u""},
      {"HKCU\\", true, HKEY_CURRENT_USER, u""},
      {"HKCU\\\\", false, nullptr, u""},
      {"HKCU\\x\\\\", false, nullptr, u""},
      {"HKCU\\x\\y\\\\", false, nullptr, u""},
      // A NUL (written here as '#') would cut the path short; an unpaired
      // surrogate (written '~' for U+D800) cannot be stored.
      {"HKCU\\a#b", false, nullptr, u""},
      {"HKCU\\#", false, nullptr, u""},
      {"HKCU\\Bad~", false, nullptr, u""},
      {"HKCU\\~x\\y", false, nullptr, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string narrow = c.text;
    // Each ASCII char widens to one unit, and then '#' and '~' are replaced by NUL and U+D800.
    std::u16string wide(narrow.begin(), narrow.end());
    for (char16_t& unit : wide) {
      if (unit == u'#') unit = u'\0';
      if (unit == u'~') unit = static_cast<char16_t>(0xD800);
    }
    // `root` starts as null, so a valid case also shows that the root was set.
    RegRoot root = {nullptr, nullptr};
    std::u16string path;
    EXPECT_EQ(ParseKeyPath(wide, &root, &path), c.valid);
    if (c.valid) {
      EXPECT_EQ(root.handle, c.root);
      EXPECT_EQ(path, c.path);
    }
  }
}

}  // namespace

// `zeprtl reg` run as a program: round trips through .reg files, imports of
// hand-written Windows files, and the one-line errors that change nothing.

#include <dirent.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/database_watcher.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_registry.h"
#include "tests/support/tool_runner.h"
#include "tools/unicode.h"

namespace {

// Fixture for running the built tool as a child program against a registry of its own; every
// helper below routes through `registry_.folder()`, so runs without `--registry` act on the
// registry that `registry_` provides.
class RegCommandTest : public ::testing::Test {
 protected:
  // Runs the tool with `args` (after "zeprtl"); `input` is its standard input.
  ToolResult Run(const std::vector<std::string>& args,
                 const std::string& input = "") {
    // The folder is where the tool runs; `input` is empty unless a case pipes text in, as for `reg
    // import -`.
    return RunTool(registry_.folder(), args, input);
  }

  // Runs the tool and expects success.
  std::string Ok(const std::vector<std::string>& args) {
    ToolResult result = Run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    // A successful command must also print nothing on standard error, so a warning alone fails the
    // case.
    EXPECT_EQ(result.err, "");
    return result.out;
  }

  // The failure's message is one line.
  void ExpectOneLineError(const ToolResult& result, int status,
                          const std::string& fragment) {
    EXPECT_EQ(result.status, status);
    // The first newline must be the last character, so the message is exactly one line that ends
    // with a newline.
    EXPECT_NE(result.err.find(fragment), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }

  // Builds `HKCU\Software\Zep` with one value of each of the six types, a default value on `beta`,
  // a deep chain ending in a non-ASCII UTF-8 name, and a key under HKCR, for the round-trip, query
  // and failed-import tests.
  void Populate() {
    Ok({"reg", "add", "HKCU\\Software\\Zep", "--value", "Text", "--data",
        "caf\xC3\xA9 \"quoted\" C:\\dir"});
    Ok({"reg", "add", "HKCU\\Software\\Zep", "--value", "Count", "--type",
        "REG_DWORD", "--data", "0x2a"});
    Ok({"reg", "add", "HKCU\\Software\\Zep", "--value", "Path", "--type",
        "REG_EXPAND_SZ", "--data", "%TEMP%\\x"});
    Ok({"reg", "add", "HKCU\\Software\\Zep", "--value", "List", "--type",
        "REG_MULTI_SZ", "--data", "a\\0bc"});
    Ok({"reg", "add", "HKCU\\Software\\Zep", "--value", "Big", "--type",
        "REG_QWORD", "--data", "1234567890123"});
    // Eighty bytes of binary data, enough that a hex line in the export has to continue on the
    // next line.
    Ok({"reg", "add", "HKCU\\Software\\Zep", "--value", "Blob", "--type",
        "REG_BINARY", "--data", std::string(80, 'a')});
    Ok({"reg", "add", "HKCU\\Software\\Zep\\beta", "--data", "default"});
    Ok({"reg", "add", "HKCU\\Software\\Zep\\Alpha\\Deep\\\xE2\x82\xAC"});
    Ok({"reg", "add", "HKCR\\.zep", "--data", "ZepFile"});
  }

  // Gives each test its own folder and registry file, through `folder()` and `path()`.
  TempRegistry registry_;
};

// Runs the tool with its standard output on a terminal; what it printed.
std::string RunOnTerminal(const std::vector<std::string>& args) {
  std::vector<std::string> words{ZEPRTL_TEST_TOOL};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int terminal = -1;
  // `forkpty` makes the child's standard streams a pseudo-terminal, so the tool sees a terminal on
  // its output, as it would for a user.
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    execv(argv[0], argv.data());
    // Reached only when `execv` fails; 127 then shows up as a failed exit status in the check
    // below.
    _exit(127);
  }
  std::string out;
  char block[4096];
  ssize_t got = 0;
  // The terminal answers EIO once the tool has gone.
  while (child > 0 && (got = read(terminal, block, sizeof(block))) > 0)
    out.append(block, static_cast<size_t>(got));
  // Closing the parent's end only after the loop lets the reads collect everything the tool wrote
  // before it exited.
  if (terminal >= 0) close(terminal);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  // Fails the calling test when the fork failed, when the tool died of a signal or when it exited
  // with anything but 0.
  EXPECT_TRUE(child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

// Names and data are shown as stored, except on a terminal, where a control
// character among them would steer it: there they are shown escaped.
TEST_F(RegCommandTest, QueryEscapesControlCharactersOnATerminal) {
  // The key name, the value name and the data each hold control characters, so all three places
  // are checked for escaping.
  Ok({"reg", "add", "HKCU\\Software\\a\x1B[2Jb", "--value", "n\x07", "--data",
      "v\x1B]0;title\x07"});
  // Here standard output is a pipe, so the raw bytes must come out unchanged.
  const std::string piped = Ok({"reg", "query", "HKCU\\Software\\a\x1B[2Jb"});
  EXPECT_NE(piped.find("a\x1B[2Jb"), std::string::npos) << piped;
  EXPECT_NE(piped.find("v\x1B]0;title\x07"), std::string::npos) << piped;
  // A key's sub-keys listed by name, and walked.
  for (bool recursive : {false, true}) {
    SCOPED_TRACE(recursive);
    std::vector<std::string> args = {"reg", "query", "HKCU\\Software"};
    if (recursive) args.push_back("--recursive");
    const std::string shown = RunOnTerminal(args);
    // On the terminal neither control character may reach the output at all, whether the key is
    // listed as a sub-key or reached by the recursive walk.
    EXPECT_EQ(shown.find('\x1B'), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
    // Each escaped character is shown as a backslash, `x` and two hex digits, so the name can
    // still be read.
    EXPECT_NE(shown.find("a\\x1B[2Jb"), std::string::npos) << shown;
  }
  const std::string values =
      RunOnTerminal({"reg", "query", "HKCU\\Software\\a\x1B[2Jb"});
  EXPECT_NE(values.find("n\\x07"), std::string::npos) << values;
  EXPECT_NE(values.find("v\\x1B]0;title\\x07"), std::string::npos) << values;
}

// Export, import into a fresh database, export again: the two files must be identical, first as
// UTF-8 and then with `--windows`.
TEST_F(RegCommandTest, ExportImportExportIsByteForByte) {
  Populate();
  for (bool windows : {false, true}) {
    SCOPED_TRACE(windows ? "--windows" : "UTF-8");
    const std::string file =
        registry_.folder() + (windows ? "/w.reg" : "/u.reg");
    std::vector<std::string> exportArgs = {"reg", "export", "HKCU", file};
    if (windows) exportArgs.push_back("--windows");
    Ok(exportArgs);
    const std::string first = ReadFile(file);
    // The check looks for the header anywhere in the file: for `--windows`, a UTF-16LE byte-order
    // mark followed by the header's first letter in UTF-16LE, otherwise the plain UTF-8 header
    // line.
    ASSERT_NE(
        first.find(
            windows ? std::string("\xFF\xFEW\0", 4)
                    : std::string("Windows Registry Editor Version 5.00\n\n")),
        std::string::npos);
    const std::string other =
        registry_.folder() + (windows ? "/w.db" : "/u.db");
    // The import goes into a separate database, so the second export can show only what the file
    // carried.
    Ok({"reg", "import", file, "--registry", other});
    Ok({"--registry", other, "reg", "export", "HKCU", file + ".again"});
    std::string second = ReadFile(file + ".again");
    if (windows) {
      // For `--windows`, the plain export just made is overwritten with a Windows one from the
      // same database, so `second` is in the same form as `first`.
      Ok({"reg", "--registry", other, "export", "HKCU", file + ".again",
          "--windows"});
      second = ReadFile(file + ".again");
    }
    EXPECT_TRUE(first == second);
  }
  const std::string out = Ok({"reg", "export", "HKCU\\Software\\Zep"});
  // Parents before children, siblings in case-insensitive order.
  EXPECT_LT(out.find("[HKEY_CURRENT_USER\\Software\\Zep\\Alpha]"),
            out.find("[HKEY_CURRENT_USER\\Software\\Zep\\Alpha\\Deep]"));
  EXPECT_LT(
      out.find("[HKEY_CURRENT_USER\\Software\\Zep\\Alpha\\Deep\\\xE2\x82\xAC]"),
      out.find("[HKEY_CURRENT_USER\\Software\\Zep\\beta]"));
  // Inside a quoted string the export writes `\"` for each quote and `\\` for each backslash; the
  // UTF-8 bytes pass through as stored.
  EXPECT_NE(out.find("\"Text\"=\"caf\xC3\xA9 \\\"quoted\\\" C:\\\\dir\"\n"),
            std::string::npos);
  // A DWORD is written as eight lowercase hex digits, so 0x2a becomes `0000002a`.
  EXPECT_NE(out.find("\"Count\"=dword:0000002a\n"), std::string::npos);
  // The multi-string is exported as `hex(7)` bytes in UTF-16LE: each string is ended by a NUL, and
  // a further NUL ends the list.
  EXPECT_NE(out.find("\"List\"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00\n"),
            std::string::npos);
}

// A file as a Windows editor would write it: UTF-16LE with a byte-order mark, CRLF line ends, a
// non-ASCII character in the data and `hex(2)` expandable-string data.
TEST_F(RegCommandTest, ImportsAHandWrittenWindowsFile) {
  const std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_CLASSES_ROOT\\CLSID\\{1234}]\r\n"
      u"@=\"Zep \u20AC Product\"\r\n"
      u"\"Threading\"=dword:00000001\r\n"
      u"\"Path\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\r\n"
      u"\r\n"
      u"[HKEY_CURRENT_USER\\Software\\Old]\r\n"
      u"\r\n"
      u"[-HKEY_CURRENT_USER\\Software\\Old]\r\n";
  std::string bytes = "\xFF\xFE";  // UTF-16LE with a byte-order mark
  for (char16_t unit : text) {
    // Each UTF-16 unit is written low byte first, which is what the `FF FE` mark declares.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  const std::string file = registry_.folder() + "/hand.reg";
  WriteFile(file, bytes);
  Ok({"reg", "import", file});
  // Read back through the platform itself, in code page 1252.
  char value[64] = {};
  LONG size = sizeof(value);
  // The platform's own API reads back the default value; the key written under HKEY_CLASSES_ROOT
  // is found under HKLM `SOFTWARE\Classes` too.
  ASSERT_EQ(RegQueryValueA(HKEY_LOCAL_MACHINE,
                           "SOFTWARE\\Classes\\CLSID\\{1234}", value, &size),
            ERROR_SUCCESS);
  // The character outside ASCII comes back converted to its single byte in code page 1252, as the
  // test expects.
  EXPECT_STREQ(value, "Zep \x80 Product");
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{1234}", 0, KEY_READ, &key),
      ERROR_SUCCESS);
  DWORD threading = 0;
  DWORD bytesRead = sizeof(threading);
  EXPECT_EQ(RegQueryValueExA(key, "Threading", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&threading), &bytesRead),
            ERROR_SUCCESS);
  EXPECT_EQ(threading, 1u);
  DWORD type = 0;
  char path[16] = {};
  bytesRead = sizeof(path);
  EXPECT_EQ(RegQueryValueExA(key, "Path", nullptr, &type,
                             reinterpret_cast<BYTE*>(path), &bytesRead),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  // The `hex(2)` bytes are stored with the type REG_EXPAND_SZ and read back through the A function
  // as the text `%TEMP%`.
  EXPECT_STREQ(path, "%TEMP%");
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The file creates `Software\Old` and then deletes it, so applying its sections in order leaves
  // the key absent.
  EXPECT_EQ(
      RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Old", 0, KEY_READ, &key),
      ERROR_FILE_NOT_FOUND);
}

TEST_F(RegCommandTest, FailedImportsChangeNothing) {
  Populate();
  const std::string before = Ok({"reg", "export", "HKCU"});
  const std::string malformed = registry_.folder() + "/malformed.reg";
  WriteFile(malformed,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Zep]\n\"Text\"=\"changed\"\n"
            "[HKEY_CURRENT_USER\\Software\\New]\n\"n\"=dword:zz\n");
  ExpectOneLineError(Run({"reg", "import", malformed}), 1, "line 6:");
  // Well formed, but one key is read-only: all of the file or nothing.
  Ok({"reg", "protect", "HKCU\\Software\\Zep\\beta"});
  const std::string refused = registry_.folder() + "/refused.reg";
  WriteFile(refused,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Zep]\n\"Text\"=\"changed\"\n"
            "[HKEY_CURRENT_USER\\Software\\Zep\\beta]\n@=\"changed\"\n");
  ExpectOneLineError(Run({"reg", "import", refused}), 1,
                     "line 5: access denied");
  Ok({"reg", "protect", "HKCU\\Software\\Zep\\beta", "--off"});
  // After both refused imports, the whole of HKCU exports exactly as it did before them.
  EXPECT_EQ(Ok({"reg", "export", "HKCU"}), before);
  ExpectOneLineError(Run({"reg", "import", "-"}, "REGEDIT5\n"), 1,
                     "standard input: line 1: not a registry file");
}

TEST_F(RegCommandTest, ImportReadsStandardInput) {
  const ToolResult result =
      Run({"reg", "import", "-"},
          "Windows Registry Editor Version 5.00\n\n"
          "[HKEY_CURRENT_USER\\Software\\Piped]\n@=\"in\"\n");
  EXPECT_EQ(result.status, 0) << result.err;
  // The query output is the stored key path, then each value indented with its name, type and
  // data, then a blank line.
  EXPECT_EQ(
      Ok({"reg", "query", "HKCU\\Software\\Piped"}),
      "HKEY_CURRENT_USER\\Software\\Piped\n    (Default)    REG_SZ    in\n\n");
}

// Input that never ends is cut off at a bound, and a pipe that nobody
// writes reads as empty rather than keeping the import waiting.
TEST_F(RegCommandTest, ImportOfEndlessOrUnwrittenInput) {
  // `/dev/zero` never ends, so the tool has to stop at its 256 MiB bound and fail rather than read
  // for ever.
  const ToolResult endless = Run({"reg", "import", "/dev/zero"});
  ExpectOneLineError(endless, 1, "more than 256 MiB from a pipe or a device");
  const std::string fifo = registry_.folder() + "/fifo";
  // A FIFO that nothing ever opens for writing; the import still has to end, with one line that
  // names the FIFO.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The timeout only ends a run that would wait for ever.
  const ToolResult unwritten =
      RunProgram(registry_.folder(),
                 {"timeout", "60", ZEPRTL_TEST_TOOL, "reg", "import", fifo});
  ExpectOneLineError(unwritten, 1, fifo);
}

TEST_F(RegCommandTest, UnusableDatabasesGiveOneLineAndStayUntouched) {
  const std::string corrupt = registry_.folder() + "/corrupt.db";
  // Five thousand bytes that are no database; the tool must report this and must not overwrite the
  // file.
  const std::string garbage(5000, 'g');
  WriteFile(corrupt, garbage);
  ASSERT_EQ(chmod(corrupt.c_str(), 0600), 0);  // private, as the registry's
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"reg", "query", "HKCU"},
        std::vector<std::string>{"reg", "add", "HKCU\\x"},
        std::vector<std::string>{"reg", "export", "HKCU"}}) {
    std::vector<std::string> withRegistry = args;
    withRegistry.push_back("--registry");
    withRegistry.push_back(corrupt);
    // Reading (query, export) and writing (add) are all refused the same way, with one line that
    // names the file as corrupt.
    ExpectOneLineError(Run(withRegistry), 1, corrupt + " is corrupt");
  }
  // Even the refused `add` left the file's bytes untouched.
  EXPECT_TRUE(ReadFile(corrupt) == garbage);
  const std::string plainFile = registry_.folder() + "/plain";
  WriteFile(plainFile, "x");
  // The registry path lies beneath a regular file, so no directory can hold it and the database
  // cannot be opened or created.
  const std::string blocked = plainFile + "/registry.db";
  ExpectOneLineError(Run({"reg", "--registry", blocked, "add", "HKCU\\x"}), 1,
                     "cannot open registry database " + blocked);
}

// Creates HKCU\`path` with a REG_SZ value `name` = `text`, in UTF-16 through
// the platform, so that any unit (a lone surrogate too) can be given.
void SetWide(const std::u16string& path, const std::u16string& name,
             const std::u16string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The terminating NUL is part of the stored data, so the byte count is units × 2; for `x` that
  // is 2 units, or 4 bytes.
  const std::u16string data = text + u'\0';
  EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size() * 2)),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // Called after the key is closed, so the tool, run as its own process, reads the state from the
  // registry file.
  ZeprtlRegReset();  // the tool sees it all
}

// A .reg file as UTF-16LE with a byte-order mark, line ends as written.
std::string Utf16File(const std::u16string& text) {
  // Same encoding as the hand-written file: a byte-order mark, then each unit low byte first.
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// A file whose names hold U+0000 or an unpaired surrogate imports nothing:
// its line is named, and no key is deleted or written through a name cut
// short at the NUL or stored otherwise than written.
TEST_F(RegCommandTest, ImportsOfNamesTheRegistryCannotHoldChangeNothing) {
  Populate();
  // `NulKey` exists so that a name cut off at the NUL would land on a real key and change it.
  Ok({"reg", "add", "HKCU\\Software\\NulKey"});
  const std::string before = Ok({"reg", "export", "HKCU"});
  // One-unit strings: a NUL, a high surrogate (0xD800) and a low surrogate (0xDC00), each spliced
  // into names below.
  const std::u16string nul(1, u'\0');
  const std::u16string high(1, static_cast<char16_t>(0xD800));
  const std::u16string low(1, static_cast<char16_t>(0xDC00));
  struct Case {
    const char* name;
    std::u16string lines;  // after the header
    bool utf8;             // also written in UTF-8
    const char* message;
  };
  const Case cases[] = {
      {"removal cut short", u"[-HKEY_CURRENT_USER\\Software\\" + nul + u"Junk]",
       true, "line 3: name holds U+0000"},
      {"value on the root", u"[HKEY_CURRENT_USER\\" + nul + u"Junk]\n@=\"v\"",
       true, "line 3: name holds U+0000"},
      {"value on the key before the NUL",
       u"[HKEY_CURRENT_USER\\Software\\NulKey" + nul + u"Hidden]\n@=\"v\"",
       true, "line 3: name holds U+0000"},
      {"value name cut short",
       u"[HKEY_CURRENT_USER\\Software\\Zep]\n\"Text" + nul + u"b\"=\"v\"", true,
       "line 4: name holds U+0000"},
      {"string data with a NUL",
       u"[HKEY_CURRENT_USER\\Software\\Zep]\n\"Text\"=\"a" + nul + u"b\"", true,
       "line 4: string holds U+0000"},
      {"lone surrogate key",
       u"[HKEY_CURRENT_USER\\Software\\Vendor\\Bad" + high + u"]", false,
       "line 3: name holds an unpaired UTF-16 surrogate"},
      {"lone surrogate value name",
       u"[HKEY_CURRENT_USER\\Software\\Zep]\n\"w" + low + u"z\"=\"v\"", false,
       "line 4: name holds an unpaired UTF-16 surrogate"},
  };
  const std::string file = registry_.folder() + "/names.reg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string text =
        u"Windows Registry Editor Version 5.00\n\n" + c.lines + u"\n";
    std::vector<std::string> encodings = {Utf16File(text)};
    // The surrogate cases have no UTF-8 form, so only UTF-16 files are tried for them.
    if (c.utf8) encodings.push_back(Utf16ToUtf8(text));
    for (const std::string& bytes : encodings) {
      WriteFile(file, bytes);
      // The message starts with the file's name, then the line and the reason.
      ExpectOneLineError(Run({"reg", "import", file}), 1,
                         std::string("names.reg: ") + c.message);
      // The export is checked after every attempt, so a partial write by any single case would be
      // caught.
      EXPECT_EQ(Ok({"reg", "export", "HKCU"}), before);
    }
  }
}

// The UTF-16 functions refuse a name holding an unpaired surrogate, whatever
// the call, so that no stored name holds one; a pair is a character.
TEST_F(RegCommandTest, WideFunctionsRefuseUnpairedSurrogates) {
  // A surrogate pair, in the key name and in the value name, is accepted as a single character.
  SetWide(u"Pair\\\U0001F600", u"\U0001F600", u"x");
  HKEY root = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Pair", 0, KEY_ALL_ACCESS, &root),
            ERROR_SUCCESS);
  // Each name has a surrogate without its partner: a lone high at the start or end, a high before
  // a plain letter, a low after a plain letter, a low after a complete pair, and a high before a
  // BMP character that is no low surrogate.
  const std::u16string names[] = {
      std::u16string(1, static_cast<char16_t>(0xD800)),
      u"Bad" + std::u16string(1, static_cast<char16_t>(0xDBFF)),
      u"Lone" + std::u16string(1, static_cast<char16_t>(0xD800)) + u"X",
      u"w" + std::u16string(1, static_cast<char16_t>(0xDC00)) + u"z",
      u"\U0001F600" + std::u16string(1, static_cast<char16_t>(0xDE00)),
      std::u16string(1, static_cast<char16_t>(0xD800)) + u"\uFF21",
  };
  const DWORD data = 1;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&data);
  for (const std::u16string& name : names) {
    SCOPED_TRACE(Utf16ToPrintable(name));
    HKEY key = nullptr;
    // Every create, open, set, query and delete call refuses the name with
    // ERROR_INVALID_PARAMETER, and the create leaves the out-handle null.
    EXPECT_EQ(RegCreateKeyExW(root, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyExW(root, name.c_str(), 0, KEY_READ, &key),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(root, name.c_str(), 0, REG_DWORD, bytes, 4),
              ERROR_INVALID_PARAMETER);
    DWORD size = 4;
    DWORD read = 0;
    EXPECT_EQ(RegQueryValueExW(root, name.c_str(), nullptr, nullptr,
                               reinterpret_cast<BYTE*>(&read), &size),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteValueW(root, name.c_str()), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteKeyW(root, name.c_str()), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteTreeW(root, name.c_str()), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
  ZeprtlRegReset();
  const std::string emoji = "\xF0\x9F\x98\x80";
  // The export shows only `Pair` and its pair-named sub-key, as UTF-8, so none of the refused
  // calls stored anything.
  EXPECT_EQ(Ok({"reg", "export", "HKCU\\Pair"}),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Pair]\n\n"
            "[HKEY_CURRENT_USER\\Pair\\" +
                emoji + "]\n\"" + emoji + "\"=\"x\"\n\n");
}

// U+FFFE and U+FFFF are characters like any other in a name: each is listed,
// opens and exports as given (SQLite's own reading turns them into U+FFFD).
TEST_F(RegCommandTest, NoncharactersInNamesAreKeptAsGiven) {
  // U+FFFF ends the key name, U+FFFE ends the sub-key name, and U+FFFF ends the value name.
  SetWide(u"Non\uFFFF\\Sub\uFFFE", u"v\uFFFF", u"x");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Non\uFFFF", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  WCHAR name[256];
  DWORD chars = 256;
  ASSERT_EQ(
      RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
      ERROR_SUCCESS);
  // Enumeration returns exactly the units stored, with U+FFFE still in place.
  EXPECT_EQ(std::u16string(name, chars), u"Sub\uFFFE");
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  ZeprtlRegReset();
  // Each noncharacter is exported in its own three-byte UTF-8 form, not replaced.
  const std::string expected =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CURRENT_USER\\Non\xEF\xBF\xBF]\n\n"
      "[HKEY_CURRENT_USER\\Non\xEF\xBF\xBF\\Sub\xEF\xBF\xBE]\n"
      "\"v\xEF\xBF\xBF\"=\"x\"\n\n";
  EXPECT_EQ(Ok({"reg", "export", "HKCU\\Non\xEF\xBF\xBF"}), expected);
}

// A name that the .reg format cannot carry is refused with one line that
// names it, and nothing is written; an export that was once read back as a
// value on HKEY_CURRENT_USER itself and one on another key.
TEST_F(RegCommandTest, ExportRefusesNamesThatWouldNotReadBack) {
  struct RefusedCase {
    const char* name;
    std::u16string keyName;    // below HKCU\T
    std::u16string valueName;  // of that key
    bool windows;
    const char* message;
  };
  // Each case is a name that would break the .reg format (an LF, a CR, or `]` in a key name); the
  // message shows LF and CR escaped as `\n` and `\r`.
  const RefusedCase cases[] = {
      {"key with line breaks", u"a]\n\"evil\"=\"1\"\n[HKEY_CURRENT_USER", u"v",
       false,
       "cannot export key "
       "HKEY_CURRENT_USER\\T\\a]\\n\"evil\"=\"1\"\\n[HKEY_CURRENT_USER: "
       "a name with a line break"},
      {"key with a carriage return", u"a\rb", u"v", true,
       "cannot export key HKEY_CURRENT_USER\\T\\a\\rb: a name with a line "
       "break"},
      {"key with ]", u"a]b", u"v", true,
       "cannot export key HKEY_CURRENT_USER\\T\\a]b: a key name with ']'"},
      {"value with a line break", u"k", u"v\n\"evil\"=\"1\"", true,
       "cannot export value \"v\\n\"evil\"=\"1\"\" of HKEY_CURRENT_USER\\T\\k: "
       "a name with a line break"},
      {"value with a carriage return", u"k", u"v\r", false,
       "cannot export value \"v\\r\" of HKEY_CURRENT_USER\\T\\k: a name with a "
       "line break"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The key is placed beneath `HKCU\T`, so the export of `HKCU\T` reaches it.
    SetWide(u"T\\" + c.keyName, c.valueName, u"x");
    const std::string file = registry_.folder() + "/refused.reg";
    std::vector<std::string> args = {"reg", "export", "HKCU\\T", file};
    if (c.windows) args.push_back("--windows");
    ExpectOneLineError(Run(args), 1, c.message);
    // No file may exist at the target after the refusal, so the refused case created none.
    EXPECT_EQ(access(file.c_str(), F_OK), -1) << "a file was written";
    // The export to standard output of all of HKCU reaches the same name, and must write nothing
    // to standard output, not even the keys that came before the bad one.
    ToolResult toOutput = Run({"reg", "export", "HKCU"});
    ExpectOneLineError(toOutput, 1, "cannot export");
    EXPECT_EQ(toOutput.out, "");
    // `T` is deleted so each case starts without the bad names of the case before it.
    Ok({"reg", "delete", "HKCU\\T"});
  }
}

// An export goes to a file beside the one named and takes its place only
// when whole: a failed export leaves an older file as it was, and leaves no
// file of its own behind. A name that is no regular file is written straight.
TEST_F(RegCommandTest, AFailedExportLeavesTheFileAsItWas) {
  const std::string file = registry_.folder() + "/kept.reg";
  WriteFile(file, "older export");
  SetWide(u"T\\a]b", u"v", u"x");
  // The export fails on the `]` in the name, after an older file already sits at the target.
  ExpectOneLineError(Run({"reg", "export", "HKCU\\T", file}), 1,
                     "cannot export key HKEY_CURRENT_USER\\T\\a]b: a key "
                     "name with ']'");
  EXPECT_EQ(ReadFile(file), "older export");
  Ok({"reg", "delete", "HKCU\\T\\a]b"});
  SetWide(u"T\\fine", u"v", u"x");
  // Once the bad key is gone, the export succeeds and replaces the older file.
  Ok({"reg", "export", "HKCU\\T", file});
  EXPECT_NE(ReadFile(file).find("[HKEY_CURRENT_USER\\T\\fine]"),
            std::string::npos);
  // `/dev/null` is no regular file, so the export writes to it directly, with no file beside it.
  Ok({"reg", "export", "HKCU\\T", "/dev/null"});
  // Neither folder may hold a leftover file whose name starts with the target's name followed by
  // `.partial-`; `rfind(prefix, 0)` is 0 only for a name that starts with the prefix.
  for (const auto& [folder, prefix] :
       {std::pair<std::string, std::string>{registry_.folder(),
                                            "kept.reg.partial-"},
        {"/dev", "null.partial-"}}) {
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr) << folder;
    for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
      EXPECT_NE(std::string(entry->d_name).rfind(prefix, 0), 0u)
          << entry->d_name << " was left behind";
    }
    closedir(dir);
  }
}

// Every name and text that export writes reads back as itself: exported,
// imported into an empty registry and exported again, the file is the same
// byte for byte, and so is what `reg query` shows.
TEST_F(RegCommandTest, EverythingExportWritesReadsBackExactly) {
  // A high surrogate with no low one follows it; lone units in data, unlike in names, are stored.
  const std::u16string lone(1, char16_t(0xD83D));
  // Names and data that the .reg syntax uses: `[`, `]`, `@`, `=`, `;`, quotes, backslashes, a tab,
  // leading and trailing spaces, and a leading `-`, which would mark a deletion.
  SetWide(u"T\\[x", u"]", u"ends in a backslash \\");
  SetWide(u"T\\-dash", u"@", u"=\"quoted\"=");
  SetWide(u"T\\ spaced ", u" spaced ", u" ");
  SetWide(u"T\\;semi\t=tab", u";", u"[HKEY_CURRENT_USER]");
  SetWide(u"T\\\"q\"", u"a\\\"b\\", u"\\\"");
  SetWide(u"T\\\xD83D\xDE00", u"\xD83D\xDE00", std::u16string(u"lone ") + lone);
  SetWide(u"T\\Data", u"lone only in the data", lone + u"\t");
  for (bool windows : {false, true}) {
    SCOPED_TRACE(windows ? "--windows" : "UTF-8");
    const std::string file = registry_.folder() + "/all.reg";
    std::vector<std::string> exportArgs = {"reg", "export", "HKCU\\T", file};
    if (windows) exportArgs.push_back("--windows");
    Ok(exportArgs);
    const std::string other =
        registry_.folder() + (windows ? "/w.db" : "/u.db");
    Ok({"reg", "import", file, "--registry", other});
    std::vector<std::string> again = exportArgs;
    again[3] = file + ".again";
    again.push_back("--registry");
    again.push_back(other);
    Ok(again);
    EXPECT_TRUE(ReadFile(file) == ReadFile(file + ".again"));
    // Beyond the file bytes, the query output of the copy matches the original's, so the import
    // stored what was exported.
    EXPECT_EQ(Ok({"reg", "query", "HKCU\\T", "-r", "--registry", other}),
              Ok({"reg", "query", "HKCU\\T", "-r"}));
  }
  // In UTF-8, text with a lone surrogate is kept as hex(1) bytes.
  EXPECT_NE(Ok({"reg", "export", "HKCU\\T\\Data"})
                .find("\"lone only in the data\"=hex(1):3d,d8,09,00,00,00\n"),
            std::string::npos);
}

TEST_F(RegCommandTest, QueryAddDeleteProtect) {
  Populate();
  // The path is typed in lower case, and the output starts with the stored spelling.
  const std::string shown = Ok({"reg", "query", "hkcu\\software\\zep"});
  EXPECT_EQ(shown.rfind("HKEY_CURRENT_USER\\Software\\Zep\n", 0), 0u) << shown;
  EXPECT_NE(shown.find("    Count    REG_DWORD    0x2a\n"), std::string::npos);
  EXPECT_NE(shown.find("    List    REG_MULTI_SZ    a\\0bc\n"),
            std::string::npos);
  EXPECT_NE(shown.find("HKEY_CURRENT_USER\\Software\\Zep\\beta\n"),
            std::string::npos);
  const std::string deep =
      Ok({"reg", "query", "HKCU\\Software\\Zep", "--recursive"});
  EXPECT_NE(deep.find("    (Default)    REG_SZ    default\n"),
            std::string::npos);
  Ok({"reg", "delete", "HKCU\\Software\\Zep", "--value", "Count"});
  // Deleting a value that is already gone fails with one line.
  ExpectOneLineError(
      Run({"reg", "delete", "HKCU\\Software\\Zep", "--value", "Count"}), 1,
      "not found");
  Ok({"reg", "protect", "HKCU\\Software\\Zep"});
  // A protected key refuses even a new value, with "access denied".
  ExpectOneLineError(Run({"reg", "add", "HKCU\\Software\\Zep", "--value", "v"}),
                     1, "access denied");
  Ok({"reg", "protect", "HKCU\\Software\\Zep", "--off"});
  Ok({"reg", "delete", "HKCU\\Software\\Zep"});
  ExpectOneLineError(Run({"reg", "query", "HKCU\\Software\\Zep"}), 1,
                     "not found");
  // A root key can never be deleted.
  ExpectOneLineError(Run({"reg", "delete", "HKLM"}), 1,
                     "cannot delete a root key");
}

// Numbers on the command line are decimal, or hexadecimal after 0x, as the
// help says: a leading 0 is no octal prefix, and what does not fit is refused.
TEST_F(RegCommandTest, WritingCommandsFlushTheirChangesIntoTheDatabaseFile) {
  Ok({"reg", "add", "HKCU\\Software\\Start"});
  const std::string file = registry_.folder() + "/flush.reg";
  WriteFile(file,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Imported]\n\"Name\"=\"value\"\n");
  // The watcher reads the registry file, both as a whole and from the database file alone.
  DatabaseWatcher watcher(registry_.path());
  const std::vector<std::vector<std::string>> kCommands = {
      {"reg", "add", "HKCU\\Software\\Start", "--value", "V", "--data", "1"},
      {"reg", "add", "HKCU\\Software\\Start\\Child"},
      {"reg", "import", file},
      {"reg", "protect", "HKCU\\Software\\Start\\Child"},
      {"reg", "protect", "HKCU\\Software\\Start\\Child", "--off"},
      {"reg", "delete", "HKCU\\Software\\Start", "--value", "V"},
      {"reg", "delete", "HKCU\\Software\\Imported"},
  };
  for (const std::vector<std::string>& command : kCommands) {
    SCOPED_TRACE(command[1] + " " + command.back());
    const std::string before = watcher.Current();
    Ok(command);
    // Each command must change what the watcher reads, so the check after it is not passed by
    // doing nothing.
    EXPECT_NE(watcher.Current(), before);  // the command changed something
    // After the command exits, the database file alone must already hold everything the command
    // changed.
    EXPECT_EQ(watcher.InFileAlone(), watcher.Current());
  }
}

TEST_F(RegCommandTest, NumbersAreDecimalOrHexadecimal) {
  struct NumberCase {
    const char* type;
    const char* data;
    const char* shown;  // as `reg query` shows it; null: refused with status 2
  };
  // A leading 0 means decimal: `010` is 10 (0xa), and `0777` is 777, that is 3 × 256 + 9 = 0x309.
  // `4294967296` is 2^32, one more than a DWORD holds; empty data stores 0.
  constexpr NumberCase kCases[] = {
      {"REG_DWORD", "010", "0xa"},
      {"REG_DWORD", "09", "0x9"},
      {"REG_DWORD", "0x10", "0x10"},
      {"REG_DWORD", "0XfF", "0xff"},
      {"REG_DWORD", "4294967295", "0xffffffff"},
      {"REG_DWORD", "0xFFFFFFFF", "0xffffffff"},
      {"REG_DWORD", "", "0x0"},
      {"REG_DWORD", "4294967296", nullptr},
      {"REG_DWORD", "0x100000000", nullptr},
      {"REG_DWORD", "0x", nullptr},
      {"REG_DWORD", "-1", nullptr},
      {"REG_DWORD", "+1", nullptr},
      {"REG_DWORD", " 1", nullptr},
      {"REG_DWORD", "1 ", nullptr},
      {"REG_DWORD", "0b1", nullptr},
      {"REG_DWORD", "0x-1", nullptr},
      {"REG_QWORD", "010", "0xa"},
      {"REG_QWORD", "0777", "0x309"},
      {"REG_QWORD", "18446744073709551615", "0xffffffffffffffff"},
      {"REG_QWORD", "18446744073709551616", nullptr},
      {"REG_QWORD", "0x10000000000000000", nullptr},
      {"REG_QWORD", "99999999999999999999999", nullptr},
  };
  for (const NumberCase& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " '" + c.data + "'");
    ToolResult added = Run({"reg", "add", "HKCU\\N", "--value", "v", "--type",
                            c.type, "--data", c.data});
    if (c.shown == nullptr) {
      // A refused number is a usage error (status 2) that names `--data`.
      ExpectOneLineError(added, 2, "--data must be");
      continue;
    }
    EXPECT_EQ(added.status, 0) << added.err;
    // The query shows the number in lowercase hex after `0x`, with no leading zeros.
    EXPECT_NE(
        Ok({"reg", "query", "HKCU\\N"})
            .find(std::string("    v    ") + c.type + "    " + c.shown + "\n"),
        std::string::npos);
  }
}

// Every root the registry defines is a key path; the registry answers for
// what it holds and what it refuses (status 1), and only a path that cannot
// be read as one is a usage error (status 2).
TEST_F(RegCommandTest, EveryRootTheRegistryDefinesIsAccepted) {
  struct RootCase {
    std::vector<std::string> args;
    int status;
    const char* fragment;  // in standard output (status 0) or standard error
  };
  // 256 units is one too many for a key name; the same name cut to 255 units, queried at the end,
  // is valid and just not found.
  const std::string longName(256, 'n');
  // HKPD and HKDD read as roots; the registry refuses writes under them with status 1, while an
  // unknown root, an empty path component or a partial root name is a usage error with status 2.
  const RootCase cases[] = {
      {{"reg", "query", "HKPD"}, 0, "HKEY_PERFORMANCE_DATA\n"},
      {{"reg", "query", "hkey_performance_data"}, 0, "HKEY_PERFORMANCE_DATA\n"},
      {{"reg", "query", "HKDD"}, 0, "HKEY_DYN_DATA\n"},
      {{"reg", "export", "HKEY_DYN_DATA"}, 0, "[HKEY_DYN_DATA]\n"},
      {{"reg", "query", "HKEY_DYN_DATA\\x"}, 1, "HKEY_DYN_DATA\\x: not found"},
      {{"reg", "add", "HKDD\\x"}, 1, "HKEY_DYN_DATA\\x: access denied"},
      {{"reg", "add", "HKPD", "--value", "v"},
       1,
       "HKEY_PERFORMANCE_DATA: access denied"},
      {{"reg", "add", "HKCU\\" + longName}, 1, "invalid name"},
      {{"reg", "query", "HKCU\\" + longName}, 1, "invalid name"},
      {{"reg", "query", "HKXX"}, 2, "not a key: HKXX"},
      {{"reg", "query", "HKCU\\a\\\\b"}, 2, "not a key"},
      {{"reg", "query", "HKEY_PERFORMANCE"}, 2, "not a key"},
  };
  for (const RootCase& c : cases) {
    // Only the first 40 characters of the path go into the trace, so the 256-character name
    // doesn't flood it.
    SCOPED_TRACE(c.args[1] + " " + c.args[2].substr(0, 40));
    ToolResult result = Run(c.args);
    if (c.status == 0) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_NE(result.out.find(c.fragment), std::string::npos) << result.out;
    } else {
      ExpectOneLineError(result, c.status, c.fragment);
    }
  }
  ExpectOneLineError(Run({"reg", "query", "HKCU\\" + longName.substr(1)}), 1,
                     "not found");
}

// An empty --registry is a usage error wherever it is given; it never falls
// back to the registry the environment names.
TEST_F(RegCommandTest, EmptyRegistryPathIsAUsageError) {
  // `--registry` with an empty value before the command, between `reg` and its subcommand, or
  // after the arguments, and for several commands.
  const std::vector<std::string> cases[] = {
      {"--registry", "", "reg", "add", "HKCU\\Fallback"},
      {"reg", "--registry", "", "add", "HKCU\\Fallback"},
      {"reg", "add", "HKCU\\Fallback", "--registry", ""},
      {"--registry", "", "info"},
      {"info", "--registry", ""},
      {"register", "--registry", "", ZEPRTL_TEST_LIBRARY},
      {"typelib", "register", ZEPRTL_TEST_LIBRARY, "--registry", ""},
      {"script", "check", "none.rgs", "--registry", ""},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    ToolResult result = Run(args);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find("--registry"), std::string::npos) << result.err;
  }
  // Nothing was created in the fixture's own registry, so no run fell back to it.
  ExpectOneLineError(Run({"reg", "query", "HKCU\\Fallback"}), 1, "not found");
}

// The help says what the tool does with numbers, names it cannot export,
// relative server paths, and which exit status means what.
TEST_F(RegCommandTest, HelpStatesTheRules) {
  const struct {
    std::vector<std::string> args;
    const char* fragment;
  } cases[] = {
      {{"--help"}, "Exit status: 0 success; 1 failure"},
      {{"info", "--help"}, "2 a command line that cannot be parsed"},
      {{"reg", "add", "--help"},
       "decimal, or hexadecimal after 0x; a leading 0 is no octal"},
      {{"reg", "query", "--help"}, "HKPD, HKDD"},
      {{"reg", "export", "--help"}, "a key or value name holding a line break"},
      {{"reg", "export", "--help"}, "a key name holding ']'"},
      {{"reg", "import", "--help"}, "Only hex data continues on the next line"},
      {{"register", "--help"},
       "a bare file name is the file in the current folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const std::string help = Ok(c.args);
    EXPECT_NE(help.find(c.fragment), std::string::npos) << help;
  }
}

TEST_F(RegCommandTest, UsageErrorsExitWithTwo) {
  // An unknown root, an unknown type, a number too big for a DWORD and odd-length binary text are
  // all usage errors, as is a missing key or subcommand.
  const std::vector<std::string> cases[] = {
      {"reg", "query", "HKXX\\Software"},
      {"reg", "add", "HKCU\\x", "--type", "REG_FLOAT"},
      {"reg", "add", "HKCU\\x", "--type", "REG_DWORD", "--data", "4294967296"},
      {"reg", "add", "HKCU\\x", "--type", "REG_BINARY", "--data", "abc"},
      {"reg", "query"},
      {"reg"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(Run(args).status, 2);
  }
  // Every `reg` subcommand answers `--help` with status 0 and a "Usage:" line.
  for (const char* command :
       {"query", "add", "delete", "export", "import", "protect"}) {
    ToolResult help = Run({"reg", command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_NE(help.out.find("Usage:"), std::string::npos) << command;
  }
}

// Query and export write each key's name as the registry keeps it, whatever
// the spelling typed on the command line.
TEST_F(RegCommandTest, QueryAndExportWriteTheStoredSpelling) {
  Ok({"reg", "add", "HKCU\\Software\\R4\\Sub", "--value", "V", "--data", "x"});
  // A lower-case query still prints the first line in the stored spelling, and the sub-key with
  // it.
  const std::string query = Ok({"reg", "query", "hkcu\\software\\r4"});
  EXPECT_EQ(query.substr(0, query.find('\n')),
            "HKEY_CURRENT_USER\\Software\\R4");
  EXPECT_NE(query.find("HKEY_CURRENT_USER\\Software\\R4\\Sub\n"),
            std::string::npos)
      << query;
  const std::string exported =
      Ok({"reg", "export", "HKEY_current_USER\\SOFTWARE\\r4\\sUB"});
  EXPECT_NE(exported.find("\n[HKEY_CURRENT_USER\\Software\\R4\\Sub]\n"),
            std::string::npos)
      << exported;
  // No part of the export keeps the spelling that was typed; every name comes from the store.
  EXPECT_EQ(exported.find("r4"), std::string::npos) << exported;
}

// Every command's help lists --registry, and the version and unknown
// commands are answered by name.
TEST_F(RegCommandTest, EveryCommandListsRegistryAndUnknownOnesAreNamed) {
  const std::vector<std::string> commands[] = {
      {},
      {"register"},
      {"unregister"},
      {"info"},
      {"reg"},
      {"reg", "query"},
      {"reg", "add"},
      {"reg", "delete"},
      {"reg", "export"},
      {"reg", "import"},
      {"reg", "protect"},
      {"script"},
      {"script", "apply"},
      {"script", "remove"},
      {"script", "check"},
      {"typelib"},
      {"typelib", "dump"},
      {"typelib", "register"},
      {"typelib", "unregister"},
  };
  // `args` is taken by value so that `--help` can be appended to each.
  for (std::vector<std::string> args : commands) {
    SCOPED_TRACE(args.empty() ? "zeprtl" : args.back());
    args.push_back("--help");
    const std::string help = Ok(args);
    EXPECT_NE(help.find("--registry"), std::string::npos) << help;
  }
  // The version line is the tool's name and the build's version string.
  EXPECT_EQ(Ok({"--version"}), "zeprtl " ZEPRTL_TEST_VERSION "\n");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } unknown[] = {
      {{"regg"}, "zeprtl: unknown command 'regg'"},
      {{"reg", "qury", "HKCU"}, "zeprtl: unknown command 'reg qury'"},
      {{"--registry", "r.db", "typelib", "dumb", "x.tlb"},
       "zeprtl: unknown command 'typelib dumb'"},
  };
  for (const auto& c : unknown) {
    SCOPED_TRACE(c.message);
    ExpectOneLineError(Run(c.args), 2, c.message);
  }
}

// An unsupported ZEPRTL_ACP is reported once by every command, those that
// convert no text through the ANSI code page included.
TEST_F(RegCommandTest, UnsupportedCodePageIsReportedOnceByEveryCommand) {
  const char kMessage[] =
      "zeprtl: ZEPRTL_ACP=65001 is not a supported ANSI code page";
  // Set for the runs below, and removed at the end, so the tests after this one run without it.
  ASSERT_EQ(setenv("ZEPRTL_ACP", "65001", 1), 0);
  const std::vector<std::string> commands[] = {
      {"reg", "query", "HKCU"}, {"reg", "export", "HKCU"}, {"--version"}};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args.back());
    const ToolResult result = Run(args);
    // The bad code page is only reported: the command still succeeds.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find(kMessage), 0u) << result.err;
    // The message is at the very start of standard error, and searching again from offset 1 finds
    // no second copy.
    EXPECT_EQ(result.err.find(kMessage, 1), std::string::npos) << result.err;
  }
  unsetenv("ZEPRTL_ACP");
}

}  // namespace

// `zeprtl script` run as a program: its diagnostics, its dry runs and checks
// that change nothing, and its exit statuses.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/database_watcher.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_registry.h"
#include "tests/support/tool_runner.h"

namespace {

class ScriptCommandTest : public ::testing::Test {
 protected:
  std::string Script(const std::string& text) {
    std::string path = registry_.folder() + "/script.rgs";
    WriteFile(path, text);
    return path;
  }
  ToolResult Run(const std::vector<std::string>& args) {
    ToolResult result = RunTool(registry_.folder(), args);
    ZeprtlRegReset();  // see what the tool wrote
    return result;
  }
  std::vector<std::string> Dump() {
    return DumpRegistry(HKEY_CURRENT_USER, "HKCU");
  }

  TempRegistry registry_;
};

TEST_F(ScriptCommandTest, ApplyAndRemoveFlushIntoTheDatabaseFile) {
  std::string script = Script("HKCU { Flushed = s 'yes' }");
  ASSERT_EQ(RegSetValueA(HKEY_CURRENT_USER, "Software\\Start", REG_SZ, "x", 0),
            ERROR_SUCCESS);
  ZeprtlRegReset();
  DatabaseWatcher watcher(registry_.path());
  for (const char* mode : {"apply", "remove"}) {
    SCOPED_TRACE(mode);
    const std::string before = watcher.Current();
    ToolResult result = Run({"script", mode, script});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(watcher.Current(), before);
    EXPECT_EQ(watcher.InFileAlone(), watcher.Current());
  }
}

TEST_F(ScriptCommandTest, ApplyAndRemoveWithReplacements) {
  std::string script = Script("HKCU { A = s '%Who%' { val N = d 7 } }");
  ToolResult applied = Run({"script", "apply", script, "-D", "Who=world"});
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out, "result: 0x00000000 S_OK\n");
  EXPECT_EQ(Dump(), (std::vector<std::string>{"HKCU\\A", "HKCU\\A @ = S'world'",
                                              "HKCU\\A [N] = D7"}));
  ToolResult removed = Run({"script", "remove", script, "-D", "Who=world"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(Dump(), std::vector<std::string>());
}

TEST_F(ScriptCommandTest, DryRunAndCheckChangeNothing) {
  CreateKey(HKEY_CURRENT_USER, "Old");
  std::string script = Script("HKCU { Delete Old New = s v }");
  ToolResult dry = Run({"script", "apply", script, "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "create HKCU\\New\n"
            "set HKCU\\New @ = 'v'\n"
            "remove HKCU\\Old\n"
            "result: 0x00000000 S_OK\n");
  ToolResult check = Run({"script", "check", script});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(Dump(), std::vector<std::string>{"HKCU\\Old"});
}

// The engine undoes what it made when a walk fails, and its undo also
// removes keys that existed before; the tool rolls the whole run back, so a
// failed apply or remove leaves the registry exactly as it was.
TEST_F(ScriptCommandTest, AFailedRunChangesNothing) {
  SetString(HKEY_CURRENT_USER, "Software\\Precious", "", "my data");
  CreateKey(HKEY_CURRENT_USER, "Software\\Empty");
  ZeprtlRegReset();
  const std::vector<std::string> before = Dump();
  const struct {
    const char* mode;
    std::string script;
  } kCases[] = {
      // Fails at the value type; the undo would delete Precious and Empty.
      {"apply",
       "HKCU { NoRemove Software { Precious = s 'my data'  Empty  New = s 'x'  "
       "Bad = q 'x' } }"},
      // Removes both, then fails at the root that follows.
      {"remove", "HKCU { NoRemove Software { Precious  Empty } } HKXX { }"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    const std::string failing = Script(c.script);
    ToolResult result = Run({"script", c.mode, failing});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "result: 0x80020009 DISP_E_EXCEPTION\n");
    EXPECT_EQ(Dump(), before);
    ToolResult dry = Run({"script", c.mode, failing, "--dry-run"});
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(dry.out, "result: 0x80020009 DISP_E_EXCEPTION\n");
    EXPECT_EQ(Dump(), before);
  }
}

// A tree removal that cannot remove every key removes none of them: the
// walk goes on as its rules say (a warning), over a tree left whole.
TEST_F(ScriptCommandTest, ATreeRemovalGoesWholeOrNotAtAll) {
  for (const char* key : {"T\\A1", "T\\B2", "T\\C3"}) {
    CreateKey(HKEY_CURRENT_USER, key);
  }
  ZeprtlRegReset();
  ASSERT_EQ(Run({"reg", "protect", "HKCU\\T\\B2"}).status, 0);
  ToolResult forced =
      Run({"script", "apply", Script("HKCU { ForceRemove T = s 'new' }")});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(forced.err.find("forced removal failed: 'T'"), std::string::npos)
      << forced.err;
  EXPECT_EQ(Dump(), (std::vector<std::string>{"HKCU\\T", "HKCU\\T @ = S'new'",
                                              "HKCU\\T\\A1", "HKCU\\T\\B2",
                                              "HKCU\\T\\C3"}));
  // In one file, HKEY_CLASSES_ROOT is SOFTWARE\Classes, which cannot go.
  CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Aaa");
  CreateKey(HKEY_CLASSES_ROOT, "CLSID\\X");
  CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zzz");
  ZeprtlRegReset();
  const std::vector<std::string> machine =
      DumpRegistry(HKEY_LOCAL_MACHINE, "HKLM");
  ToolResult deleted =
      Run({"script", "apply", Script("HKLM { Delete SOFTWARE }")});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_NE(deleted.err.find("forced removal failed: 'SOFTWARE'"),
            std::string::npos)
      << deleted.err;
  EXPECT_EQ(DumpRegistry(HKEY_LOCAL_MACHINE, "HKLM"), machine);
}

// Scripts are ANSI text: a UTF-8 mark before ASCII is read past, other
// encodings are named; lines end at LF, CR LF or CR alone; endless input
// stops at the limit, and a pipe is read as it is written.
TEST_F(ScriptCommandTest, EncodingsLineEndsAndEndlessInput) {
  const struct {
    const char* name;
    std::string script;
    int status;
    std::string message;  // in standard error
  } kCases[] = {
      {"UTF-8 mark, ASCII", "\xEF\xBB\xBFHKCU { A = s 'x' }", 0, ""},
      {"UTF-8 mark, beyond ASCII", "\xEF\xBB\xBFHKCU { Caf\xC3\xA9 }", 1,
       "is UTF-8 text beyond ASCII"},
      {"UTF-16LE", std::string("\xFF\xFEH\0K\0", 6), 1, "is UTF-16LE text;"},
      {"UTF-16BE", std::string("\xFE\xFF\0H\0K", 6), 1, "is UTF-16BE text;"},
      {"UTF-16LE without a mark", std::string("H\0K\0C\0U\0", 8), 1,
       "is UTF-16LE text without a byte-order mark"},
      {"LF", "HKCU\n{\n  A = x 1\n}\n", 1, "at line 3, column 8"},
      {"CR LF", "HKCU\r\n{\r\n  A = x 1\r\n}\r\n", 1, "at line 3, column 8"},
      {"CR", "HKCU\r{\r  A = x 1\r}\r", 1, "at line 3, column 8"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ToolResult result = Run({"script", "check", Script(c.script)});
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  ToolResult endless = Run({"script", "check", "/dev/zero"});
  EXPECT_EQ(endless.status, 1);
  EXPECT_NE(endless.err.find("holds more than"), std::string::npos)
      << endless.err;
  // A pipe nobody writes is empty, not a wait without end (the timeout
  // only ends a run that would hang).
  const std::string fifo = registry_.folder() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ToolResult unwritten =
      RunProgram(registry_.folder(),
                 {"timeout", "60", ZEPRTL_TEST_TOOL, "script", "check", fifo});
  EXPECT_EQ(unwritten.status, 0) << unwritten.err;
}

struct DiagnosticCase {
  const char* name;
  std::string script;
  std::vector<std::string> extra;
  std::string message;
};

TEST_F(ScriptCommandTest, FailuresNameTheConditionThePlaceAndTheToken) {
  const DiagnosticCase cases[] = {
      {"type",
       "HKCU\n{\n  A = x 1\n}\n",
       {},
       "error: TypeNotInTable at line 3, column 8 of the expanded script, "
       "token 'x'\n"},
      {"root",
       "HKXX { }",
       {},
       "error: RootNotInTable at line 1, column 5 of the expanded script, "
       "token 'HKXX'\n"},
      {"marker",
       "HKCU { A = s %Nope% }",
       {},
       "error: NameNotInMap at line 1, column 15 of the script, token "
       "'Nope'\n"},
      {"end",
       "HKCU { A",
       {},
       "error: ScriptEndedEarly at line 1, column 9 of the expanded script\n"},
  };
  for (const DiagnosticCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"script", "check", Script(c.script)};
    ToolResult result = Run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "result: 0x80020009 DISP_E_EXCEPTION\n");
  }
}

// Hostile scripts: each is refused with one line naming why, and the
// registry is left as it was.
TEST_F(ScriptCommandTest, RefusedScriptsSayWhyAndChangeNothing) {
  // Too deep, and with a fault further on, which the undo never reaches.
  std::string deep = "HKCU {";
  for (int i = 0; i < 1000; ++i) deep += " a {";
  deep += std::string(1001, '}');
  const struct {
    const char* name;
    std::string script;
    const char* mode;
    std::string message;
    std::string result;
  } cases[] = {
      {"empty key name", "HKCU { NoRemove Keep { ForceRemove '' } }", "remove",
       "error: EmptyKeyName at line 1, column 38 of the expanded script, token "
       "''\n",
       "result: 0x80020009 DISP_E_EXCEPTION\n"},
      {"a brace after a modifier", "HKCU { NoRemove }", "apply",
       "error: MisplacedToken at line 1, column 18 of the expanded script, "
       "token '}'\n",
       "result: 0x80020009 DISP_E_EXCEPTION\n"},
      {"nesting deeper than the registry's", deep, "apply",
       "error: NestingTooDeep at line 1, column 2055 of the expanded script, "
       "token '{'\n",
       "result: 0x80020009 DISP_E_EXCEPTION\n"},
      {"a marker name too long",
       "HKCU { A = s %" + std::string(32, 'N') + "% }", "apply",
       "error: MarkerNameTooLong at line 1, column 15 of the script, token '" +
           std::string(32, 'N') + "'\n",
       "result: 0x80004005 E_FAIL\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CreateKey(HKEY_CURRENT_USER, "Keep\\Deep");
    ZeprtlRegReset();
    ToolResult result = Run({"script", c.mode, Script(c.script)});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, c.result);
    EXPECT_EQ(Dump(),
              (std::vector<std::string>{"HKCU\\Keep", "HKCU\\Keep\\Deep"}));
  }
}

// The engine reads a script up to its first NUL: a file holding one would
// be cut there (here removing Deep, for the name "Deep<NUL>Junk"), so it is
// refused with where the NUL is, and nothing runs.
TEST_F(ScriptCommandTest, ScriptsHoldingANulAreRefused) {
  CreateKey(HKEY_CURRENT_USER, "Keep\\Deep");
  ZeprtlRegReset();
  const char text[] = "HKCU\n{\n  NoRemove Keep\n  {\n    Deep\0Junk\n  }\n}\n";
  const std::string path = Script(std::string(text, sizeof(text) - 1));
  for (const char* mode : {"remove", "apply", "check"}) {
    SCOPED_TRACE(mode);
    ToolResult result = Run({"script", mode, path});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "zeprtl: " + path +
                              ": line 5, column 9: a NUL byte, which no "
                              "registry script holds (nothing run)\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Dump(),
              (std::vector<std::string>{"HKCU\\Keep", "HKCU\\Keep\\Deep"}));
  }
}

TEST_F(ScriptCommandTest, WarnsAboutWhatTheWalkPassesOver) {
  CreateKey(HKEY_CURRENT_USER, "R");
  ASSERT_NO_FATAL_FAILURE(MakeKeyReadOnly(HKEY_CURRENT_USER, "R"));
  ZeprtlRegReset();
  ToolResult result = Run({"script", "apply", Script("HKCU { R = s v }")});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("warning: value not written: '(default)'"),
            std::string::npos)
      << result.err;
}

// Unregistering passes over a key that may only be read, with all it holds;
// the tool says so, and names the error of a removal that failed by its
// Win32 name.
TEST_F(ScriptCommandTest, RemoveWarnsAboutKeysThatMayOnlyBeRead) {
  CreateKey(HKEY_CURRENT_USER, "MyApp\\Inner");
  CreateKey(HKEY_CURRENT_USER, "Outer\\Locked");
  for (const char* path : {"MyApp", "Outer\\Locked"}) {
    ASSERT_NO_FATAL_FAILURE(MakeKeyReadOnly(HKEY_CURRENT_USER, path));
  }
  ZeprtlRegReset();
  ToolResult result =
      Run({"script", "remove",
           Script("HKCU { MyApp { Inner } ForceRemove Outer }")});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err,
            "warning: skipped: 'MyApp' may only be read\n"
            "warning: forced removal failed: 'Outer': error 5 "
            "(ERROR_ACCESS_DENIED)\n");
  EXPECT_EQ(Dump(),
            (std::vector<std::string>{"HKCU\\MyApp", "HKCU\\MyApp\\Inner",
                                      "HKCU\\Outer", "HKCU\\Outer\\Locked"}));
}

TEST_F(ScriptCommandTest, UsageErrors) {
  EXPECT_EQ(Run({"script"}).status, 2);
  EXPECT_EQ(Run({"script", "apply"}).status, 2);
  ToolResult define =
      Run({"script", "apply", Script("HKCU { }"), "-D", "novalue"});
  EXPECT_EQ(define.status, 2);
  EXPECT_EQ(define.err, "zeprtl: -D wants NAME=VALUE, not 'novalue'\n");
  ToolResult missing =
      Run({"script", "apply", registry_.folder() + "/none.rgs"});
  EXPECT_EQ(missing.status, 1);
}

}  // namespace

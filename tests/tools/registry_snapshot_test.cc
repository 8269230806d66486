// `zeprtl script apply --dry-run` lists every change, whatever the size of a
// value and however long a name is in the ANSI code page: the snapshot it
// compares reads every key and value in full.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/temp_registry.h"
#include "tests/support/tool_runner.h"

namespace {

class RegistrySnapshotTest : public ::testing::Test {
 protected:
  // Sets HKCU\`path` value `name` (UTF-16, any length) to `data`.
  void SetValue(const std::u16string& path, const std::u16string& name,
                DWORD type, const std::vector<BYTE>& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, type, data.data(),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
  void SetText(const std::u16string& path, const std::u16string& name,
               char text) {
    SetValue(path, name, REG_SZ, {static_cast<BYTE>(text), 0, 0, 0});
  }

  // The lines of a dry run of `script`.
  std::string DryRun(const std::string& script) {
    ZeprtlRegReset();  // the tool sees everything written here
    const std::string file = registry_.folder() + "/dry.rgs";
    WriteFile(file, script);
    ToolResult result =
        RunTool(registry_.folder(), {"script", "apply", file, "--dry-run"});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }

  TempRegistry registry_;
};

TEST_F(RegistrySnapshotTest, ValuesOfAnySizeAreCompared) {
  // Values are listed in the order they were made: the big one first.
  SetValue(u"R", u"Big", REG_BINARY, std::vector<BYTE>(70000, 0x5A));
  SetText(u"R", u"Small", 'a');
  struct DryRunCase {
    const char* script;
    std::vector<std::string> lines;
  };
  const DryRunCase cases[] = {
      {"HKCU { R { val Small = s 'b' } }",
       {"change HKCU\\R [Small] = 'b' (was 'a')"}},
      {"HKCU { ForceRemove R { val Small = s 'a' } }",
       {"delete HKCU\\R [Big]"}},
      {"HKCU { Delete R }",
       {"delete HKCU\\R [Big]", "delete HKCU\\R [Small]", "remove HKCU\\R"}},
  };
  for (const DryRunCase& c : cases) {
    SCOPED_TRACE(c.script);
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    EXPECT_EQ(DryRun(c.script), expected + "result: 0x00000000 S_OK\n");
  }
}

// Under a double-byte code page a name takes up to two bytes a character:
// a key name of 255 characters and a value name of 16383 still fit.
TEST_F(RegistrySnapshotTest, LongNamesInADoubleByteCodePage) {
  const std::u16string wide(200, u'\u3042');  // two bytes each in code page 932
  SetText(u"A" + wide, u"v", 'x');            // listed before "New"
  SetText(u"R", std::u16string(9000, u'\u3042'), 'x');
  SetText(u"R", u"Small", 'a');
  setenv("ZEPRTL_ACP", "932", 1);  // the tool's code page
  const std::string out = DryRun("HKCU { New = s v R { val Small = s 'b' } }");
  unsetenv("ZEPRTL_ACP");
  EXPECT_EQ(out,
            "create HKCU\\New\n"
            "set HKCU\\New @ = 'v'\n"
            "change HKCU\\R [Small] = 'b' (was 'a')\n"
            "result: 0x00000000 S_OK\n");
}

}  // namespace

// `zeprtl reg` run as a program against what Windows' own registry has: its
// hives, which .reg files written there name, and exports that read while
// another connection holds the write lock.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/platform.h"
#include "tests/support/temp_registry.h"
#include "tests/support/tool_runner.h"

namespace {

class RegHivesAndExportTest : public ::testing::Test {
 protected:
  ToolResult Run(const std::vector<std::string>& args) {
    return RunTool(registry_.folder(), args);
  }

  TempRegistry registry_;
};

TEST_F(RegHivesAndExportTest, FilesNamingWindowsHivesImport) {
  const std::string file = registry_.folder() + "/hives.reg";
  WriteFile(file,
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Zep]\r\n"
            "\"Start\"=dword:00000003\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\Zep]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SAM\\Zep]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SECURITY\\Zep]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zep]\r\n\r\n"
            "[HKEY_USERS\\.DEFAULT\\Software\\Zep]\r\n@=\"default user\"\r\n");
  ToolResult result = Run({"reg", "import", file});
  EXPECT_EQ(result.status, 0) << result.err;
  char text[32] = {};
  LONG size = sizeof(text);
  ASSERT_EQ(RegQueryValueA(HKEY_USERS, ".DEFAULT\\Software\\Zep", text, &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, "default user");
  // A key beside the hives is refused, and the file changes nothing.
  const std::string beside = registry_.folder() + "/beside.reg";
  WriteFile(beside,
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_USERS\\.DEFAULT\\Software\\Other]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Zep]\r\n");
  result = Run({"reg", "import", beside});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("line 5: access denied"), std::string::npos)
      << result.err;
  HKEY key = nullptr;
  EXPECT_EQ(
      RegOpenKeyExA(HKEY_USERS, ".DEFAULT\\Software\\Other", 0, KEY_READ, &key),
      ERROR_FILE_NOT_FOUND);
}

TEST_F(RegHivesAndExportTest, ExportNeedsNoWriteLock) {
  ASSERT_EQ(RegSetValueA(HKEY_CURRENT_USER, "Software\\Zep", REG_SZ, "kept", 0),
            ERROR_SUCCESS);
  ZeprtlRegReset();
  // Another connection holds the write lock for the whole export.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(registry_.path().c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ToolResult result = Run({"reg", "export", "HKCU\\Software\\Zep"});
  EXPECT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(writer);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("[HKEY_CURRENT_USER\\Software\\Zep]\n@=\"kept\"\n"),
            std::string::npos)
      << result.out;
}

}  // namespace

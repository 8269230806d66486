// `zeprtl reg` run as a program against what Windows' own registry has: its
// hives, which .reg files written there name, and exports that read while
// another connection holds the write lock, and files an earlier build left
// with names it stored otherwise than given.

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

// Adds to `db` a row as builds before this one stored a name given with an
// unpaired surrogate: the name bound as UTF-16 (which SQLite turns into
// other text), the folded name made from the units as given. `position` < 0:
// a key beneath `owner`; else a REG_DWORD value of `owner` at `position`.
void AddOldRow(sqlite3* db, int64_t owner, const std::u16string& name,
               int64_t position) {
  std::vector<unsigned char> fold;
  for (char16_t unit : name) {
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - 32);
    fold.push_back(static_cast<unsigned char>(unit >> 8));
    fold.push_back(static_cast<unsigned char>(unit & 0xFF));
  }
  sqlite3_stmt* insert = nullptr;
  const char* sql =
      position < 0
          ? "INSERT INTO keys(parent, name, fold, lastWrite) VALUES(?, ?, ?, 0)"
          : "INSERT INTO vals(key, name, fold, position, type, data)"
            " VALUES(?, ?, ?, ?, 4, x'07000000')";
  ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &insert, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_bind_int64(insert, 1, owner);
  sqlite3_bind_text16(insert, 2, name.data(), static_cast<int>(name.size() * 2),
                      SQLITE_TRANSIENT);
  sqlite3_bind_blob(insert, 3, fold.data(), static_cast<int>(fold.size()),
                    SQLITE_TRANSIENT);
  if (position >= 0) sqlite3_bind_int64(insert, 4, position);
  EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(insert);
}

int64_t KeyId(sqlite3* db, const char* name) {
  sqlite3_stmt* find = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE name = ?", -1,
                               &find, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(find, 1, name, -1, SQLITE_TRANSIENT);
  const int64_t id =
      sqlite3_step(find) == SQLITE_ROW ? sqlite3_column_int64(find, 0) : -1;
  sqlite3_finalize(find);
  return id;
}

// Names that an earlier build stored from units with an unpaired surrogate
// become the text they read back as, once, so that every key above them
// exports and reads back; two that read back alike are told apart by the
// key's id (for values, the position).
TEST_F(RegHivesAndExportTest, NamesStoredOtherwiseThanGivenBecomeReachable) {
  ASSERT_EQ(RegSetValueA(HKEY_CURRENT_USER, "Software\\Vendor\\Fine", REG_SZ,
                         "kept", 0),
            ERROR_SUCCESS);
  ZeprtlRegReset();
  const std::u16string high(1, static_cast<char16_t>(0xD800));
  const std::u16string low(1, static_cast<char16_t>(0xDC00));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(registry_.path().c_str(), &db), SQLITE_OK);
  const int64_t vendor = KeyId(db, "Vendor");
  const int64_t fine = KeyId(db, "Fine");
  AddOldRow(db, vendor, u"Bad" + high, -1);
  AddOldRow(db, vendor, u"Bad" + std::u16string(1, char16_t(0xDBFF)), -1);
  AddOldRow(db, vendor, u"Lone" + high + u"X", -1);
  AddOldRow(db, fine, u"w" + low + u"z", 10);
  AddOldRow(db, fine, u"w\U0001007A", 11);  // stored as given
  const int64_t second = KeyId(db, "Lone\xF0\x90\x81\x98") - 1;
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM meta WHERE name = 'namesRepaired'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::string replaced = "Bad\xEF\xBF\xBD";  // U+FFFD
  const std::string expected =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CURRENT_USER\\Software\\Vendor]\n\n"
      "[HKEY_CURRENT_USER\\Software\\Vendor\\" +
      replaced +
      "]\n\n"
      "[HKEY_CURRENT_USER\\Software\\Vendor\\" +
      replaced + "~" + std::to_string(second) +
      "]\n\n"
      "[HKEY_CURRENT_USER\\Software\\Vendor\\Fine]\n"
      "@=\"kept\"\n"
      // U+1007A: the surrogate joined with the z after it.
      "\"w\xF0\x90\x81\xBA~10\"=dword:00000007\n"
      "\"w\xF0\x90\x81\xBA\"=dword:00000007\n\n"
      // U+10058: likewise with the X.
      "[HKEY_CURRENT_USER\\Software\\Vendor\\Lone\xF0\x90\x81\x98]\n\n";
  ToolResult exported = Run({"reg", "export", "HKCU\\Software\\Vendor"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, expected);
  ToolResult whole = Run({"reg", "query", "HKCU", "--recursive"});
  EXPECT_EQ(whole.status, 0) << whole.err;
  const std::string file = registry_.folder() + "/vendor.reg";
  WriteFile(file, exported.out);
  EXPECT_EQ(Run({"reg", "delete", "HKCU\\Software\\Vendor"}).status, 0);
  ToolResult imported = Run({"reg", "import", file});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(Run({"reg", "export", "HKCU\\Software\\Vendor"}).out, expected);
}

}  // namespace

// The registry's database: where it lives, what a damaged or unusable file
// gives, and how it bears forks, killed writers and concurrent writers.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/platform.h"
#include "tests/support/database_watcher.h"
#include "tests/support/file_bytes.h"
#include "tests/support/log_syncs.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_hives.h"
#include "tests/support/temp_registry.h"

extern char** environ;

namespace {

std::string LastProblem() {
  char buffer[1024];
  ZeprtlRegLastProblem(buffer, sizeof(buffer));
  return buffer;
}

std::string DatabasePath() {
  char buffer[1024];
  ZeprtlRegDatabasePath(buffer, sizeof(buffer));
  return buffer;
}

LONG TouchRegistry() {
  return RegSetValueA(HKEY_CURRENT_USER, "Software\\Zep", REG_SZ, "x", 0);
}

// Saves an environment variable and puts it back.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    const char* value = std::getenv(name);
    had_ = value != nullptr;
    if (had_) value_ = value;
  }
  ~SavedVariable() {
    if (had_) {
      setenv(name_, value_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_;
  std::string value_;
};

// ---------------------------------------------------------------------------
// Location
// ---------------------------------------------------------------------------

std::string HivePath(HKEY root) {
  char buffer[1024];
  ZeprtlRegHivePath(root, buffer, sizeof(buffer));
  return buffer;
}

// Sets the environment variable `name` to `value`; null unsets it.
void SetVariable(const char* name, const char* value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

TEST(RegistryLocationTest, EnvironmentChoosesTheFiles) {
  TempRegistry registry;
  SavedVariable savedRegistry("ZEPRTL_REGISTRY");
  SavedVariable savedMachine("ZEPRTL_MACHINE_REGISTRY");
  SavedVariable savedUser("ZEPRTL_USER_REGISTRY");
  SavedVariable savedData("XDG_DATA_HOME");
  SavedVariable savedHome("HOME");
  const std::string root = registry.folder();
  const std::string data = root + "/data";
  struct Case {
    const char* name;
    const char* registry;  // null: unset
    const char* machine;   // null: unset
    const char* user;      // null: unset
    const char* data;      // null: unset
    std::string expectedMachine;
    std::string expectedUser;
  };
  const Case cases[] = {
      {"ZEPRTL_REGISTRY: one file for both", "/x/chosen.db", "/x/m.db",
       "/x/u.db", data.c_str(), "/x/chosen.db", "/x/chosen.db"},
      {"the hives' own variables", nullptr, "/x/m.db", "/x/u.db", data.c_str(),
       "/x/m.db", "/x/u.db"},
      {"XDG_DATA_HOME for the user's", nullptr, nullptr, nullptr, data.c_str(),
       "/var/lib/zeprtl/machine.db", data + "/zeprtl/user.db"},
      {"relative XDG_DATA_HOME ignored", nullptr, nullptr, nullptr, "relative",
       "/var/lib/zeprtl/machine.db",
       root + "/home/.local/share/zeprtl/user.db"},
      {"HOME last", nullptr, nullptr, nullptr, nullptr,
       "/var/lib/zeprtl/machine.db",
       root + "/home/.local/share/zeprtl/user.db"},
  };
  setenv("HOME", (root + "/home").c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetVariable("ZEPRTL_REGISTRY", c.registry);
    SetVariable("ZEPRTL_MACHINE_REGISTRY", c.machine);
    SetVariable("ZEPRTL_USER_REGISTRY", c.user);
    SetVariable("XDG_DATA_HOME", c.data);
    ZeprtlRegReset();
    EXPECT_EQ(HivePath(HKEY_LOCAL_MACHINE), c.expectedMachine);
    EXPECT_EQ(DatabasePath(), c.expectedMachine);
    EXPECT_EQ(HivePath(HKEY_CURRENT_USER), c.expectedUser);
  }
  // The last case's user file and folders are made on first use, the file
  // 0600; the machine's file (never the real one here) 0644 in a 0755 folder.
  setenv("ZEPRTL_MACHINE_REGISTRY", (root + "/machine/m.db").c_str(), 1);
  ZeprtlRegReset();
  ASSERT_EQ(TouchRegistry(), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zep", REG_SZ, "x", 0),
            ERROR_SUCCESS);
  const struct {
    std::string path;
    unsigned mode;
  } made[] = {
      {root + "/home/.local/share/zeprtl/user.db", 0600},
      {root + "/home/.local/share/zeprtl", 0700},
      {root + "/machine/m.db", 0644},
      {root + "/machine", 0755},
  };
  for (const auto& file : made) {
    SCOPED_TRACE(file.path);
    struct stat info;
    ASSERT_EQ(stat(file.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, file.mode);
  }
  ZeprtlRegReset();
}

// ---------------------------------------------------------------------------
// Unusable databases: a clear error, nothing changed
// ---------------------------------------------------------------------------

TEST(RegistryDamageTest, FileThatIsNotADatabaseIsReportedAndLeftAlone) {
  TempRegistry registry;
  std::string garbage;
  for (int i = 0; i < 200; ++i) garbage += "not a registry at all ";
  WriteFile(registry.path(), garbage);
  ASSERT_EQ(chmod(registry.path().c_str(), 0600), 0);  // private, as made
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_REGISTRY_CORRUPT);
  char buffer[8];
  LONG size = sizeof(buffer);
  EXPECT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "x", buffer, &size),
            ERROR_REGISTRY_CORRUPT);
  EXPECT_NE(LastProblem().find(registry.path() + " is corrupt"),
            std::string::npos)
      << LastProblem();
  EXPECT_TRUE(ReadFile(registry.path()) == garbage);
}

TEST(RegistryDamageTest, DamagedPagesAreReportedAndLeftAlone) {
  TempRegistry registry;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Many", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::string filler(400, 'f');
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(
        RegSetValueExA(key, ("value" + std::to_string(i)).c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(filler.c_str()),
                       static_cast<DWORD>(filler.size() + 1)),
        ERROR_SUCCESS);
  }
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  ZeprtlRegReset();  // checkpoints the log into the file
  std::string bytes = ReadFile(registry.path());
  ASSERT_GT(bytes.size(), 16384u);
  for (size_t i = 4096 + 100; i < 4096 * 3; ++i) bytes[i] = '\xA5';
  WriteFile(registry.path(), bytes);
  EXPECT_EQ(TouchRegistry(), ERROR_REGISTRY_CORRUPT);
  EXPECT_NE(LastProblem().find("corrupt"), std::string::npos) << LastProblem();
  EXPECT_TRUE(ReadFile(registry.path()) == bytes);
}

TEST(RegistryDamageTest, ForeignSqliteDatabaseIsRefusedAndLeftAlone) {
  TempRegistry registry;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(registry.path().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE photos(id INTEGER); "
                         "INSERT INTO photos VALUES(1)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  ASSERT_EQ(chmod(registry.path().c_str(), 0600), 0);  // private, as made
  const std::string before = ReadFile(registry.path());
  EXPECT_EQ(TouchRegistry(), ERROR_REGISTRY_CORRUPT);
  EXPECT_NE(LastProblem().find("not a ZepRtl registry"), std::string::npos)
      << LastProblem();
  EXPECT_TRUE(ReadFile(registry.path()) == before);
}

TEST(RegistryDamageTest, UnusableLocationsGiveAClearError) {
  TempRegistry registry;
  const std::string file = registry.folder() + "/plain-file";
  WriteFile(file, "x");
  const std::string folder = registry.folder() + "/a-folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  struct Case {
    std::string path;
    std::string problem;
  };
  const Case cases[] = {
      {file + "/registry.db", "cannot open registry database " + file},
      {folder, "cannot open registry database " + folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    setenv("ZEPRTL_REGISTRY", c.path.c_str(), 1);
    ZeprtlRegReset();
    EXPECT_EQ(TouchRegistry(), ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(LastProblem().rfind(c.problem, 0), 0u) << LastProblem();
  }
  EXPECT_EQ(ReadFile(file), "x");
}

// Opening reads only the file's first pages, so a registry whose tables are
// gone is refused by what opening checks, not later by a failed statement.
TEST(RegistryDamageTest, StoreWithoutItsTablesIsRefusedAndLeftAlone) {
  constexpr const char* kRemovals[] = {
      "DROP INDEX valsByPosition",
      "DROP TABLE vals",
      "DROP TABLE keys",
  };
  for (const char* removal : kRemovals) {
    SCOPED_TRACE(removal);
    TempRegistry registry;
    ASSERT_EQ(TouchRegistry(), ERROR_SUCCESS);
    ZeprtlRegReset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(registry.path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, removal, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const std::string before = ReadFile(registry.path());
    EXPECT_EQ(TouchRegistry(), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(LastProblem(), "registry database " + registry.path() +
                                 " is corrupt: tables are missing");
    EXPECT_TRUE(ReadFile(registry.path()) == before);
  }
}

struct OtherVersionCase {
  const char* what;
  const char* sql;    // turns a store of this build into the other one
  const char* shown;  // the version the refusal names
};

constexpr OtherVersionCase kOtherVersionCases[] = {
    // As the build before the fixed folding table left it: names folded by
    // its C library, which upper-cased nothing beyond ASCII, so that long s
    // and S were two siblings. The table folds both to S: converting the
    // names would make two keys one.
    {"version 1, names folded by another C library",
     "UPDATE meta SET value = 1 WHERE name = 'version';"
     "INSERT OR REPLACE INTO meta(name, value) VALUES('fold', 1234);"
     "INSERT INTO keys(parent, name, fold, lastWrite)"
     " VALUES(2, 'S', x'0053', 0), (2, char(383), x'017F', 0)",
     "1"},
    {"a newer version", "UPDATE meta SET value = 4 WHERE name = 'version'",
     "4"},
    {"a version that is no number",
     "UPDATE meta SET value = '2\nx' WHERE name = 'version'", "unknown"},
};

TEST(RegistryDamageTest, StoreOfAnotherFormatVersionIsRefusedAndLeftAlone) {
  for (const OtherVersionCase& c : kOtherVersionCases) {
    SCOPED_TRACE(c.what);
    TempRegistry registry;
    ASSERT_EQ(TouchRegistry(), ERROR_SUCCESS);
    ZeprtlRegReset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(registry.path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const std::string before = ReadFile(registry.path());
    EXPECT_EQ(TouchRegistry(), ERROR_REGISTRY_CORRUPT);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key),
              ERROR_REGISTRY_CORRUPT);
    const std::string expected =
        "registry database " + registry.path() + " has format version " +
        c.shown +
        ", this build reads only versions 2 and 3 (left untouched): " +
        "export its keys with the zeprtl that wrote it (zeprtl reg export), " +
        "move the file away, then import them";
    EXPECT_EQ(LastProblem(), expected);
    EXPECT_TRUE(ReadFile(registry.path()) == before);
  }
}

// ---------------------------------------------------------------------------
// Format version 2: converted on opening, read as it is when it cannot be
// ---------------------------------------------------------------------------

// Runs `sql` on the registry file through a connection of its own.
void RunSql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The first row's first column of `sql` as text.
std::string SqlText(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  std::string text;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return text;
}

// A store of this build turned into one of format version 2, with the key
// HKCU\Software\Zep holding "old" in its default value, every time 1.
constexpr char kToVersion2[] =
    "ALTER TABLE vals DROP COLUMN written;"
    "UPDATE meta SET value = 2 WHERE name = 'version';"
    "UPDATE keys SET lastWrite = 1";

int64_t Ticks(const FILETIME& time) {
  return static_cast<int64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// The last-write time of HKCU\Software\Zep as RegQueryInfoKey and as
// RegEnumKeyEx of its parent report it; they must agree.
int64_t ZepLastWrite() {
  HKEY key = nullptr;
  FILETIME info = {0, 0};
  EXPECT_EQ(
      RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zep", 0, KEY_READ, &key),
      ERROR_SUCCESS);
  EXPECT_EQ(
      RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, &info),
      ERROR_SUCCESS);
  RegCloseKey(key);
  HKEY parent = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &parent),
            ERROR_SUCCESS);
  char name[8];
  DWORD chars = sizeof(name);
  FILETIME enumerated = {0, 0};
  EXPECT_EQ(RegEnumKeyExA(parent, 0, name, &chars, nullptr, nullptr, nullptr,
                          &enumerated),
            ERROR_SUCCESS);
  RegCloseKey(parent);
  EXPECT_STREQ(name, "Zep");
  EXPECT_EQ(Ticks(info), Ticks(enumerated));
  return Ticks(info);
}

std::string ZepDefault() {
  char buffer[16] = "";
  LONG size = sizeof(buffer);
  EXPECT_EQ(RegQueryValueA(HKEY_CURRENT_USER, "Software\\Zep", buffer, &size),
            ERROR_SUCCESS);
  return buffer;
}

TEST(RegistryVersionTest, Version2IsConvertedOnOpeningWithEverythingKept) {
  TempRegistry registry;
  ASSERT_EQ(TouchRegistry(), ERROR_SUCCESS);
  ZeprtlRegReset();
  RunSql(registry.path(), kToVersion2);
  EXPECT_EQ(ZepDefault(), "x");
  EXPECT_EQ(ZepLastWrite(), 1);
  EXPECT_EQ(
      SqlText(registry.path(), "SELECT value FROM meta WHERE name = 'version'"),
      "3");
  EXPECT_EQ(
      SqlText(registry.path(), "SELECT count(*) FROM vals WHERE written = 0"),
      "1");
  ASSERT_EQ(RegSetValueA(HKEY_CURRENT_USER, "Software\\Zep", REG_SZ, "new", 0),
            ERROR_SUCCESS);
  EXPECT_EQ(ZepDefault(), "new");
  EXPECT_GT(ZepLastWrite(), 1);
}

// Another process holding the write lock keeps the file at version 2 for
// this opening; reads do not wait for it, and writes afterwards keep the
// key's time as version 2 does. The next opening converts.
TEST(RegistryVersionTest, Version2HeldByAWriterIsReadAndWrittenAsItIs) {
  TempRegistry registry;
  ASSERT_EQ(TouchRegistry(), ERROR_SUCCESS);
  ZeprtlRegReset();
  RunSql(registry.path(), kToVersion2);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(registry.path().c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(ZepDefault(), "x");
  EXPECT_EQ(ZepLastWrite(), 1);
  ASSERT_EQ(sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(writer);
  EXPECT_EQ(
      SqlText(registry.path(), "SELECT value FROM meta WHERE name = 'version'"),
      "2");
  ASSERT_EQ(RegSetValueA(HKEY_CURRENT_USER, "Software\\Zep", REG_SZ, "new", 0),
            ERROR_SUCCESS);
  EXPECT_EQ(ZepDefault(), "new");
  EXPECT_GT(ZepLastWrite(), 1);
  ZeprtlRegReset();
  EXPECT_EQ(ZepDefault(), "new");
  EXPECT_EQ(
      SqlText(registry.path(), "SELECT value FROM meta WHERE name = 'version'"),
      "3");
}

// A store of this build with its values moved into a table with row ids of
// its own, the layout of files made by earlier builds.
constexpr char kToFormerValueTable[] =
    "CREATE TABLE former(key INTEGER NOT NULL, position INTEGER NOT NULL,"
    " name TEXT NOT NULL, fold BLOB NOT NULL, type INTEGER NOT NULL,"
    " data BLOB NOT NULL, written INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY(key, fold));"
    "INSERT INTO former SELECT key, position, name, fold, type, data, written"
    " FROM vals;"
    "DROP TABLE vals;"
    "ALTER TABLE former RENAME TO vals;"
    "CREATE UNIQUE INDEX valsByPosition ON vals(key, position);";

// Files of the former layout, in version 3 and in version 2, read, convert
// and write as files of the present one do.
TEST(RegistryVersionTest, FilesOfTheFormerValueLayoutWorkAsBefore) {
  const struct {
    const char* name;
    const char* toVersion;
  } kFiles[] = {{"version 3", ""}, {"version 2", kToVersion2}};
  for (const auto& file : kFiles) {
    SCOPED_TRACE(file.name);
    TempRegistry registry;
    ASSERT_EQ(TouchRegistry(), ERROR_SUCCESS);
    ZeprtlRegReset();
    RunSql(registry.path(), kToFormerValueTable);
    RunSql(registry.path(), file.toVersion);
    EXPECT_EQ(ZepDefault(), "x");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zep", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "added", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>("a"), 2),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueA(HKEY_CURRENT_USER, "Software\\Zep", REG_SZ, "y", 0),
              ERROR_SUCCESS);
    ZeprtlRegReset();
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zep", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(ZepDefault(), "y");
    // The default value came first and keeps its place before the new one.
    const char* const kOrder[] = {"", "added"};
    for (DWORD i = 0; i < 2; ++i) {
      char name[16];
      DWORD chars = sizeof(name);
      ASSERT_EQ(RegEnumValueA(key, i, name, &chars, nullptr, nullptr, nullptr,
                              nullptr),
                ERROR_SUCCESS);
      EXPECT_STREQ(name, kOrder[i]);
    }
    EXPECT_EQ(RegDeleteValueA(key, "added"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "added"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(SqlText(registry.path(),
                      "SELECT value FROM meta WHERE name = 'version'"),
              "3");
  }
}

// Every change of a key's values moves its last-write time, which reads
// alone leave as it was; a value's time and the key's own are both kept.
TEST(RegistryVersionTest, ValueChangesMoveTheKeysLastWriteTime) {
  struct Change {
    const char* what;
    LONG (*apply)();
  };
  const Change kChanges[] = {
      {"default value replaced",
       [] {
         return RegSetValueA(HKEY_CURRENT_USER, "Software\\Zep", REG_SZ, "y",
                             0);
       }},
      {"value added",
       [] {
         HKEY key = nullptr;
         LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zep", 0,
                                 KEY_SET_VALUE, &key);
         if (rc == ERROR_SUCCESS) {
           rc = RegSetValueExA(key, "added", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>("a"), 2);
         }
         RegCloseKey(key);
         return rc;
       }},
      {"default value deleted",
       [] {
         HKEY key = nullptr;
         LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zep", 0,
                                 KEY_SET_VALUE, &key);
         if (rc == ERROR_SUCCESS) rc = RegDeleteValueA(key, nullptr);
         RegCloseKey(key);
         return rc;
       }},
  };
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.what);
    TempRegistry registry;
    ASSERT_EQ(TouchRegistry(), ERROR_SUCCESS);
    ZeprtlRegReset();
    RunSql(registry.path(),
           "UPDATE keys SET lastWrite = 1; UPDATE vals SET written = 0");
    EXPECT_EQ(ZepDefault(), "x");
    EXPECT_EQ(ZepLastWrite(), 1);
    ASSERT_EQ(change.apply(), ERROR_SUCCESS);
    const int64_t written = ZepLastWrite();
    EXPECT_GT(written, 1);
    EXPECT_EQ(ZepLastWrite(), written);
  }
}

// Runs `work` in a forked child, which its own return value ends (0: true).
template <typename Work>
bool InChild(Work work, bool killAfterwards) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const bool done = work();
    if (killAfterwards) kill(getpid(), SIGKILL);
    _exit(done ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  if (killAfterwards) return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---------------------------------------------------------------------------
// Walks remembered: never a key that is gone or was never committed
// ---------------------------------------------------------------------------

// The default value at `path` beneath HKEY_CURRENT_USER, or the error.
std::string DefaultAt(const char* path) {
  char buffer[32] = "";
  LONG size = sizeof(buffer);
  LONG rc = RegQueryValueA(HKEY_CURRENT_USER, path, buffer, &size);
  return rc == ERROR_SUCCESS ? buffer : "error " + std::to_string(rc);
}

TEST(RegistryWalkTest, KeyDeletedAndMadeAgainIsFoundAnew) {
  TempRegistry registry;
  ASSERT_EQ(
      RegSetValueA(HKEY_CURRENT_USER, "Software\\A\\B\\C", REG_SZ, "first", 0),
      ERROR_SUCCESS);
  EXPECT_EQ(DefaultAt("Software\\A\\B\\C"), "first");
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\A"), ERROR_SUCCESS);
  EXPECT_EQ(DefaultAt("Software\\A\\B\\C"), "error 2");
  EXPECT_EQ(DefaultAt("Software\\A\\B"), "error 2");
  ASSERT_EQ(
      RegSetValueA(HKEY_CURRENT_USER, "Software\\A\\B\\C", REG_SZ, "second", 0),
      ERROR_SUCCESS);
  EXPECT_EQ(DefaultAt("Software\\A\\B\\C"), "second");
}

// Another process deleted the keys of a path this one walked before: a
// create along that path makes every key anew, in the tree the file holds.
TEST(RegistryWalkTest, CreateAlongAPathDeletedElsewhereMakesItAnew) {
  TempRegistry registry;
  ASSERT_EQ(
      RegSetValueA(HKEY_CURRENT_USER, "Software\\A\\B\\C", REG_SZ, "x", 0),
      ERROR_SUCCESS);
  EXPECT_EQ(DefaultAt("Software\\A\\B\\C"), "x");
  RunSql(registry.path(),
         "DELETE FROM vals WHERE key IN (SELECT id FROM keys"
         " WHERE name IN ('A', 'B', 'C'));"
         "DELETE FROM keys WHERE name IN ('A', 'B', 'C')");
  HKEY made = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\A\\B\\C\\D", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &made, &disposition),
      ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  EXPECT_EQ(RegCloseKey(made), ERROR_SUCCESS);
  ASSERT_EQ(
      RegSetValueA(HKEY_CURRENT_USER, "Software\\A\\B\\C\\D", REG_SZ, "d", 0),
      ERROR_SUCCESS);
  ZeprtlRegReset();
  EXPECT_EQ(DefaultAt("Software\\A\\B\\C\\D"), "d");
  EXPECT_EQ(SqlText(registry.path(),
                    "SELECT count(*) FROM keys WHERE parent IS NOT NULL AND"
                    " parent NOT IN (SELECT id FROM keys)"),
            "0");
}

// Another process deleted the keys of a path this one walked before and made
// them again: opens along that path walk it afresh and find the new keys.
TEST(RegistryWalkTest, OpenAlongAPathMadeAgainElsewhereFindsTheNewKeys) {
  TempRegistry registry;
  ASSERT_EQ(
      RegSetValueA(HKEY_CURRENT_USER, "Software\\A\\B\\C", REG_SZ, "old", 0),
      ERROR_SUCCESS);
  EXPECT_EQ(DefaultAt("Software\\A\\B\\C"), "old");
  ASSERT_TRUE(InChild(
      [] {
        return RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\A") ==
                   ERROR_SUCCESS &&
               RegSetValueA(HKEY_CURRENT_USER, "Software\\A\\B\\C", REG_SZ,
                            "new", 0) == ERROR_SUCCESS;
      },
      false));
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\A\\B\\C", 0, KEY_READ, &key),
      ERROR_SUCCESS);
  char text[8] = "";
  LONG size = sizeof(text);
  EXPECT_EQ(RegQueryValueA(key, nullptr, text, &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, "new");
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(DefaultAt("Software\\A\\B"), "");
}

// A key made in a batch that rolls back leaves its identity free for the
// next key made; its path must not lead there.
TEST(RegistryWalkTest, KeyOfARolledBackBatchIsNotFoundAfterwards) {
  TempRegistry registry;
  ASSERT_EQ(TouchRegistry(), ERROR_SUCCESS);
  ASSERT_EQ(ZeprtlRegBeginBatch(), ERROR_SUCCESS);
  ASSERT_EQ(
      RegSetValueA(HKEY_CURRENT_USER, "Software\\Undone", REG_SZ, "undone", 0),
      ERROR_SUCCESS);
  EXPECT_EQ(DefaultAt("Software\\Undone"), "undone");
  ASSERT_EQ(ZeprtlRegEndBatch(FALSE), ERROR_SUCCESS);
  ASSERT_EQ(
      RegSetValueA(HKEY_CURRENT_USER, "Software\\Kept", REG_SZ, "kept", 0),
      ERROR_SUCCESS);
  EXPECT_EQ(DefaultAt("Software\\Undone"), "error 2");
  EXPECT_EQ(DefaultAt("Software\\Kept"), "kept");
}

// A name whose folded form disagrees with it can be reached by no call:
// listing it reports the file as corrupt, rather than a caller that opens
// the name listed being told it is not there.
TEST(RegistryDamageTest, NamesThatDisagreeWithTheirFoldedFormAreCorrupt) {
  TempRegistry registry;
  HKEY zep = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Zep\\Sub", 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &zep, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(zep, "v", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>("x"), 2),
            ERROR_SUCCESS);
  RegCloseKey(zep);
  ZeprtlRegReset();
  const struct {
    const char* name;
    const char* damage;
    const char* key;  // whose first sub-key or value is listed
    bool values;
  } kCases[] = {
      // The value first: once its key is damaged, no call reaches it.
      {"value", "UPDATE vals SET fold = X'4f00' WHERE name = 'v'",
       "Software\\Zep\\Sub", true},
      {"key", "UPDATE keys SET fold = X'4f00' WHERE name = 'Sub'",
       "Software\\Zep", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RunSql(registry.path(), c.damage);
    ZeprtlRegReset();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, c.key, 0, KEY_READ, &key),
              ERROR_SUCCESS);
    char name[16];
    DWORD chars = sizeof(name);
    EXPECT_EQ(c.values ? RegEnumValueA(key, 0, name, &chars, nullptr, nullptr,
                                       nullptr, nullptr)
                       : RegEnumKeyExA(key, 0, name, &chars, nullptr, nullptr,
                                       nullptr, nullptr),
              ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(LastProblem(), "registry database " + registry.path() +
                                 " is corrupt: a name does not match its "
                                 "folded form");
    RegCloseKey(key);
  }
}

// The same when the name is met by the step from the cursor of an
// enumeration in order, not by a walk from the first entry.
TEST(RegistryDamageTest, ANameThatDisagreesMetFromACursorIsCorrupt) {
  TempRegistry registry;
  HKEY zep = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Zep", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &zep, nullptr),
            ERROR_SUCCESS);
  for (const char* name : {"A", "B"}) {
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyExA(zep, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &child, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(child);
    ASSERT_EQ(RegSetValueExA(zep, name, 0, REG_SZ,
                             reinterpret_cast<const BYTE*>("x"), 2),
              ERROR_SUCCESS);
  }
  RegCloseKey(zep);
  ZeprtlRegReset();
  // "O" folded, which sorts after "A" as "B" does: the order stays.
  RunSql(registry.path(),
         "UPDATE keys SET fold = X'004f' WHERE name = 'B';"
         "UPDATE vals SET fold = X'004f' WHERE name = 'B'");
  ZeprtlRegReset();
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zep", 0, KEY_READ, &zep),
      ERROR_SUCCESS);
  for (bool values : {false, true}) {
    SCOPED_TRACE(values ? "values" : "sub-keys");
    char name[16];
    for (DWORD index : {0u, 1u}) {
      DWORD chars = sizeof(name);
      EXPECT_EQ(values ? RegEnumValueA(zep, index, name, &chars, nullptr,
                                       nullptr, nullptr, nullptr)
                       : RegEnumKeyExA(zep, index, name, &chars, nullptr,
                                       nullptr, nullptr, nullptr),
                index == 0 ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT);
    }
  }
  RegCloseKey(zep);
}

TEST(RegistryDamageTest,
     LinksAndOtherFilesAreRefusedAndNothingIsMadeThroughThem) {
  TempRegistry registry;
  const std::string folder = registry.folder();
  // Empty: SQLite would take it for a new database and fill it.
  WriteFile(folder + "/victim", "");
  ASSERT_EQ(
      symlink((folder + "/victim").c_str(), (folder + "/to-victim").c_str()),
      0);
  ASSERT_EQ(
      symlink((folder + "/absent").c_str(), (folder + "/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* problem;
  };
  const Case cases[] = {
      {"/to-victim", " is a symbolic link (refused)"},
      {"/dangling", " is a symbolic link (refused)"},
      {"/fifo", " is not a regular file (refused)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + c.name;
    setenv("ZEPRTL_REGISTRY", path.c_str(), 1);
    ZeprtlRegReset();
    EXPECT_EQ(TouchRegistry(), ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(LastProblem(), "registry database " + path + c.problem);
  }
  struct stat info;
  ASSERT_EQ(stat((folder + "/victim").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  for (const char* made :
       {"/absent", "/victim-wal", "/to-victim-wal", "/fifo-wal"}) {
    EXPECT_NE(lstat((folder + made).c_str(), &info), 0) << made;
  }
}

// Puts a decoy file in the registry's place the moment SQLite opens it, as
// a process racing the registry could; everything else goes on to the open
// SQLite had before.
struct Swap {
  static int OpenAfterSwap(const char* path, int flags, int mode) {
    const std::string name(path);
    const std::string tail = "/registry.db";
    if (!decoy.empty() && name.size() > tail.size() &&
        name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
      swapped = rename(decoy.c_str(), path) == 0;
      decoy.clear();
    }
    return reinterpret_cast<int (*)(const char*, int, int)>(previous)(
        path, flags, mode);
  }
  static std::string decoy;
  static bool swapped;
  static sqlite3_syscall_ptr previous;
};
std::string Swap::decoy;
bool Swap::swapped = false;
sqlite3_syscall_ptr Swap::previous = nullptr;

TEST(RegistryDamageTest, FileReplacedBeforeSqliteOpensItIsRefused) {
  TempRegistry registry;
  ASSERT_EQ(TouchRegistry(), ERROR_SUCCESS);
  ZeprtlRegReset();
  Swap::decoy = registry.folder() + "/decoy";
  WriteFile(Swap::decoy, "");
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  ASSERT_NE(vfs, nullptr);
  Swap::previous = vfs->xGetSystemCall(vfs, "open");
  ASSERT_EQ(vfs->xSetSystemCall(
                vfs, "open",
                reinterpret_cast<sqlite3_syscall_ptr>(Swap::OpenAfterSwap)),
            SQLITE_OK);
  const LONG rc = TouchRegistry();
  ASSERT_EQ(vfs->xSetSystemCall(vfs, "open", Swap::previous), SQLITE_OK);
  ASSERT_TRUE(Swap::swapped);
  EXPECT_EQ(rc, ERROR_REGISTRY_IO_FAILED);
  EXPECT_EQ(LastProblem(),
            "registry database " + registry.path() +
                " was replaced while it was being opened (refused)");
  EXPECT_EQ(ReadFile(registry.path()), "");  // the decoy, untouched
}

TEST(RegistryDamageTest, DatabaseWithoutTheHivesGetsThemOnOpen) {
  TempRegistry registry;
  ASSERT_EQ(TouchRegistry(), ERROR_SUCCESS);
  ZeprtlRegReset();
  // As a database made before these hives were kept looks.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(registry.path().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "DELETE FROM keys WHERE name IN ('SYSTEM',"
                         " 'HARDWARE', 'SAM', 'SECURITY', '.DEFAULT')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  struct Case {
    HKEY root;
    const char* path;
  };
  const Case cases[] = {
      {HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet"},
      {HKEY_LOCAL_MACHINE, "HARDWARE\\Zep"},
      {HKEY_LOCAL_MACHINE, "SAM\\Zep"},
      {HKEY_LOCAL_MACHINE, "SECURITY\\Zep"},
      {HKEY_USERS, ".DEFAULT\\Software"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(RegSetValueA(c.root, c.path, REG_SZ, "x", 0), ERROR_SUCCESS);
  }
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "HARDWARE\\Zep"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "HARDWARE"), ERROR_ACCESS_DENIED);
}

// ---------------------------------------------------------------------------
// Processes
// ---------------------------------------------------------------------------

// A running registry_writer whose standard output the test reads.
class Writer {
 public:
  Writer(const std::string& tag, int count) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string countText = std::to_string(count);
    char* argv[] = {const_cast<char*>(ZEPRTL_REGISTRY_WRITER),
                    const_cast<char*>(tag.c_str()),
                    const_cast<char*>(countText.c_str()), nullptr};
    if (posix_spawn(&pid_, ZEPRTL_REGISTRY_WRITER, &actions, nullptr, argv,
                    environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Writer() {
    if (out_ >= 0) close(out_);
    if (pid_ > 0) Wait();
  }

  bool started() const { return pid_ > 0; }

  // Reads until `wanted` entries are reported complete or the output ends;
  // returns every entry reported so far.
  const std::set<int>& ReadUntil(size_t wanted) {
    while (done_.size() < wanted) {
      char buffer[256];
      ssize_t got = read(out_, buffer, sizeof(buffer));
      if (got <= 0) break;
      for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] == '\n') {
          done_.insert(std::atoi(line_.c_str()));
          line_.clear();
        } else {
          line_ += buffer[i];
        }
      }
    }
    return done_;
  }

  void Kill() { kill(pid_, SIGKILL); }

  // The exit status, or -1 when killed or lost.
  int Wait() {
    int status = 0;
    pid_t waited = waitpid(pid_, &status, 0);
    pid_ = -1;
    if (waited <= 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::set<int> done_;
  std::string line_;
};

// Checks the writer's entries under TAG: every entry in `complete` is fully
// there, and every key present carries its default value (each call applied
// whole or not at all). Returns the number of keys present.
int CheckEntries(const std::string& tag, const std::set<int>& complete) {
  HKEY key = nullptr;
  const std::string base = "Software\\Burst\\" + tag;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, base.c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  for (int i : complete) {
    DWORD value = 0xFFFFFFFF;
    DWORD size = sizeof(value);
    EXPECT_EQ(RegQueryValueExA(key, ("v" + std::to_string(i)).c_str(), nullptr,
                               nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS)
        << tag << " entry " << i;
    EXPECT_EQ(value, static_cast<DWORD>(i));
  }
  const std::vector<std::string> present = SubKeyNames(key);
  for (const std::string& name : present) {
    char text[64] = {};
    LONG size = sizeof(text);
    EXPECT_EQ(RegQueryValueA(key, name.c_str(), text, &size), ERROR_SUCCESS)
        << name;
    EXPECT_EQ("text" + name.substr(1), text) << name;
  }
  EXPECT_GE(present.size(), complete.size());
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  return static_cast<int>(present.size());
}

void ExpectIntegrity(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)),
               "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
}

TEST(RegistryProcessTest, KilledWritersLeaveEveryCompletedCall) {
  TempRegistry registry;
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string tag = "round" + std::to_string(round);
    Writer writer(tag, 100000);
    ASSERT_TRUE(writer.started());
    // Kill at a different point of the burst each round.
    std::set<int> complete = writer.ReadUntil(3 + (round * 7) % 23);
    writer.Kill();
    EXPECT_EQ(writer.Wait(), -1);
    complete = writer.ReadUntil(SIZE_MAX);  // whatever it reported last
    ASSERT_FALSE(complete.empty());
    CheckEntries(tag, complete);
  }
  ZeprtlRegReset();
  ExpectIntegrity(registry.path());
}

TEST(RegistryProcessTest, ConcurrentWritersLoseNothing) {
  TempRegistry registry;
  constexpr int kEntries = 60;
  Writer first("first", kEntries);
  Writer second("second", kEntries);
  // This process writes too, between the two.
  for (int i = 0; i < kEntries; ++i) {
    ASSERT_EQ(
        RegSetValueA(HKEY_CURRENT_USER,
                     ("Software\\Burst\\own\\k" + std::to_string(i)).c_str(),
                     REG_SZ, ("text" + std::to_string(i)).c_str(), 0),
        ERROR_SUCCESS);
  }
  EXPECT_EQ(first.ReadUntil(kEntries).size(), static_cast<size_t>(kEntries));
  EXPECT_EQ(second.ReadUntil(kEntries).size(), static_cast<size_t>(kEntries));
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  std::set<int> all;
  for (int i = 0; i < kEntries; ++i) all.insert(i);
  EXPECT_EQ(CheckEntries("first", all), kEntries);
  EXPECT_EQ(CheckEntries("second", all), kEntries);
  HKEY own = nullptr;
  DWORD subKeys = 0;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Burst\\own", 0,
                          KEY_READ, &own),
            ERROR_SUCCESS);
  ASSERT_EQ(
      RegQueryInfoKeyA(own, nullptr, nullptr, nullptr, &subKeys, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      ERROR_SUCCESS);
  EXPECT_EQ(subKeys, static_cast<DWORD>(kEntries));
  EXPECT_EQ(RegCloseKey(own), ERROR_SUCCESS);
}

TEST(RegistryProcessTest, ThreadsOfOneProcessLoseNothing) {
  TempRegistry registry;
  constexpr int kThreads = 4;
  constexpr int kEntries = 40;
  std::vector<std::thread> threads;
  std::vector<LONG> failures(kThreads, ERROR_SUCCESS);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const std::string base = "Software\\Burst\\thread" + std::to_string(t);
      HKEY key = nullptr;
      LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, base.c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr);
      for (int i = 0; rc == ERROR_SUCCESS && i < kEntries; ++i) {
        const std::string index = std::to_string(i);
        rc = RegSetValueA(key, ("k" + index).c_str(), REG_SZ,
                          ("text" + index).c_str(), 0);
        DWORD value = static_cast<DWORD>(i);
        if (rc == ERROR_SUCCESS) {
          rc = RegSetValueExA(key, ("v" + index).c_str(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&value), 4);
        }
      }
      if (rc == ERROR_SUCCESS) rc = RegCloseKey(key);
      failures[static_cast<size_t>(t)] = rc;
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<int> all;
  for (int i = 0; i < kEntries; ++i) all.insert(i);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[static_cast<size_t>(t)], ERROR_SUCCESS);
    EXPECT_EQ(CheckEntries("thread" + std::to_string(t), all), kEntries);
  }
}

TEST(RegistryProcessTest, SnapshotReadsWithoutHoldingWritersUp) {
  TempRegistry registry;
  ASSERT_EQ(
      RegSetValueA(HKEY_CURRENT_USER, "Software\\Seen", REG_SZ, "before", 0),
      ERROR_SUCCESS);
  ASSERT_EQ(ZeprtlRegBeginSnapshot(), ERROR_SUCCESS);
  // Another connection gets the write lock at once, without waiting.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(registry.path().c_str(), &other), SQLITE_OK);
  const int locked =
      sqlite3_exec(other, "BEGIN IMMEDIATE; COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_EQ(locked, SQLITE_OK);
  // So another process's calls complete while the snapshot stays open...
  Writer writer("Snapshot", 3);
  ASSERT_TRUE(writer.started());
  EXPECT_EQ(writer.ReadUntil(3).size(), 3u);
  EXPECT_EQ(writer.Wait(), 0);
  // ...which the snapshot does not see; it cannot write either.
  ASSERT_EQ(
      RegSetValueA(HKEY_CURRENT_USER, "Software\\Seen", REG_SZ, "inside", 0),
      ERROR_ACCESS_DENIED);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Burst\\Snapshot", 0,
                          KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(ZeprtlRegEndBatch(TRUE), ERROR_SUCCESS);
  EXPECT_EQ(CheckEntries("Snapshot", {0, 1, 2}), 3);
  char text[16] = {};
  LONG size = sizeof(text);
  ASSERT_EQ(RegQueryValueA(HKEY_CURRENT_USER, "Software\\Seen", text, &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, "before");
}

// Processes that open a new registry together: switching the new file to
// WAL meets the others' connections, and SQLite answers that one step busy
// at once rather than waiting. Each process must still get its registry.
// (On a disk-backed folder; the race showed in about one round of 15.)
TEST(RegistryProcessTest, ProcessesOpeningANewFileTogetherAllSucceed) {
  TempRegistry registry("/tmp");
  constexpr int kRounds = 60;
  constexpr int kProcesses = 4;
  int failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const char* tail : {"", "-wal", "-shm"}) {
      unlink((registry.path() + tail).c_str());
    }
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) _exit(TouchRegistry() == ERROR_SUCCESS ? 0 : 1);
      children.push_back(child);
    }
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
  }
  EXPECT_EQ(failed, 0);
}

TEST(RegistryProcessTest, ForkedChildOpensItsOwnConnection) {
  TempRegistry registry;
  ASSERT_EQ(TouchRegistry(), ERROR_SUCCESS);  // the parent's connection is open
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zep", 0, KEY_ALL_ACCESS,
                          &key),
            ERROR_SUCCESS);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Handles stay usable in the child; the connection is its own.
    LONG rc = RegSetValueA(key, "FromChild", REG_SZ, "child", 0);
    _exit(rc == ERROR_SUCCESS ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  char text[16] = {};
  LONG size = sizeof(text);
  EXPECT_EQ(RegQueryValueA(key, "FromChild", text, &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, "child");
  EXPECT_EQ(RegSetValueA(key, "FromParent", REG_SZ, "parent", 0),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// The default value of HKCU\Software\`path`, or "" when it cannot be read.
std::string ReadUserText(const char* path) {
  char text[32] = {};
  LONG size = sizeof(text);
  std::string full = std::string("Software\\") + path;
  if (RegQueryValueA(HKEY_CURRENT_USER, full.c_str(), text, &size) !=
      ERROR_SUCCESS) {
    return "";
  }
  return text;
}

TEST(RegistryDurabilityTest, CallCompletedBeforeAKillIsKept) {
  TempRegistry registry;
  ASSERT_EQ(TouchRegistry(), ERROR_SUCCESS);
  ASSERT_TRUE(InChild(
      [] {
        return RegSetValueA(HKEY_CURRENT_USER, "Software\\Killed", REG_SZ,
                            "kept", 0) == ERROR_SUCCESS;
      },
      true));
  EXPECT_EQ(ReadUserText("Killed"), "kept");
  ZeprtlRegReset();
  ExpectIntegrity(registry.path());
}

// The rows of `sql` in the database file alone, without its write-ahead log:
// what is in the file's own pages.
int RowsInDatabaseFile(const TempRegistry& registry, const char* sql) {
  const std::string copy = registry.folder() + "/file-only.db";
  sqlite3* db = nullptr;
  int rows = -1;
  if (CopyFileInChild(registry.path(), copy) &&
      sqlite3_open(copy.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
      rows = sqlite3_column_int(query, 0);
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  for (const char* suffix : {"", "-wal", "-shm"})
    unlink((copy + suffix).c_str());
  return rows;
}

TEST(RegistryDurabilityTest, FlushPutsEveryCompletedCallIntoTheDatabaseFile) {
  TempRegistry registry;
  constexpr char kCount[] = "SELECT count(*) FROM vals WHERE name = 'Flushed'";
  ASSERT_EQ(TouchRegistry(), ERROR_SUCCESS);
  ASSERT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);  // the schema too
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zep", 0, KEY_READ, &key),
      ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "Flushed", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>("yes"), 4),
            ERROR_SUCCESS);
  EXPECT_EQ(RowsInDatabaseFile(registry, kCount), 0);  // still in the log only
  EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);  // any key flushes everything
  EXPECT_EQ(RowsInDatabaseFile(registry, kCount), 1);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegFlushKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
}

TEST(RegistryDurabilityTest, FlushBeforeAnyCallCreatesNothing) {
  TempRegistry registry;
  EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_NE(access(registry.path().c_str(), F_OK), 0);
}

TEST(RegistryDurabilityTest, FlushSucceedsWhileAReaderHoldsTheLogBack) {
  TempRegistry registry;
  ASSERT_EQ(TouchRegistry(), ERROR_SUCCESS);
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(registry.path().c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM keys", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(
      RegSetValueA(HKEY_CURRENT_USER, "Software\\Late", REG_SZ, "late", 0),
      ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  EXPECT_EQ(ReadUserText("Late"), "late");
}

// A checkpoint of the file at `path` that another connection of this
// process runs and keeps running: a third connection holds the write lock,
// which a full checkpoint waits for in its busy handler while it holds the
// log's checkpoint lock. The checkpoint ends, failed, on destruction.
class HeldCheckpoint {
 public:
  explicit HeldCheckpoint(const std::string& path) {
    if (sqlite3_open(path.c_str(), &writer_) != SQLITE_OK ||
        sqlite3_exec(writer_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        sqlite3_open(path.c_str(), &checkpointer_) != SQLITE_OK ||
        // A connection finds the log at its first read.
        sqlite3_exec(checkpointer_, "SELECT count(*) FROM sqlite_master",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      return;
    }
    sqlite3_busy_handler(checkpointer_, &HeldCheckpoint::Wait, this);
    thread_ = std::thread([this] {
      // Released, it gives up with SQLITE_BUSY; held() told that it waited.
      (void)sqlite3_wal_checkpoint_v2(checkpointer_, "main",
                                      SQLITE_CHECKPOINT_FULL, nullptr, nullptr);
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      waiting_ = false;
      changed_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_ || ended_; });
  }
  ~HeldCheckpoint() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    sqlite3_close(checkpointer_);
    sqlite3_exec(writer_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer_);
  }
  HeldCheckpoint(const HeldCheckpoint&) = delete;
  HeldCheckpoint& operator=(const HeldCheckpoint&) = delete;

  // True iff the checkpoint is running and holds the checkpoint lock.
  bool held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }

 private:
  static int Wait(void* self, int) {
    auto* held = static_cast<HeldCheckpoint*>(self);
    std::unique_lock<std::mutex> lock(held->mutex_);
    held->waiting_ = true;
    held->changed_.notify_all();
    held->changed_.wait(lock, [held] { return held->released_; });
    return 0;  // give up: the checkpoint fails with SQLITE_BUSY
  }

  sqlite3* writer_ = nullptr;
  sqlite3* checkpointer_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool waiting_ = false;   // GUARDED_BY(mutex_)
  bool released_ = false;  // GUARDED_BY(mutex_)
  bool ended_ = false;     // GUARDED_BY(mutex_)
};

// SQLite refuses a checkpoint at once, without waiting, while another
// connection checkpoints; a flush meeting that syncs the log instead and
// succeeds, whichever file it is and whichever key it is called for, and a
// sync that fails says that the calls are committed.
struct HeldFile {
  const char* name;
  bool hives;
  HKEY root;      // where the call is made, in the file held
  HKEY flush;     // the key RegFlushKey is called for
  bool userFile;  // the file held is the user's (hives only)
};
const HeldFile kHeldFiles[] = {
    {"one file", false, HKEY_CURRENT_USER, HKEY_CURRENT_USER, false},
    {"one file, flushed by HKCR", false, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT,
     false},
    {"machine hive", true, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, false},
    {"user hive", true, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, true},
};

TEST(RegistryDurabilityTest, FlushMeetingAnotherCheckpointSyncsTheLog) {
  for (const HeldFile& file : kHeldFiles) {
    for (bool syncFails : {false, true}) {
      SCOPED_TRACE(std::string(file.name) +
                   (syncFails ? ", sync failing" : ""));
      std::unique_ptr<TempRegistry> one;
      std::unique_ptr<TempHives> hives;
      if (file.hives) {
        hives = std::make_unique<TempHives>();
      } else {
        one = std::make_unique<TempRegistry>();
      }
      const std::string path = !file.hives     ? one->path()
                               : file.userFile ? hives->user()
                                               : hives->machine();
      ASSERT_EQ(
          RegSetValueA(HKEY_CURRENT_USER, "Software\\Zep", REG_SZ, "x", 0),
          ERROR_SUCCESS);
      ASSERT_EQ(
          RegSetValueA(HKEY_LOCAL_MACHINE, "Software\\Zep", REG_SZ, "x", 0),
          ERROR_SUCCESS);
      ASSERT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
      ASSERT_EQ(RegSetValueA(file.root, "Software\\Late", REG_SZ, "late", 0),
                ERROR_SUCCESS);
      HeldCheckpoint checkpoint(path);
      ASSERT_TRUE(checkpoint.held());
      const long syncs = LogSyncs();
      FailLogSyncs(syncFails);
      const LONG flushed = RegFlushKey(file.flush);
      FailLogSyncs(false);
      EXPECT_GT(LogSyncs(), syncs);
      if (syncFails) {
        EXPECT_EQ(flushed, ERROR_REGISTRY_IO_FAILED);
        EXPECT_NE(LastProblem().find(
                      path + ": the changes made are committed but may not be"
                             " on disk yet (the flush failed: "),
                  std::string::npos)
            << LastProblem();
      } else {
        EXPECT_EQ(flushed, ERROR_SUCCESS) << LastProblem();
        EXPECT_EQ(LastProblem(), "");
      }
      EXPECT_EQ(RegQueryValueA(file.root, "Software\\Late", nullptr, nullptr),
                ERROR_SUCCESS);
    }
  }
}

TEST(RegistryStatementTest, CallsLeaveNoStatementHoldingAnOldSnapshot) {
  TempRegistry registry;
  ASSERT_EQ(TouchRegistry(), ERROR_SUCCESS);
  // Reading steps a lookup to its first row and stops there: a statement not
  // reset afterwards would keep this connection on the snapshot it read.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    HKEY key = nullptr;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zep", 0, KEY_READ, &key),
        ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    const std::string text = "text" + std::to_string(round);
    ASSERT_TRUE(InChild(
        [&] {
          return RegSetValueA(HKEY_CURRENT_USER, "Software\\Zep", REG_SZ,
                              text.c_str(), 0) == ERROR_SUCCESS;
        },
        false));
    EXPECT_EQ(ReadUserText("Zep"), text);
  }
}

TEST(RegistryStatementTest, FlushInsideABatchKeepsTheBatchOpen) {
  TempRegistry registry;
  ASSERT_EQ(TouchRegistry(), ERROR_SUCCESS);
  ASSERT_EQ(ZeprtlRegBeginBatch(), ERROR_SUCCESS);
  ASSERT_EQ(
      RegSetValueA(HKEY_CURRENT_USER, "Software\\InBatch", REG_SZ, "b", 0),
      ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
  ASSERT_EQ(ZeprtlRegEndBatch(FALSE), ERROR_SUCCESS);
  EXPECT_EQ(ReadUserText("InBatch"), "");
}

}  // namespace

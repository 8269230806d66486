// Which registry files are used, and when they are made: a file another user
// could have written is refused with its owner, mode and fix named; folders
// reached through links are followed, but the file itself never is; a file
// that SQLite then cannot open is not left behind; and calls that only read
// make no file, finding a missing one empty.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/file_bytes.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_hives.h"
#include "tests/support/temp_registry.h"

namespace {

std::string LastProblem() {
  char text[1024] = "";
  (void)ZeprtlRegLastProblem(text, sizeof(text));
  return text;
}

LONG SetDefault(HKEY root, const char* path, const char* text) {
  return RegSetValueA(root, path, REG_SZ, text,
                      static_cast<DWORD>(std::string(text).size()));
}

// The default value of `path` beneath `root`, or "error N".
std::string Read(HKEY root, const char* path) {
  char text[64] = "";
  LONG size = sizeof(text);
  const LONG rc = RegQueryValueA(root, path, text, &size);
  return rc == ERROR_SUCCESS ? text : "error " + std::to_string(rc);
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// A file of each hive, given to another owner or mode: used iff the owner is
// the user (or root, for the machine's shared file) and the mode lets no one
// else write it (nor, for a private file, read it). A refused file is named
// with its owner and mode and the command that mends it, and is left as it
// was. The tests run as root, so "another user" is nobody.
TEST(HiveTrustTest, OnlyAFileNoOtherUserCouldWriteIsUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files away";
  const struct {
    const char* name;
    bool machine;  // the machine's file, else the user's
    uid_t owner;
    mode_t mode;
    const char* says;  // "" when the file is used
  } cases[] = {
      {"user's own, private", false, 0, 0600, ""},
      {"user's own, read-only to the user", false, 0, 0400, ""},
      {"user's, readable by the group", false, 0, 0640, "chmod 600"},
      {"user's, open to all", false, 0, 0666, "chmod 600"},
      {"user's, another owner", false, kNobody, 0600, "another user"},
      {"machine's, root's and readable", true, 0, 0644, ""},
      {"machine's, writable by the group", true, 0, 0664, "chmod go-w"},
      {"machine's, writable by all", true, 0, 0646, "chmod go-w"},
      {"machine's, another owner", true, kNobody, 0644, "another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHives hives;
    const HKEY root = c.machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const char* path = c.machine ? "SOFTWARE\\Planted" : "Software\\Planted";
    const std::string file = c.machine ? hives.machine() : hives.user();
    ASSERT_EQ(SetDefault(root, path, "before"), ERROR_SUCCESS);
    ZeprtlRegReset();
    ASSERT_EQ(chown(file.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    const std::string bytes = ReadFile(file);
    if (c.says[0] == '\0') {
      EXPECT_EQ(Read(root, path), "before") << LastProblem();
      continue;
    }
    EXPECT_EQ(SetDefault(root, path, "after"), ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(Read(root, path),
              "error " + std::to_string(ERROR_REGISTRY_IO_FAILED));
    const std::string problem = LastProblem();
    char mode[16];
    snprintf(mode, sizeof(mode), "mode %04o", static_cast<unsigned>(c.mode));
    const std::string owner = c.owner == 0 ? "owner root" : "owner nobody";
    for (const std::string& part :
         {file, owner, std::string(mode), std::string(c.says)}) {
      EXPECT_NE(problem.find(part), std::string::npos) << problem;
    }
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    EXPECT_TRUE(ReadFile(file) == bytes);
  }
}

// A file root planted, open to all, where an ordinary user keeps a hive or
// one file: the user neither writes to it nor reads from it.
TEST(HiveTrustTest, AnOrdinaryUserRefusesAFileRootLeftOpenToAll) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
  const struct {
    const char* name;
    const char* variable;
  } cases[] = {
      {"user hive", "ZEPRTL_USER_REGISTRY"},
      {"one file", "ZEPRTL_REGISTRY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHives hives;
    ASSERT_EQ(SetDefault(HKEY_CURRENT_USER, "Software\\Planted", "planted"),
              ERROR_SUCCESS);
    ZeprtlRegReset();
    ASSERT_EQ(chmod(hives.user().c_str(), 0666), 0);
    setenv(c.variable, hives.user().c_str(), 1);
    const std::string bytes = ReadFile(hives.user());
    EXPECT_EQ(
        TempHives::AsUser([] {
          if (Read(HKEY_CURRENT_USER, "Software\\Planted") !=
              "error " + std::to_string(ERROR_REGISTRY_IO_FAILED)) {
            return 1;
          }
          if (SetDefault(HKEY_CURRENT_USER, "Software\\Planted", "mine") !=
              ERROR_REGISTRY_IO_FAILED) {
            return 2;
          }
          return LastProblem().find("owner root") == std::string::npos ? 3 : 0;
        }),
        0);
    unsetenv("ZEPRTL_REGISTRY");
    EXPECT_TRUE(ReadFile(hives.user()) == bytes);
  }
}

// A log planted beside the file in a folder open to all (as /tmp is), by
// another user and open to all, is refused, and receives nothing.
TEST(HiveTrustTest, ALogAnotherUserPlantedBesideTheFileIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
  TempRegistry base;
  ASSERT_EQ(chmod(base.folder().c_str(), 0755), 0);  // nobody passes through
  const std::string shared = base.folder() + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    SCOPED_TRACE(suffix);
    const std::string file = shared + "/tour" + suffix + ".db";
    const std::string planted = file + suffix;
    WriteFile(planted, "");
    ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
    setenv("ZEPRTL_REGISTRY", file.c_str(), 1);
    EXPECT_EQ(TempHives::AsUser([&] {
                if (SetDefault(HKEY_CURRENT_USER, "Software\\T", "secret") !=
                    ERROR_REGISTRY_IO_FAILED) {
                  return 1;
                }
                return LastProblem().find(planted) == std::string::npos ? 2 : 0;
              }),
              0);
    EXPECT_EQ(ReadFile(planted), "");
  }
  setenv("ZEPRTL_REGISTRY", base.path().c_str(), 1);
}

// A file the registry makes is private, or for the machine's readable by
// all, whatever the umask; so it is used again.
TEST(HiveTrustTest, FilesTheRegistryMakesAreUsedAgainWhateverTheUmask) {
  for (const mode_t mask : {0000, 0022, 0077}) {
    SCOPED_TRACE(mask);
    TempHives hives;
    const mode_t before = umask(mask);
    const LONG machine = SetDefault(HKEY_LOCAL_MACHINE, "SOFTWARE\\M", "m");
    const LONG user = SetDefault(HKEY_CURRENT_USER, "Software\\U", "u");
    umask(before);
    ASSERT_EQ(machine, ERROR_SUCCESS) << LastProblem();
    ASSERT_EQ(user, ERROR_SUCCESS) << LastProblem();
    ZeprtlRegReset();
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "SOFTWARE\\M"), "m") << LastProblem();
    EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\U"), "u") << LastProblem();
  }
}

// Folders reached through a link are followed, in both layouts; the file
// itself as a link is refused, and nothing is made through it.
TEST(HiveLinkTest, FoldersThroughLinksAreUsedButTheFileNeverIsALink) {
  TempRegistry base;
  const std::string real = base.folder() + "/real";
  const std::string link = base.folder() + "/link";
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  const struct {
    const char* name;
    const char* variable;
    const char* file;
  } cases[] = {
      {"one file", "ZEPRTL_REGISTRY", "/one.db"},
      {"user hive", "ZEPRTL_USER_REGISTRY", "/home/user.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHives hives;
    setenv(c.variable, (link + c.file).c_str(), 1);
    ZeprtlRegReset();
    ASSERT_EQ(SetDefault(HKEY_CURRENT_USER, "Software\\T", "t"), ERROR_SUCCESS)
        << LastProblem();
    ZeprtlRegReset();
    EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\T"), "t") << LastProblem();
    EXPECT_TRUE(Exists(real + c.file));
    unsetenv("ZEPRTL_REGISTRY");
  }
  const std::string fileLink = base.folder() + "/file-link.db";
  ASSERT_EQ(symlink((real + "/absent.db").c_str(), fileLink.c_str()), 0);
  setenv("ZEPRTL_REGISTRY", fileLink.c_str(), 1);
  ZeprtlRegReset();
  EXPECT_EQ(SetDefault(HKEY_CURRENT_USER, "Software\\T", "t"),
            ERROR_REGISTRY_IO_FAILED);
  EXPECT_NE(LastProblem().find("symbolic link"), std::string::npos)
      << LastProblem();
  EXPECT_FALSE(Exists(real + "/absent.db"));
  setenv("ZEPRTL_REGISTRY", base.path().c_str(), 1);
}

// A path SQLite cannot open (longer than it takes, in folders that are
// there) fails in one line and leaves no file made for it.
TEST(HiveLinkTest, AFileSqliteCannotOpenIsNotLeftBehind) {
  TempRegistry registry;
  std::string folder = registry.folder();
  for (const char name : {'x', 'y', 'z'}) {
    folder += "/" + std::string(200, name);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  }
  const std::string path = folder + "/registry.db";
  setenv("ZEPRTL_REGISTRY", path.c_str(), 1);
  ZeprtlRegReset();
  EXPECT_EQ(SetDefault(HKEY_CURRENT_USER, "Software\\T", "t"),
            ERROR_REGISTRY_IO_FAILED);
  EXPECT_NE(LastProblem().find("registry"), std::string::npos) << LastProblem();
  EXPECT_FALSE(Exists(path));
  setenv("ZEPRTL_REGISTRY", registry.path().c_str(), 1);
}

// Reads with no file there yet: every root reads as empty and nothing is
// made, neither a file nor its folder; the first write makes the file.
TEST(HiveAbsentTest, ReadsMakeNoFileAndFindNothing) {
  TempHives hives;
  const std::string folder = hives.folder() + "/fresh";
  const std::string user = folder + "/user.db";
  setenv("ZEPRTL_USER_REGISTRY", user.c_str(), 1);
  ZeprtlRegReset();
  char name[64];
  DWORD length = sizeof(name);
  EXPECT_EQ(RegEnumKeyExA(HKEY_CURRENT_USER, 0, name, &length, nullptr, nullptr,
                          nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  for (const HKEY root :
       {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_USERS}) {
    EXPECT_EQ(Read(root, "Software\\Absent"),
              "error " + std::to_string(ERROR_FILE_NOT_FOUND));
  }
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
  EXPECT_EQ(ZeprtlRegBeginSnapshot(), ERROR_SUCCESS);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software"));
  EXPECT_EQ(SetDefault(HKEY_CURRENT_USER, "Software\\Made", "made"),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(ZeprtlRegEndBatch(FALSE), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(Exists(hives.machine()));

  ASSERT_EQ(SetDefault(HKEY_CURRENT_USER, "Software\\Made", "made"),
            ERROR_SUCCESS)
      << LastProblem();
  EXPECT_TRUE(Exists(user));
  EXPECT_FALSE(Exists(hives.machine()));
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\Made"), "made");
}

// A process that found the file missing sees it once another process has
// made it.
TEST(HiveAbsentTest, AFileMadeByAnotherProcessIsReadOnceThere) {
  TempHives hives;
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\Later"),
            "error " + std::to_string(ERROR_FILE_NOT_FOUND));
  const pid_t child = fork();
  if (child == 0) {
    ZeprtlRegReset();
    _exit(SetDefault(HKEY_CURRENT_USER, "Software\\Later", "later") ==
                  ERROR_SUCCESS
              ? 0
              : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\Later"), "later")
      << LastProblem();
}

}  // namespace

// Hostile input to every zeprtl subcommand: files that are missing, folders,
// unreadable, binary junk, empty, huge, one very long line or nested too
// deep; keys that are malformed, too long or too deep; and a registry that
// is damaged, a folder, read-only or locked by another process. Each gives
// its documented exit status, at most one line on standard error with no
// control character in it, and leaves the registry as it was.

#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/deep_tree.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_registry.h"
#include "tests/support/tool_runner.h"

namespace {

using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

constexpr int kOk = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

// Bytes that are no text: every byte value, line breaks and terminal
// escapes among them, in a fixed order.
std::string Junk(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

std::string Deep(const std::string& root, int levels) {
  std::string path = root;
  for (int i = 0; i < levels; ++i) path += "\\k";
  return path;
}

// What a run may print on standard error: nothing, or one line without any
// control character.
::testing::AssertionResult OneCleanLineOrNone(const std::string& err,
                                              bool line) {
  if (!line) {
    if (err.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "unexpected message: " << err;
  }
  if (err.empty() || err.back() != '\n') {
    return ::testing::AssertionFailure() << "no line: '" << err << "'";
  }
  for (size_t i = 0; i + 1 < err.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(err[i]);
    if (byte < 0x20 || byte == 0x7F) {
      return ::testing::AssertionFailure()
             << "control character " << static_cast<int>(byte) << " at " << i
             << " in: " << err.substr(0, 300);
    }
  }
  return ::testing::AssertionSuccess();
}

struct Case {
  std::string name;
  Args args;
  int status;
};

class BadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = registry_.folder();
    // A registry in use: the product registered, a key of the user's own.
    ASSERT_EQ(RunTool(folder_, {"register", ZEPRTL_TEST_LIBRARY}).status, kOk);
    ASSERT_EQ(RunTool(folder_,
                      {"reg", "add", "HKCU\\Software\\Mine", "--data", "mine"})
                  .status,
              kOk);
  }

  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ + "/" + name;
    WriteFile(path, bytes);
    return path;
  }

  // Runs each case and checks its status, its one line and the registry.
  void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ZeprtlRegReset();
      const Lines before = DumpAllRoots();
      ZeprtlRegReset();
      ToolResult result = RunTool(folder_, c.args);
      EXPECT_EQ(result.status, c.status) << result.err;
      EXPECT_TRUE(OneCleanLineOrNone(result.err, c.status != kOk));
      ZeprtlRegReset();
      EXPECT_EQ(DumpAllRoots(), before);
    }
  }

  TempRegistry registry_;
  std::string folder_;
};

TEST_F(BadInputTest, FilesGivenToEveryCommand) {
  ASSERT_EQ(mkdir((folder_ + "/folder").c_str(), 0700), 0);
  const struct {
    const char* kind;
    std::string path;
  } files[] = {
      {"missing file", folder_ + "/missing"},
      {"folder", folder_ + "/folder"},
      {"path through a file", File("plain", "x") + "/beneath"},
      // Opens, but every read fails, for root too.
      {"unreadable", "/proc/self/mem"},
      {"binary junk", File("junk", Junk(4096))},
      {"empty", File("empty", "")},
      {"huge junk", File("huge", Junk(3 << 20))},
      {"one very long line", File("long", std::string(1 << 20, 'x') + "\n")},
      // The dynamic loader itself would crash on it.
      {"server file cut short",
       File("cut.so", ReadFile(ZEPRTL_TEST_LIBRARY).substr(0, 4096))},
  };
  const Args commands[] = {
      {"register"},
      {"unregister"},
      {"typelib", "register"},
      {"typelib", "unregister"},
      {"typelib", "dump"},
      {"reg", "import"},
      {"script", "check"},
      {"script", "apply"},
      {"script", "remove"},
  };
  std::vector<Case> cases;
  for (const auto& file : files) {
    for (const Args& command : commands) {
      Args args = command;
      args.push_back(file.path);
      // An empty script is a script without root blocks: nothing to do.
      bool emptyScript =
          command[0] == "script" && std::string(file.kind) == "empty";
      cases.push_back({command[0] + " " + command.back() + ": " + file.kind,
                       args, emptyScript ? kOk : kFailure});
    }
  }
  RunCases(cases);
}

// A server registered, then damaged: every command that would load it says
// so on one line instead of crashing, and changes nothing.
TEST_F(BadInputTest, RegisteredServerCutShort) {
  const std::string server = File("server.so", ReadFile(ZEPRTL_TEST_LIBRARY));
  ASSERT_EQ(RunTool(folder_, {"register", server}).status, kOk);
  WriteFile(server, ReadFile(ZEPRTL_TEST_LIBRARY).substr(0, 20000));
  RunCases({
      {"info", {"info"}, kFailure},
      {"register", {"register", server}, kFailure},
      {"unregister", {"unregister", server}, kFailure},
  });
  ToolResult result = RunTool(folder_, {"unregister", server});
  EXPECT_NE(result.err.find(server), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("ERROR_BAD_EXE_FORMAT"), std::string::npos)
      << result.err;
}

// Files that are nearly right: a long line or deep nesting past the point
// where the reader has accepted the start.
TEST_F(BadInputTest, LongLinesAndDeepNesting) {
  const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
  const std::string longKey =
      File("long-key.reg", header + "[HKEY_CURRENT_USER\\Software\\" +
                               std::string(1 << 20, 'k') + "]\r\n");
  const std::string longUnclosed =
      File("long-unclosed.reg", header + "[HKEY_CURRENT_USER\\" +
                                    std::string(1 << 20, 'k') + "\r\n");
  const std::string deepKey =
      File("deep-key.reg",
           header + "[" + Deep("HKEY_CURRENT_USER\\Software", 600) + "]\r\n");
  const std::string deepDelete =
      File("deep-delete.reg",
           header + "[-" + Deep("HKEY_CURRENT_USER\\Software", 600) + "]\r\n");
  std::string nested = "HKCU {";
  for (int i = 0; i < 600; ++i) nested += " k {";
  for (int i = 0; i < 600; ++i) nested += " }";
  nested += " }";
  const std::string deepScript = File("deep.rgs", nested);
  const std::string longScript = File(
      "long.rgs", "HKCU { Software { " + std::string(1 << 20, 'k') + " } }");
  const std::string longValue =
      File("long-value.rgs",
           "HKCU { Software { Zep = s '" + std::string(1 << 20, 'v') + "' } }");
  RunCases({
      {"reg import: a key name of a megabyte",
       {"reg", "import", longKey},
       kFailure},
      {"reg import: an unclosed key of a megabyte",
       {"reg", "import", longUnclosed},
       kFailure},
      {"reg import: removing a key 600 levels deep that is not there",
       {"reg", "import", deepDelete},
       kOk},
      {"reg import: a key 600 levels deep",
       {"reg", "import", deepKey},
       kFailure},
      {"script apply: blocks nested 600 deep",
       {"script", "apply", deepScript},
       kFailure},
      {"script remove: blocks nested 600 deep",
       {"script", "remove", deepScript},
       kFailure},
      {"script check: a key name of a megabyte",
       {"script", "check", longScript},
       kFailure},
      {"script apply: a quoted value of a megabyte",
       {"script", "apply", longValue},
       kFailure},
  });
}

// A registry file holding a tree far deeper than any create makes: the
// commands that walk a tree stop at the registry's depth with one line,
// instead of running out of stack, which is held to a thread's usual 1 MiB.
TEST_F(BadInputTest, TreeDeeperThanTheRegistryAllows) {
  PlantDeepChain(registry_.path(), "Deep", 20000);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_STACK, &small), 0);
  const std::string script = File("s.rgs", "HKCU { Zep = s 'v' }");
  // The whole registry is not dumped here: the chain's paths alone would
  // make hundreds of megabytes of text. What may not change is checked.
  const Lines machine = DumpRegistry(HKEY_LOCAL_MACHINE, "HKLM");
  const Case cases[] = {
      {"reg query --recursive",
       {"reg", "query", "HKCU\\Deep", "--recursive"},
       kFailure},
      {"reg export",
       {"reg", "export", "HKCU\\Deep", folder_ + "/deep.reg"},
       kFailure},
      // The changes a dry run shows are found by walking the whole registry.
      {"script apply --dry-run", {"script", "apply", script, "--dry-run"}, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolResult result = RunTool(folder_, c.args);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_TRUE(OneCleanLineOrNone(result.err, c.status != kOk));
  }
  ZeprtlRegReset();
  EXPECT_EQ(DumpRegistry(HKEY_LOCAL_MACHINE, "HKLM"), machine);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, DeepPath("Deep", 20000)));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Zep"));
  EXPECT_EQ(setrlimit(RLIMIT_STACK, &saved), 0);
}

TEST_F(BadInputTest, KeysGivenToEveryRegCommand) {
  // `add` is run only where the key cannot be made: a key that is merely
  // missing, however deep or oddly named, it makes.
  const struct {
    const char* kind;
    std::string key;
    int status;
    bool add;
  } keys[] = {
      // Deeper than the registry's 512 levels: not even `add` makes it.
      {"missing key 600 levels deep", Deep("HKCU\\Software", 600), kFailure,
       true},
      {"name of 300 characters", "HKCU\\Software\\" + std::string(300, 'n'),
       kFailure, true},
      // The registry takes any character but a backslash in a name.
      {"control characters", "HKCU\\Software\\\x1b[31m\n", kFailure, false},
      {"not UTF-8", "HKCU\\Software\\\xff\xfe", kUsage, true},
      {"empty", "", kUsage, true},
      {"empty name inside", "HKCU\\\\Software", kUsage, true},
      {"unknown root", "HKXX\\Software", kUsage, true},
  };
  const Args commands[] = {{"reg", "query"},
                           {"reg", "delete"},
                           {"reg", "export"},
                           {"reg", "protect"},
                           {"reg", "add"}};
  std::vector<Case> cases;
  for (const auto& key : keys) {
    for (const Args& command : commands) {
      if (command[1] == "add" && !key.add) continue;
      Args args = command;
      args.push_back(key.key);
      cases.push_back({command[1] + ": " + key.kind, args, key.status});
    }
  }
  RunCases(cases);
}

TEST_F(BadInputTest, OptionsAndOutputFiles) {
  ASSERT_EQ(mkdir((folder_ + "/folder").c_str(), 0700), 0);
  const std::string script =
      File("s.rgs", "HKCU { Software { Zep = s '%V%' } }");
  RunCases({
      {"export into a folder",
       {"reg", "export", "HKCU\\Software", folder_ + "/folder"},
       kFailure},
      {"export beneath a file",
       {"reg", "export", "HKCU\\Software", File("plain", "x") + "/out.reg"},
       kFailure},
      {"a number that is no number",
       {"reg", "add", "HKCU\\Software\\N", "--type", "REG_DWORD", "--data",
        "12junk"},
       kUsage},
      {"a number out of range",
       {"reg", "add", "HKCU\\Software\\N", "--type", "REG_DWORD", "--data",
        "0x100000000"},
       kUsage},
      {"hex that is no hex",
       {"reg", "add", "HKCU\\Software\\N", "--type", "REG_BINARY", "--data",
        "zz"},
       kUsage},
      {"an unknown type",
       {"reg", "add", "HKCU\\Software\\N", "--type", "REG_NOPE"},
       kUsage},
      {"-D without a value", {"script", "apply", script, "-D", "V"}, kUsage},
      {"a marker without a value", {"script", "apply", script}, kFailure},
      {"an unknown subcommand", {"reg", "frobnicate"}, kUsage},
      {"an empty registry name", {"info", "--registry", ""}, kUsage},
  });
  EXPECT_EQ(ReadFile(folder_ + "/plain"), "x");
}

// Every command, for the registry cases below.
std::vector<Args> EveryCommand(const std::string& folder) {
  WriteFile(folder + "/s.rgs", "HKCU { Zep = s 'v' }");
  WriteFile(folder + "/i.reg",
            "Windows Registry Editor Version "
            "5.00\n\n[HKEY_CURRENT_USER\\Zep]\n\"v\"=\"w\"\n");
  return {
      {"register", ZEPRTL_TEST_LIBRARY},
      {"unregister", ZEPRTL_TEST_LIBRARY},
      {"info"},
      {"typelib", "register", ZEPRTL_TEST_LIBRARY},
      {"typelib", "unregister", ZEPRTL_TEST_LIBRARY},
      {"reg", "query", "HKCU\\Software"},
      {"reg", "add", "HKCU\\Zep", "--data", "v"},
      {"reg", "delete", "HKCU\\Software"},
      {"reg", "export", "HKCU\\Software"},
      {"reg", "import", folder + "/i.reg"},
      {"reg", "protect", "HKCU\\Software"},
      {"script", "check", folder + "/s.rgs"},
      {"script", "apply", folder + "/s.rgs"},
      {"script", "remove", folder + "/s.rgs"},
  };
}

// A registry that cannot be used: one line, status 1, and the file (or
// folder) exactly as it was.
TEST_F(BadInputTest, UnusableRegistryForEveryCommand) {
  const std::string garbage = Junk(8192);
  const std::string damaged = File("damaged.db", garbage);
  const std::string folder = folder_ + "/folder.db";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const std::string& registry : {damaged, folder}) {
    for (Args args : EveryCommand(folder_)) {
      SCOPED_TRACE(registry + ": " + args[0] + " " + args.back());
      args.push_back("--registry");
      args.push_back(registry);
      ToolResult result = RunTool(folder_, args);
      EXPECT_EQ(result.status, kFailure) << result.out;
      EXPECT_TRUE(OneCleanLineOrNone(result.err, true));
    }
  }
  EXPECT_EQ(ReadFile(damaged), garbage);
  struct stat info;
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(rmdir(folder.c_str()), 0);  // still empty
}

// A registry on a read-only file system (for root, whom file modes do not
// stop; a read-only bind mount of the registry's folder), or a read-only
// file (for others): one line, status 1, the file as it was.
TEST_F(BadInputTest, ReadOnlyRegistryForEveryCommand) {
  const std::string readOnly = folder_ + "/ro";
  ASSERT_EQ(mkdir(readOnly.c_str(), 0700), 0);
  const std::string registry = readOnly + "/registry.db";
  ASSERT_EQ(RunTool(folder_, {"reg", "add", "HKCU\\Software\\Mine",
                              "--registry", registry})
                .status,
            kOk);
  const std::string bytes = ReadFile(registry);
  bool mounted = false;
  if (geteuid() == 0) {
    if (mount(readOnly.c_str(), readOnly.c_str(), nullptr, MS_BIND, nullptr) !=
        0) {
      GTEST_SKIP() << "root, and no read-only bind mount may be made here";
    }
    mounted = mount(nullptr, readOnly.c_str(), nullptr,
                    MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    if (!mounted) {
      ASSERT_EQ(umount(readOnly.c_str()), 0);
      GTEST_SKIP() << "root, and the bind mount cannot be made read-only here";
    }
  } else {
    ASSERT_EQ(chmod(registry.c_str(), 0444), 0);
  }
  for (Args args : EveryCommand(folder_)) {
    SCOPED_TRACE(args[0] + " " + args.back());
    args.push_back("--registry");
    args.push_back(registry);
    ToolResult result = RunTool(folder_, args);
    EXPECT_EQ(result.status, kFailure) << result.out;
    EXPECT_TRUE(OneCleanLineOrNone(result.err, true));
  }
  if (mounted) {
    EXPECT_EQ(umount(readOnly.c_str()), 0);
  }
  EXPECT_EQ(ReadFile(registry), bytes);
}

// A registry that another process holds locked for writing: the commands
// that only read answer at once, exactly as without the lock.
TEST_F(BadInputTest, LockedRegistryStillAnswersReaders) {
  const std::vector<Args> readers = {
      {"info"},
      {"reg", "query", "HKCU\\Software", "--recursive"},
      {"reg", "export", "HKLM\\SOFTWARE\\Classes"},
      {"typelib", "dump", ZEPRTL_TEST_LIBRARY},
  };
  std::vector<ToolResult> unlocked;
  for (const Args& args : readers) unlocked.push_back(RunTool(folder_, args));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(registry_.path().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::string bytes = ReadFile(registry_.path());
  for (size_t i = 0; i < readers.size(); ++i) {
    SCOPED_TRACE(readers[i][0] + " " + readers[i].back());
    ToolResult locked = RunTool(folder_, readers[i]);
    EXPECT_EQ(locked.status, unlocked[i].status);
    EXPECT_EQ(locked.out, unlocked[i].out);
    EXPECT_EQ(locked.err, unlocked[i].err);
  }
  EXPECT_EQ(ReadFile(registry_.path()), bytes);
  EXPECT_EQ(sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

// The same lock met by every command that writes: each waits the busy
// timeout (shortened here to 50 ms), then gives status 1 and one line that
// says another process holds the registry, and writes nothing.
TEST_F(BadInputTest, LockedRegistryStopsWriters) {
  const std::vector<Args> writers = {
      {"register", ZEPRTL_TEST_LIBRARY},
      {"unregister", ZEPRTL_TEST_LIBRARY},
      {"typelib", "register", ZEPRTL_TEST_LIBRARY},
      {"typelib", "unregister", ZEPRTL_TEST_LIBRARY},
      {"reg", "add", "HKCU\\Zep", "--data", "v"},
      {"reg", "delete", "HKCU\\Software\\Mine"},
      {"reg", "import",
       File("i.reg",
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Zep]\n\"v\"=\"w\"\n")},
      {"script", "apply", File("s.rgs", "HKCU { Zep = s 'v' }")},
      {"script", "remove", File("r.rgs", "HKCU { Software { Mine } }")},
  };
  ZeprtlRegReset();
  const Lines before = DumpAllRoots();
  ZeprtlRegReset();
  ASSERT_EQ(setenv("ZEPRTL_REGISTRY_BUSY_TIMEOUT_MS", "50", 1), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(registry_.path().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
            SQLITE_OK);
  for (const Args& args : writers) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    ToolResult result = RunTool(folder_, args);
    EXPECT_EQ(result.status, kFailure) << result.out;
    EXPECT_TRUE(OneCleanLineOrNone(result.err, true));
    EXPECT_NE(result.err.find("another process holds it"), std::string::npos)
        << result.err;
  }
  EXPECT_EQ(sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
  ASSERT_EQ(unsetenv("ZEPRTL_REGISTRY_BUSY_TIMEOUT_MS"), 0);
  ZeprtlRegReset();
  EXPECT_EQ(DumpAllRoots(), before);
}

}  // namespace

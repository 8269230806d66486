// The tool with the machine and user hives: registering for the machine
// (root) or for one user (--user, no rights needed), what `info` and
// `classes` find either way, `reg where`, and hive files that cannot be used.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "tests/support/temp_hives.h"
#include "tests/support/tool_copy_for_anyone.h"
#include "tests/support/tool_runner.h"

namespace {

constexpr int kOk = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

// True iff `err` is exactly one line.
bool OneLine(const std::string& err) {
  return !err.empty() && err.back() == '\n' && err.find('\n') == err.size() - 1;
}

class HivesCommandTest : public ::testing::Test {
 protected:
  ToolResult Run(const std::vector<std::string>& args) {
    ToolResult result = RunTool(hives_.folder(), args);
    ZeprtlRegReset();
    return result;
  }

  // The tool, the platform library and the server, copied where nobody can
  // reach them wherever the build lives; made on first use.
  const ToolCopyForAnyone& Copy() {
    if (copy_ == nullptr) copy_ = std::make_unique<ToolCopyForAnyone>();
    return *copy_;
  }

  // Runs the copied tool as nobody, with a user file of nobody's own (or,
  // given `home`, the default user file in that home); its output files are
  // made by root first, where nobody cannot write.
  ToolResult RunAsNobody(const std::vector<std::string>& args,
                         const std::string& home = "") {
    const ToolCopyForAnyone& copy = Copy();
    const std::string out = hives_.folder() + "/nobody-out";
    const std::string err = hives_.folder() + "/nobody-err";
    const std::string userFile = hives_.folder() + "/user/nobody.db";
    ToolResult result;
    const pid_t child = fork();
    if (child == 0) {
      const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0)
        _exit(127);
      setenv("ZEPRTL_USER_REGISTRY", userFile.c_str(), 1);
      setenv("HOME", (hives_.folder() + "/user").c_str(), 1);
      if (!home.empty()) {
        unsetenv("ZEPRTL_USER_REGISTRY");
        setenv("HOME", home.c_str(), 1);
      }
      if (setgroups(0, nullptr) != 0 ||
          setresgid(kNobody, kNobody, kNobody) != 0 ||
          setresuid(kNobody, kNobody, kNobody) != 0) {
        _exit(127);
      }
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(copy.tool().c_str()));
      for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(copy.tool().c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
      result.status = WEXITSTATUS(status);
    }
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
  }

  // What the machine's file holds, as root reads it.
  std::string MachineKeys() { return Run({"reg", "export", "HKLM"}).out; }

  TempHives hives_;
  std::unique_ptr<ToolCopyForAnyone> copy_;
};

// Root registers a copy of the server that the user nobody can reach too,
// wherever the build lives.
TEST_F(HivesCommandTest, RootRegistersForTheMachineAndEveryUserFindsIt) {
  const ToolCopyForAnyone& copy = Copy();
  ASSERT_TRUE(copy.made()) << copy.folder();
  ToolResult registered = Run({"register", copy.server()});
  ASSERT_EQ(registered.status, kOk) << registered.err;
  ToolResult classes = Run({"classes", "--json"});
  ASSERT_EQ(classes.status, kOk) << classes.err;
  nlohmann::json listed = nlohmann::json::parse(classes.out);
  ASSERT_EQ(listed.size(), 1u) << classes.out;
  EXPECT_EQ(listed[0]["hive"], "machine");
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
  ToolResult info = RunAsNobody({"info", "--json"});
  ASSERT_EQ(info.status, kOk) << info.err;
  EXPECT_EQ(nlohmann::json::parse(info.out)["serverPath"], copy.server());
}

TEST_F(HivesCommandTest, AUserRegistersForThemselvesAndNoOneElse) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
  const ToolCopyForAnyone& copy = Copy();
  ASSERT_TRUE(copy.made()) << copy.folder();
  ASSERT_EQ(Run({"reg", "add", "HKLM\\SOFTWARE\\Made"}).status,
            kOk);  // the machine's file
  const std::string before = MachineKeys();
  ASSERT_NE(before.find("Made"), std::string::npos) << before;

  // Plain register: refused in one line that names the way out.
  ToolResult refused = RunAsNobody({"register", copy.server()});
  EXPECT_EQ(refused.status, kFailure);
  EXPECT_TRUE(OneLine(refused.err)) << refused.err;
  EXPECT_NE(refused.err.find("--user"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find(hives_.machine()), std::string::npos)
      << refused.err;

  ToolResult registered = RunAsNobody({"register", "--user", copy.server()});
  ASSERT_EQ(registered.status, kOk) << registered.err;
  ToolResult info = RunAsNobody({"info", "--json"});
  ASSERT_EQ(info.status, kOk) << info.err;
  EXPECT_EQ(nlohmann::json::parse(info.out)["serverPath"], copy.server());
  ToolResult classes = RunAsNobody({"classes", "--json"});
  ASSERT_EQ(classes.status, kOk) << classes.err;
  nlohmann::json listed = nlohmann::json::parse(classes.out);
  ASSERT_EQ(listed.size(), 1u) << classes.out;
  EXPECT_EQ(listed[0]["hive"], "user");
  ToolResult table = RunAsNobody({"classes"});
  EXPECT_NE(table.out.find("Hive             user"), std::string::npos)
      << table.out;
  EXPECT_EQ(MachineKeys(), before);

  // Root's view has none of it, and says which files it read; the user's
  // unregistration takes it away.
  ToolResult none = Run({"info"});
  EXPECT_EQ(none.status, kFailure);
  for (const std::string& word :
       {hives_.machine(), hives_.user(), std::string("--user")}) {
    EXPECT_NE(none.err.find(word), std::string::npos) << none.err;
  }
  ToolResult unregistered =
      RunAsNobody({"unregister", "--user", copy.server()});
  ASSERT_EQ(unregistered.status, kOk) << unregistered.err;
  EXPECT_EQ(RunAsNobody({"info"}).status, kFailure);
  ToolResult left =
      RunAsNobody({"reg", "query", "HKCU\\Software\\Classes", "--recursive"});
  EXPECT_EQ(left.out.find("{7C4E2A91"), std::string::npos) << left.out;
  EXPECT_EQ(MachineKeys(), before);
}

TEST_F(HivesCommandTest, UserRegistrationNeedsTheHives) {
  ToolResult refused = Run({"register", "--user", ZEPRTL_TEST_LIBRARY,
                            "--registry", hives_.folder() + "/one.db"});
  EXPECT_EQ(refused.status, kUsage);
  EXPECT_TRUE(OneLine(refused.err)) << refused.err;
  EXPECT_NE(refused.err.find("--registry"), std::string::npos) << refused.err;
}

TEST_F(HivesCommandTest, WherePrintsTheFilesInUse) {
  ToolResult hives = Run({"reg", "where"});
  ASSERT_EQ(hives.status, kOk) << hives.err;
  EXPECT_NE(hives.out.find("machine  " + hives_.machine() +
                           "  (HKLM, HKU, HKCC; not made yet)"),
            std::string::npos)
      << hives.out;
  EXPECT_NE(
      hives.out.find("user     " + hives_.user() + "  (HKCU; not made yet)"),
      std::string::npos)
      << hives.out;
  ASSERT_EQ(Run({"reg", "add", "HKCU\\Software\\Mine"}).status, kOk);
  EXPECT_NE(Run({"reg", "where"})
                .out.find("user     " + hives_.user() + "  (HKCU)\n"),
            std::string::npos);

  const std::string one = hives_.folder() + "/one.db";
  ToolResult oneFile = Run({"reg", "where", "--registry", one});
  ASSERT_EQ(oneFile.status, kOk) << oneFile.err;
  EXPECT_EQ(oneFile.out.find("machine"), std::string::npos) << oneFile.out;
  EXPECT_NE(oneFile.out.find("file     " + one + "  (every root"),
            std::string::npos)
      << oneFile.out;

  // The former default file is named when it is there, and left alone.
  const std::string data = hives_.folder() + "/data";
  ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((data + "/zeprtl").c_str(), 0700), 0);
  WriteFile(data + "/zeprtl/registry.db", "old");
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  ToolResult former = Run({"reg", "where"});
  unsetenv("XDG_DATA_HOME");
  EXPECT_NE(former.out.find("former   " + data + "/zeprtl/registry.db"),
            std::string::npos)
      << former.out;
  EXPECT_EQ(ReadFile(data + "/zeprtl/registry.db"), "old");
}

// HOME set to a folder of the test's for its scope, with no user-hive or
// XDG setting to override it; HOME as it was afterwards.
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& home) {
    const char* saved = getenv("HOME");
    hadHome_ = saved != nullptr;
    if (hadHome_) saved_ = saved;
    unsetenv("ZEPRTL_USER_REGISTRY");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (hadHome_) {
      setenv("HOME", saved_.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  bool hadHome_ = false;
  std::string saved_;
};

// The names in `folder`, "" when it holds none.
std::string Entries(const std::string& folder) {
  std::string names;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return "unreadable";
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names += name + " ";
  }
  closedir(listing);
  return names;
}

// Commands that only read, or only try what a script would change, make no
// hive, nor its folder, and find a missing one empty; so root reading with
// another user's HOME (su without -) leaves nothing there that user's own
// commands would then trip over.
TEST_F(HivesCommandTest, CommandsThatOnlyReadMakeNoFile) {
  const std::string home = hives_.folder() + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ScopedHome scoped(home);
  const std::string script = hives_.folder() + "/both.rgs";
  WriteFile(script,
            "HKCU\r\n{\r\n\tZepTried = s 'x'\r\n}\r\n"
            "HKLM\r\n{\r\n\tSOFTWARE\r\n\t{\r\n\t\tZepTried = s "
            "'y'\r\n\t}\r\n}\r\n");
  const std::vector<std::string> reads[] = {
      {"info"},
      {"reg", "export", "HKLM"},
      {"reg", "export", "HKCU"},
      {"reg", "query", "HKCU"},
      {"classes"},
      {"script", "check", script},
      {"script", "apply", "--dry-run", script},
      {"script", "remove", "--dry-run", script},
  };
  for (const auto& args : reads) {
    std::string command;
    for (const std::string& arg : args) command += arg + " ";
    SCOPED_TRACE(command);
    ToolResult result = Run(args);
    if (args[0] == "script") {
      EXPECT_EQ(result.status, kOk) << result.err;
    }
    EXPECT_EQ(result.err.find("registry database"), std::string::npos)
        << result.err;
    EXPECT_EQ(Entries(home), "");
    EXPECT_EQ(Entries(hives_.folder() + "/machine"), "unreadable");
  }
  // What a dry run lists is what the run would change.
  EXPECT_EQ(Run({"script", "apply", "--dry-run", script}).out,
            "create HKCU\\ZepTried\n"
            "create HKLM\\SOFTWARE\\ZepTried\n"
            "set HKCU\\ZepTried @ = 'x'\n"
            "set HKLM\\SOFTWARE\\ZepTried @ = 'y'\n"
            "result: 0x00000000 S_OK\n");
  ToolResult empty = Run({"reg", "export", "HKCU"});
  EXPECT_EQ(empty.status, kOk) << empty.err;
  EXPECT_NE(empty.out.find("[HKEY_CURRENT_USER]"), std::string::npos)
      << empty.out;
  hives_.UseOwnFiles();
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
  ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
  ToolResult added =
      RunAsNobody({"reg", "add", "HKCU\\Software\\Mine", "--data", "m"}, home);
  EXPECT_EQ(added.status, kOk) << added.err;
  EXPECT_EQ(Entries(home + "/.local/share/zeprtl"), "user.db ");
}

// A home, or the one file's folder, reached through a link is used; the
// hive is made in the folder the link leads to.
TEST_F(HivesCommandTest, AFolderReachedThroughALinkIsUsed) {
  const std::string real = hives_.folder() + "/realhome";
  const std::string link = hives_.folder() + "/homelink";
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ScopedHome scoped(link);
  const std::vector<std::string> registries[] = {
      {}, {"--registry", link + "/one.db"}};
  for (const auto& registry : registries) {
    SCOPED_TRACE(registry.empty() ? "hives" : "one file");
    std::vector<std::string> add = {"reg", "add", "HKCU\\Software\\T", "--data",
                                    "t"};
    std::vector<std::string> query = {"reg", "query", "HKCU\\Software\\T"};
    add.insert(add.end(), registry.begin(), registry.end());
    query.insert(query.end(), registry.begin(), registry.end());
    ToolResult added = Run(add);
    EXPECT_EQ(added.status, kOk) << added.err;
    ToolResult found = Run(query);
    EXPECT_EQ(found.status, kOk) << found.err;
    EXPECT_NE(found.out.find("REG_SZ"), std::string::npos) << found.out;
  }
  hives_.UseOwnFiles();
  struct stat info;
  EXPECT_EQ(stat((real + "/.local/share/zeprtl/user.db").c_str(), &info), 0);
  EXPECT_GT(info.st_size, 0);
  EXPECT_EQ(stat((real + "/one.db").c_str(), &info), 0);
}

TEST_F(HivesCommandTest, AHiveFileThatCannotBeUsedIsOneLine) {
  const std::string folder = hives_.folder() + "/a-folder.db";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string damaged = hives_.folder() + "/damaged.db";
  WriteFile(damaged, std::string(4096, 'x'));
  ASSERT_EQ(chmod(damaged.c_str(), 0600), 0);  // private, as a hive is made
  const struct {
    const char* name;
    const char* variable;
    std::string path;
    std::vector<std::string> args;
  } cases[] = {
      {"machine a folder",
       "ZEPRTL_MACHINE_REGISTRY",
       folder,
       {"reg", "query", "HKLM\\SOFTWARE"}},
      {"machine damaged", "ZEPRTL_MACHINE_REGISTRY", damaged, {"info"}},
      {"user a folder",
       "ZEPRTL_USER_REGISTRY",
       folder,
       {"reg", "add", "HKCU\\Software\\X"}},
      {"user damaged", "ZEPRTL_USER_REGISTRY", damaged, {"classes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hives_.UseOwnFiles();
    setenv(c.variable, c.path.c_str(), 1);
    ToolResult result = Run(c.args);
    EXPECT_EQ(result.status, kFailure);
    EXPECT_TRUE(OneLine(result.err)) << result.err;
    EXPECT_NE(result.err.find(c.path), std::string::npos) << result.err;
  }
  hives_.UseOwnFiles();
  EXPECT_EQ(ReadFile(damaged), std::string(4096, 'x'));
}

TEST_F(HivesCommandTest, AUserRegistersAndRemovesATypeLibraryForThemselves) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
  ASSERT_EQ(Run({"register", ZEPRTL_TEST_LIBRARY}).status, kOk);
  const std::string before = MachineKeys();
  ASSERT_NE(before.find("HELPDIR"), std::string::npos) << before;

  // The machine's classes, which this user may not write: refused in one
  // line that names the file and the way out.
  for (const char* action : {"register", "unregister"}) {
    SCOPED_TRACE(action);
    ToolResult refused = RunAsNobody({"typelib", action, Copy().server()});
    EXPECT_EQ(refused.status, kFailure);
    EXPECT_TRUE(OneLine(refused.err)) << refused.err;
    EXPECT_NE(refused.err.find(hives_.machine()), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--user"), std::string::npos) << refused.err;
  }

  // The server's own unregistration leaves its type library registered;
  // the user's `typelib unregister --user` removes every key of it.
  ASSERT_EQ(RunAsNobody({"register", "--user", Copy().server()}).status, kOk);
  ASSERT_EQ(RunAsNobody({"unregister", "--user", Copy().server()}).status, kOk);
  const std::vector<std::string> query = {
      "reg", "query", "HKCU\\Software\\Classes", "--recursive"};
  ToolResult kept = RunAsNobody(query);
  ASSERT_NE(kept.out.find("HELPDIR"), std::string::npos) << kept.out;
  ToolResult removed =
      RunAsNobody({"typelib", "unregister", "--user", Copy().server()});
  EXPECT_EQ(removed.status, kOk) << removed.err;
  ToolResult left = RunAsNobody(query);
  EXPECT_EQ(left.out.find("TypeLib\\{"), std::string::npos) << left.out;
  EXPECT_EQ(left.out.find("Interface\\{"), std::string::npos) << left.out;

  ToolResult again =
      RunAsNobody({"typelib", "register", "--user", Copy().server()});
  EXPECT_EQ(again.status, kOk) << again.err;
  EXPECT_NE(RunAsNobody(query).out.find("HELPDIR"), std::string::npos);
  EXPECT_EQ(MachineKeys(), before);
}

TEST_F(HivesCommandTest, AUserFileThatCannotBeUsedNamesTheWayOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
  // The user file of RunAsNobody, made by root: first given to nobody but
  // only readable, then root's and not readable by nobody at all.
  const std::string file = hives_.folder() + "/user/nobody.db";
  setenv("ZEPRTL_USER_REGISTRY", file.c_str(), 1);
  ASSERT_EQ(Run({"reg", "add", "HKCU\\Software\\Classes\\Made"}).status, kOk);
  hives_.UseOwnFiles();
  const struct {
    const char* name;
    uid_t owner;
    mode_t mode;
    const char* state;  // what `reg where` says of the file
    std::vector<std::string> words;
  } cases[] = {
      {"read-only",
       kNobody,
       0400,
       "(HKCU; read-only to you)",
       {"read-only to this user", "ERROR_ACCESS_DENIED"}},
      {"unreadable",
       0,
       0600,
       "(HKCU; unreadable to you)",
       {"Permission denied"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chown(file.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    ToolResult refused = RunAsNobody({"register", "--user", Copy().server()});
    EXPECT_EQ(refused.status, kFailure);
    EXPECT_TRUE(OneLine(refused.err)) << refused.err;
    for (const std::string& word : {file, std::string("ZEPRTL_USER_REGISTRY"),
                                    std::string("XDG_DATA_HOME")}) {
      EXPECT_NE(refused.err.find(word), std::string::npos) << refused.err;
    }
    for (const std::string& word : c.words)
      EXPECT_NE(refused.err.find(word), std::string::npos) << refused.err;
    ToolResult where = RunAsNobody({"reg", "where"});
    EXPECT_NE(where.out.find("user     " + file + "  " + c.state),
              std::string::npos)
        << where.out;
  }
}

TEST_F(HivesCommandTest, WhereCallsAFileBehindAClosedFolderUnreadable) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
  const std::string closed = hives_.folder() + "/closed";
  ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
  const std::string machine = closed + "/machine.db";
  setenv("ZEPRTL_MACHINE_REGISTRY", machine.c_str(), 1);
  ASSERT_EQ(Run({"reg", "add", "HKLM\\SOFTWARE\\Made"}).status, kOk);
  ToolResult where = RunAsNobody({"reg", "where"});
  hives_.UseOwnFiles();
  EXPECT_NE(where.out.find("machine  " + machine +
                           "  (HKLM, HKU, HKCC; unreadable to you)"),
            std::string::npos)
      << where.out;
}

}  // namespace

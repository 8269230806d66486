// The tool with the machine and user hives: registering for the machine
// (root) or for one user (--user, no rights needed), what `info` and
// `classes` find either way, `reg where`, and hive files that cannot be used.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

  // Runs the tool of `copy` as nobody, with a user file of nobody's own; its
  // output files are made by root first, where nobody cannot write.
  ToolResult RunAsNobody(const ToolCopyForAnyone& copy,
                         const std::vector<std::string>& args) {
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
};

// Root registers a copy of the server that the user nobody can reach too,
// wherever the build lives.
TEST_F(HivesCommandTest, RootRegistersForTheMachineAndEveryUserFindsIt) {
  const ToolCopyForAnyone copy;
  ASSERT_TRUE(copy.made()) << copy.folder();
  ToolResult registered = Run({"register", copy.server()});
  ASSERT_EQ(registered.status, kOk) << registered.err;
  ToolResult classes = Run({"classes", "--json"});
  ASSERT_EQ(classes.status, kOk) << classes.err;
  nlohmann::json listed = nlohmann::json::parse(classes.out);
  ASSERT_EQ(listed.size(), 1u) << classes.out;
  EXPECT_EQ(listed[0]["hive"], "machine");
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
  ToolResult info = RunAsNobody(copy, {"info", "--json"});
  ASSERT_EQ(info.status, kOk) << info.err;
  EXPECT_EQ(nlohmann::json::parse(info.out)["serverPath"], copy.server());
}

TEST_F(HivesCommandTest, AUserRegistersForThemselvesAndNoOneElse) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
  const ToolCopyForAnyone copy;
  ASSERT_TRUE(copy.made()) << copy.folder();
  ASSERT_EQ(Run({"reg", "add", "HKLM\\SOFTWARE\\Made"}).status,
            kOk);  // the machine's file
  const std::string before = MachineKeys();
  ASSERT_NE(before.find("Made"), std::string::npos) << before;

  // Plain register: refused in one line that names the way out.
  ToolResult refused = RunAsNobody(copy, {"register", copy.server()});
  EXPECT_EQ(refused.status, kFailure);
  EXPECT_TRUE(OneLine(refused.err)) << refused.err;
  EXPECT_NE(refused.err.find("--user"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find(hives_.machine()), std::string::npos)
      << refused.err;

  ToolResult registered =
      RunAsNobody(copy, {"register", "--user", copy.server()});
  ASSERT_EQ(registered.status, kOk) << registered.err;
  ToolResult info = RunAsNobody(copy, {"info", "--json"});
  ASSERT_EQ(info.status, kOk) << info.err;
  EXPECT_EQ(nlohmann::json::parse(info.out)["serverPath"], copy.server());
  ToolResult classes = RunAsNobody(copy, {"classes", "--json"});
  ASSERT_EQ(classes.status, kOk) << classes.err;
  nlohmann::json listed = nlohmann::json::parse(classes.out);
  ASSERT_EQ(listed.size(), 1u) << classes.out;
  EXPECT_EQ(listed[0]["hive"], "user");
  ToolResult table = RunAsNobody(copy, {"classes"});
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
      RunAsNobody(copy, {"unregister", "--user", copy.server()});
  ASSERT_EQ(unregistered.status, kOk) << unregistered.err;
  EXPECT_EQ(RunAsNobody(copy, {"info"}).status, kFailure);
  ToolResult left = RunAsNobody(
      copy, {"reg", "query", "HKCU\\Software\\Classes", "--recursive"});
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

TEST_F(HivesCommandTest, AHiveFileThatCannotBeUsedIsOneLine) {
  const std::string folder = hives_.folder() + "/a-folder.db";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string damaged = hives_.folder() + "/damaged.db";
  WriteFile(damaged, std::string(4096, 'x'));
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
    ToolResult refused = RunAsNobody({"typelib", action, ZEPRTL_TEST_LIBRARY});
    EXPECT_EQ(refused.status, kFailure);
    EXPECT_TRUE(OneLine(refused.err)) << refused.err;
    EXPECT_NE(refused.err.find(hives_.machine()), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--user"), std::string::npos) << refused.err;
  }

  // The server's own unregistration leaves its type library registered;
  // the user's `typelib unregister --user` removes every key of it.
  ASSERT_EQ(RunAsNobody({"register", "--user", ZEPRTL_TEST_LIBRARY}).status,
            kOk);
  ASSERT_EQ(RunAsNobody({"unregister", "--user", ZEPRTL_TEST_LIBRARY}).status,
            kOk);
  const std::vector<std::string> query = {
      "reg", "query", "HKCU\\Software\\Classes", "--recursive"};
  ToolResult kept = RunAsNobody(query);
  ASSERT_NE(kept.out.find("HELPDIR"), std::string::npos) << kept.out;
  ToolResult removed =
      RunAsNobody({"typelib", "unregister", "--user", ZEPRTL_TEST_LIBRARY});
  EXPECT_EQ(removed.status, kOk) << removed.err;
  ToolResult left = RunAsNobody(query);
  EXPECT_EQ(left.out.find("TypeLib\\{"), std::string::npos) << left.out;
  EXPECT_EQ(left.out.find("Interface\\{"), std::string::npos) << left.out;

  ToolResult again =
      RunAsNobody({"typelib", "register", "--user", ZEPRTL_TEST_LIBRARY});
  EXPECT_EQ(again.status, kOk) << again.err;
  EXPECT_NE(RunAsNobody(query).out.find("HELPDIR"), std::string::npos);
  EXPECT_EQ(MachineKeys(), before);
}

TEST_F(HivesCommandTest, AUserFileThatCannotBeUsedNamesTheWayOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
  // The user file of RunAsNobody, made by root: first only readable by
  // nobody, then not at all.
  const std::string file = hives_.folder() + "/user/nobody.db";
  setenv("ZEPRTL_USER_REGISTRY", file.c_str(), 1);
  ASSERT_EQ(Run({"reg", "add", "HKCU\\Software\\Classes\\Made"}).status, kOk);
  hives_.UseOwnFiles();
  const struct {
    const char* name;
    mode_t mode;
    const char* state;  // what `reg where` says of the file
    std::vector<std::string> words;
  } cases[] = {
      {"read-only",
       0644,
       "(HKCU; read-only to you)",
       {"read-only to this user", "ERROR_ACCESS_DENIED"}},
      {"unreadable", 0600, "(HKCU; unreadable to you)", {"Permission denied"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    ToolResult refused =
        RunAsNobody({"register", "--user", ZEPRTL_TEST_LIBRARY});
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

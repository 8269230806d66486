// Every command that touches the registry, run with a registry that cannot
// be used: each says the registry's own problem on one line and exits 1,
// whatever the server or the service it called answered, and the file is
// left as it was. Where no file is there yet, a command that only reads
// finds the registry empty instead.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/temp_registry.h"
#include "tests/support/tool_runner.h"

namespace {

class RegistryProblemTest : public ::testing::Test {
 protected:
  // The problem the platform itself reports for a registry at `path`.
  std::string ProblemOf(const std::string& path) {
    setenv("ZEPRTL_REGISTRY", path.c_str(), 1);
    ZeprtlRegReset();
    HKEY key = nullptr;
    EXPECT_NE(RegCreateKeyExA(HKEY_CURRENT_USER, "Software", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    char problem[2048] = {};
    ZeprtlRegLastProblem(problem, sizeof(problem));
    setenv("ZEPRTL_REGISTRY", registry_.path().c_str(), 1);
    ZeprtlRegReset();
    return problem;
  }

  TempRegistry registry_;
};

struct UnusableRegistry {
  const char* name;
  std::string path;
  bool rootReadsIt;  // root reads it anyway: no case when the test runs as root
  // Nothing is there: a command that only reads finds an empty registry.
  bool missing;
};

// A command, and whether it only reads the registry.
struct Command {
  std::vector<std::string> args;
  bool readsOnly;
};

TEST_F(RegistryProblemTest, EveryCommandReportsTheRegistrysOwnProblem) {
  const std::string folder = registry_.folder();
  const std::string damaged = folder + "/damaged.db";
  const std::string garbage(5000, 'g');
  WriteFile(damaged, garbage);
  ASSERT_EQ(chmod(damaged.c_str(), 0600), 0);  // private, as the registry's
  const std::string unreadable = folder + "/unreadable.db";
  WriteFile(unreadable, "");
  ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
  ASSERT_EQ(mkdir((folder + "/folder.db").c_str(), 0700), 0);
  WriteFile(folder + "/plain", "x");
  WriteFile(folder + "/s.rgs", "HKCU { Zep = s 'v' { val N = d 7 } }");
  const UnusableRegistry registries[] = {
      {"damaged file", damaged, false, false},
      {"a folder", folder + "/folder.db", false, false},
      {"beneath a plain file", folder + "/plain/registry.db", false, false},
      {"a folder that cannot be made",
       "/proc/zeprtl-no-such-folder/registry.db", false, true},
      {"unreadable file", unreadable, true, false},
  };
  const Command commands[] = {
      {{"register", ZEPRTL_TEST_LIBRARY}, false},
      {{"unregister", ZEPRTL_TEST_LIBRARY}, false},
      {{"info"}, true},
      {{"info", "--json"}, true},
      {{"typelib", "register", ZEPRTL_TEST_LIBRARY}, false},
      {{"typelib", "unregister", ZEPRTL_TEST_LIBRARY}, true},
      {{"script", "apply", folder + "/s.rgs"}, false},
      {{"script", "apply", folder + "/s.rgs", "--dry-run"}, false},
      {{"script", "remove", folder + "/s.rgs"}, false},
      {{"script", "check", folder + "/s.rgs"}, false},
  };
  for (const UnusableRegistry& registry : registries) {
    SCOPED_TRACE(registry.name);
    if (registry.rootReadsIt && geteuid() == 0) {
      // Permission bits do not stop root from reading the file.
      continue;
    }
    const std::string problem = ProblemOf(registry.path);
    ASSERT_NE(problem, "");
    for (const Command& command : commands) {
      const std::vector<std::string>& words = command.args;
      SCOPED_TRACE(words[0] + (words.size() > 1 ? " " + words[1] : ""));
      std::vector<std::string> args = words;
      args.push_back("--registry");
      args.push_back(registry.path);
      ToolResult result = RunTool(folder, args);
      EXPECT_EQ(result.status, 1) << result.out;
      if (registry.missing && command.readsOnly) {
        EXPECT_EQ(result.err.find(problem), std::string::npos) << result.err;
      } else {
        EXPECT_EQ(result.err, "zeprtl: " + problem + "\n");
      }
    }
  }
  EXPECT_TRUE(ReadFile(damaged) == garbage);
}

}  // namespace

// Every command that touches the registry, run with a registry that cannot
// be used: each says the registry's own problem on one line and exits 1,
// whatever the server or the service it called answered, and the file is
// left as it was.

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
    EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key),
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
};

TEST_F(RegistryProblemTest, EveryCommandReportsTheRegistrysOwnProblem) {
  const std::string folder = registry_.folder();
  const std::string damaged = folder + "/damaged.db";
  const std::string garbage(5000, 'g');
  WriteFile(damaged, garbage);
  const std::string unreadable = folder + "/unreadable.db";
  WriteFile(unreadable, "");
  ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
  ASSERT_EQ(mkdir((folder + "/folder.db").c_str(), 0700), 0);
  WriteFile(folder + "/plain", "x");
  WriteFile(folder + "/s.rgs", "HKCU { Zep = s 'v' { val N = d 7 } }");
  const UnusableRegistry registries[] = {
      {"damaged file", damaged, false},
      {"a folder", folder + "/folder.db", false},
      {"beneath a plain file", folder + "/plain/registry.db", false},
      {"a folder that cannot be made",
       "/proc/zeprtl-no-such-folder/registry.db", false},
      {"unreadable file", unreadable, true},
  };
  const std::vector<std::string> commands[] = {
      {"register", ZEPRTL_TEST_LIBRARY},
      {"unregister", ZEPRTL_TEST_LIBRARY},
      {"info"},
      {"info", "--json"},
      {"typelib", "register", ZEPRTL_TEST_LIBRARY},
      {"typelib", "unregister", ZEPRTL_TEST_LIBRARY},
      {"script", "apply", folder + "/s.rgs"},
      {"script", "apply", folder + "/s.rgs", "--dry-run"},
      {"script", "remove", folder + "/s.rgs"},
      {"script", "check", folder + "/s.rgs"},
  };
  for (const UnusableRegistry& registry : registries) {
    SCOPED_TRACE(registry.name);
    if (registry.rootReadsIt && geteuid() == 0) {
      // Permission bits do not stop root from reading the file.
      continue;
    }
    const std::string problem = ProblemOf(registry.path);
    ASSERT_NE(problem, "");
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : ""));
      std::vector<std::string> args = command;
      args.push_back("--registry");
      args.push_back(registry.path);
      ToolResult result = RunTool(folder, args);
      EXPECT_EQ(result.status, 1) << result.out;
      EXPECT_EQ(result.err, "zeprtl: " + problem + "\n");
    }
  }
  EXPECT_TRUE(ReadFile(damaged) == garbage);
}

}  // namespace

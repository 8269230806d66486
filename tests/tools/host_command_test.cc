// `zeprtl register`, `unregister` and `info` run as programs: the tool as a
// registration tool and as a host in a process of its own.

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "tests/support/database_watcher.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_registry.h"
#include "tests/support/tool_runner.h"

namespace {

// Each test gets its own TempRegistry, and Run starts the tool in that registry's folder. After
// every run it calls ZeprtlRegReset, the same call the tests make after writing keys themselves,
// before this process checks keys again.
class HostCommandTest : public ::testing::Test {
 protected:
  ToolResult Run(const std::vector<std::string>& args) {
    ToolResult result = RunTool(registry_.folder(), args);
    ZeprtlRegReset();
    return result;
  }
  TempRegistry registry_;
};

// For each command, the watcher's current view must change, and it must match what the file alone
// holds. So the command's changes are in the database file by the time the tool exits.
TEST_F(HostCommandTest, RegisterAndUnregisterFlushIntoTheDatabaseFile) {
  ASSERT_EQ(RegSetValueA(HKEY_CURRENT_USER, "Software\\Start", REG_SZ, "x", 0),
            ERROR_SUCCESS);
  // The reset comes after the seeded value is written and before the watcher is built, so `before`
  // for the first command already includes that value.
  ZeprtlRegReset();
  DatabaseWatcher watcher(registry_.path());
  for (const char* command : {"register", "unregister"}) {
    SCOPED_TRACE(command);
    const std::string before = watcher.Current();
    ToolResult result = Run({command, ZEPRTL_TEST_LIBRARY});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(watcher.Current(), before);
    EXPECT_EQ(watcher.InFileAlone(), watcher.Current());
  }
}

// Covers the full cycle: info fails as "not registered", register prints the S_OK result line,
// info reports the product in JSON and as a table, then unregister removes the class key and info
// fails again.
TEST_F(HostCommandTest, RegisterInfoUnregister) {
  ToolResult notYet = Run({"info"});
  EXPECT_EQ(notYet.status, 1);
  EXPECT_NE(notYet.err.find("not registered"), std::string::npos) << notYet.err;

  ToolResult registered = Run({"register", ZEPRTL_TEST_LIBRARY});
  EXPECT_EQ(registered.status, 0) << registered.err;
  EXPECT_EQ(registered.out, "result: 0x00000000 S_OK\n");

  ToolResult info = Run({"info", "--json"});
  ASSERT_EQ(info.status, 0) << info.err;
  nlohmann::json report = nlohmann::json::parse(info.out);
  EXPECT_EQ(report["registryKey"],
            "Software\\Ombrix\\Corvexa For Plotwise\\1.0");
  EXPECT_EQ(report["serverPath"], ZEPRTL_TEST_LIBRARY);
  EXPECT_EQ(report["version"], 0x00010000);
  EXPECT_EQ(report["versionLimit"], 0xFFFF0000u);
  EXPECT_EQ(report["productKind"], 6);
  // Only the lengths of these two strings are checked, not their text.
  EXPECT_EQ(report["productRecord"].get<std::string>().size(), 64u);
  EXPECT_EQ(report["legalNotice"].get<std::string>().size(), 418u);
  EXPECT_EQ(report["canUnloadNow"], true);

  ToolResult table = Run({"info"});
  EXPECT_EQ(table.status, 0);
  EXPECT_NE(
      table.out.find("Server path      " + std::string(ZEPRTL_TEST_LIBRARY)),
      std::string::npos);

  // Here `--registry` comes before the command word and names the fixture's own file, so that
  // ordering is accepted too.
  ToolResult unregistered =
      Run({"--registry", registry_.path(), "unregister", ZEPRTL_TEST_LIBRARY});
  EXPECT_EQ(unregistered.status, 0);
  // KeyExists reads in this process; Run's reset lets it see what the child removed.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT,
                         "CLSID\\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}"));
  EXPECT_EQ(Run({"info"}).status, 1);
}

// Registering into other.db must leave the fixture's registry with no CLSID key at all, while info
// pointed at other.db finds the server there.
TEST_F(HostCommandTest, RegistryOptionReachesTheLoadedServer) {
  std::string other = registry_.folder() + "/other.db";
  ToolResult registered =
      Run({"register", "--registry", other, ZEPRTL_TEST_LIBRARY});
  EXPECT_EQ(registered.status, 0) << registered.err;
  // Nothing in the test's own registry; all of it in the other one.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
  EXPECT_EQ(Run({"info", "--registry", other}).status, 0);
}

// Three separate ways to fail: a server file that is missing, a library without DllRegisterServer,
// and a registration whose InprocServer32 names a file that is gone.
TEST_F(HostCommandTest, OneLineErrorsForWhatCannotBeHosted) {
  ToolResult missing = Run({"register", registry_.folder() + "/missing.so"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot load"), std::string::npos);
  EXPECT_EQ(missing.err.find('\n'), missing.err.size() - 1);

  // A shared library that is not a server.
  ToolResult notServer = Run({"register", ZEPRTL_TEST_PLATFORM_LIBRARY});
  EXPECT_EQ(notServer.status, 1);
  EXPECT_NE(notServer.err.find("does not export DllRegisterServer"),
            std::string::npos)
      << notServer.err;

  // A registration that points at a file that is gone.
  SetString(HKEY_CLASSES_ROOT,
            "CLSID\\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}\\ProductInfoCLSID",
            "", "{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}");
  SetString(HKEY_CLASSES_ROOT,
            "CLSID\\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}\\InprocServer32", "",
            registry_.folder() + "/gone.so");
  ZeprtlRegReset();
  ToolResult dangling = Run({"info"});
  EXPECT_EQ(dangling.status, 1);
  EXPECT_NE(dangling.err.find("cannot load the registered server"),
            std::string::npos)
      << dangling.err;
}

// The registered server path of the product's class, or "".
std::string RegisteredServer() {
  // `size` goes in as the buffer's byte count. Any failure to query, including a missing key,
  // gives "".
  char path[4096] = {};
  LONG size = sizeof(path);
  if (RegQueryValueA(
          HKEY_CLASSES_ROOT,
          "CLSID\\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}\\InprocServer32", path,
          &size) != ERROR_SUCCESS) {
    return "";
  }
  return path;
}

// A SERVER argument is a path: a bare file name is the file in the current
// folder, never one the dynamic loader finds in its own folders (the server
// beside the tool has the same name), and the path recorded is absolute.
TEST_F(HostCommandTest, RegisterTakesAFileNameFromTheCurrentFolder) {
  // The test library is copied under the bare name libzeprtl.so into a new folder, and that folder
  // becomes the working directory.
  const std::string folder = registry_.folder() + "/here";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_TRUE(CopyFile(ZEPRTL_TEST_LIBRARY, folder + "/libzeprtl.so"));
  char previous[PATH_MAX];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(folder.c_str()), 0);
  // The recorded path is the working folder joined to the argument as given, with no tidying. For
  // example, "../here/libzeprtl.so" is recorded as folder + "/../here/libzeprtl.so".
  const struct {
    const char* argument;
    std::string recorded;
  } cases[] = {
      {"libzeprtl.so", folder + "/libzeprtl.so"},
      {"./libzeprtl.so", folder + "/libzeprtl.so"},
      {"../here/libzeprtl.so", folder + "/../here/libzeprtl.so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    ToolResult registered = Run({"register", c.argument});
    EXPECT_EQ(registered.status, 0) << registered.err;
    EXPECT_EQ(RegisteredServer(), c.recorded);
  }
  // A bare name that is not in the working folder fails, and the error names the full path under
  // that folder.
  ToolResult missing = Run({"register", "libzeprtl-platform.so.1"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(
      missing.err.find("cannot load " + folder + "/libzeprtl-platform.so.1"),
      std::string::npos)
      << missing.err;
  ASSERT_EQ(chdir(previous), 0);
}

// ProductInfoCLSID must hold a class identifier exactly: signs, 0x and blanks
// that a number conversion would take are refused.
TEST_F(HostCommandTest, InfoRefusesAProductInfoClsidThatIsNoGuid) {
  // For each text, ProductInfoCLSID is set to it and a class key of that exact name gets
  // InprocServer32 pointing to the real test library. That way only the text can make info fail.
  const char* const kTexts[] = {
      "{+7C4E2A9-3D5B-4F68-B1A2-5E9D0C3F4A17}",
      "{0x7C4E2A-3D5B-4F68-B1A2-5E9D0C3F4A17}",
      "{ 7C4E2A9-3D5B-4F68-B1A2-5E9D0C3F4A17}",
      "{7C4E2A91--D5B-4F68-B1A2-5E9D0C3F4A17}",
      "{7C4E2A91-3D5B-4F68-+1A2-5E9D0C3F4A17}",
      "{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A1G}",
      "{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17)",
      "{7C4E2A91+3D5B-4F68-B1A2-5E9D0C3F4A17}",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    SetString(HKEY_CLASSES_ROOT,
              "CLSID\\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}\\ProductInfoCLSID",
              "", text);
    SetString(HKEY_CLASSES_ROOT,
              std::string("CLSID\\") + text + "\\InprocServer32", "",
              ZEPRTL_TEST_LIBRARY);
    ZeprtlRegReset();
    ToolResult info = Run({"info"});
    EXPECT_EQ(info.status, 1);
    // The whole error output is compared: the prefix, the text in single quotes, and one trailing
    // newline.
    EXPECT_EQ(info.err, std::string("zeprtl: ProductInfoCLSID holds '") + text +
                            "', which is no class identifier\n");
  }
}

}  // namespace

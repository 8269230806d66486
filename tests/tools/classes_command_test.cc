// `zeprtl classes` and `zeprtl info --progid` run as programs: the classes a
// host could create, dangling registrations flagged, and the product found
// by its program identifiers.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_registry.h"
#include "tests/support/tool_runner.h"

namespace {

class ClassesCommandTest : public ::testing::Test {
 protected:
  // Runs the tool on this test's registry folder, then calls ZeprtlRegReset so that later reads
  // and SetString calls in the test process see what the tool wrote.
  ToolResult Run(const std::vector<std::string>& args) {
    ToolResult result = RunTool(registry_.folder(), args);
    ZeprtlRegReset();
    return result;
  }
  // A failed ASSERT_EQ here returns only from this helper, so a test that calls it goes on even
  // after the registration has failed.
  void Register() {
    ToolResult registered = Run({"register", ZEPRTL_TEST_LIBRARY});
    ASSERT_EQ(registered.status, 0) << registered.err;
  }
  TempRegistry registry_;
};

TEST_F(ClassesCommandTest, ListsTheRegisteredClassAndFlagsDanglingOnes) {
  // Before anything is registered, the JSON listing is an empty array rather than empty output.
  ToolResult empty = Run({"classes", "--json"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(nlohmann::json::parse(empty.out), nlohmann::json::array());

  Register();
  // A class whose file is gone, one with a relative path, and a class key
  // with no in-process server, which is not listed.
  SetString(HKEY_CLASSES_ROOT,
            "CLSID\\{00000000-0000-0000-0000-0000000000AA}\\InprocServer32", "",
            registry_.folder() + "/gone.so");
  SetString(HKEY_CLASSES_ROOT,
            "CLSID\\{00000000-0000-0000-0000-0000000000BB}\\InprocServer32", "",
            "libzeprtl.so");
  SetString(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-0000000000CC}",
            "", "No server");
  // Resets between the test's own writes and the next tool run, just as Run does after each run.
  ZeprtlRegReset();

  ToolResult listed = Run({"classes", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  nlohmann::json classes = nlohmann::json::parse(listed.out);
  // CC has no InprocServer32 and so is left out. The expected order matches ascending CLSID text:
  // {0000…AA}, then {0000…BB}, then {7C4E…}.
  ASSERT_EQ(classes.size(), 3u) << listed.out;
  EXPECT_EQ(classes[0]["clsid"], "{00000000-0000-0000-0000-0000000000AA}");
  EXPECT_EQ(classes[0]["dangling"], true);
  EXPECT_EQ(classes[0]["serverExists"], false);
  EXPECT_EQ(classes[1]["clsid"], "{00000000-0000-0000-0000-0000000000BB}");
  // BB counts as dangling because its path is relative, as the table below says. Its serverExists
  // field is not checked.
  EXPECT_EQ(classes[1]["dangling"], true);
  const nlohmann::json& product = classes[2];
  EXPECT_EQ(product["clsid"], "{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}");
  EXPECT_EQ(product["description"], "ZepProd Class");
  EXPECT_EQ(product["progIds"],
            nlohmann::json::array({"ZepProd.ZepProd.1", "ZepProd.ZepProd"}));
  // The server is reported exactly as the path given to register.
  EXPECT_EQ(product["server"], ZEPRTL_TEST_LIBRARY);
  EXPECT_EQ(product["threadingModel"], "Apartment");
  EXPECT_EQ(product["serverExists"], true);
  EXPECT_EQ(product["dangling"], false);

  // Without --json the tool prints a text table, checked here by substrings only.
  ToolResult table = Run({"classes"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(
      table.out.find(registry_.folder() + "/gone.so  [dangling: no such file]"),
      std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("libzeprtl.so  [dangling: not an absolute path]"),
            std::string::npos);
  EXPECT_NE(table.out.find("  Server           " +
                           std::string(ZEPRTL_TEST_LIBRARY) + "\n"),
            std::string::npos);
  // The description of the key without a server must not show in the table either.
  EXPECT_EQ(table.out.find("No server"), std::string::npos);
}

TEST_F(ClassesCommandTest, InfoFindsTheProductByEitherProgramIdentifier) {
  Register();
  // The versioned and the version-independent program identifiers must both resolve to the same
  // server.
  for (const char* progId : {"ZepProd.ZepProd", "ZepProd.ZepProd.1"}) {
    SCOPED_TRACE(progId);
    ToolResult info = Run({"info", "--progid", progId, "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    nlohmann::json report = nlohmann::json::parse(info.out);
    EXPECT_EQ(report["serverPath"], ZEPRTL_TEST_LIBRARY);
    EXPECT_EQ(report["productKind"], 6);
    EXPECT_EQ(report["canUnloadNow"], true);
  }
  ToolResult unknown = Run({"info", "--progid", "ZepProd.Nothing"});
  // A well-formed but unknown identifier exits 1 with a one-line message. An empty identifier and
  // a lone 0xFF byte exit 2 instead.
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err,
            "zeprtl: no class is registered for the program identifier "
            "'ZepProd.Nothing': CLSIDFromProgID answered 0x800401F3 "
            "CO_E_CLASSSTRING\n");
  EXPECT_EQ(Run({"info", "--progid", ""}).status, 2);
  EXPECT_EQ(Run({"info", "--progid", "\xff"}).status, 2);
}

// Each failure of CoCreateInstance gets its own one-line reason.
TEST_F(ClassesCommandTest, InfoNamesWhyTheProductCannotBeCreated) {
  Register();
  // Every case overwrites the default value of the product's own InprocServer32 key. An empty
  // string stands for a key with no server.
  const std::string serverKey =
      "CLSID\\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}\\InprocServer32";
  const struct {
    std::string server;
    std::string expected;
  } kCases[] = {
      {"", "has no in-process server"},
      {registry_.folder() + "/gone.so",
       "cannot load the registered server " + registry_.folder() +
           "/gone.so: 0x8007007E HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)"},
      {ZEPRTL_NO_CLASS_OBJECT_SERVER, "it lacks DllGetClassObject"},
  };
  // The cases share that one key and run in order, so each SetString replaces the server set by
  // the one before.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.server);
    SetString(HKEY_CLASSES_ROOT, serverKey, "", c.server);
    ZeprtlRegReset();
    // `info` with no options is expected to report on the registered product and fail with that
    // case's reason.
    ToolResult info = Run({"info"});
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.err.find(c.expected), std::string::npos) << info.err;
    // The only newline is the final character, so the reason stays on a single line.
    EXPECT_EQ(info.err.find('\n'), info.err.size() - 1);
  }
}

}  // namespace

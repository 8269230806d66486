// What the tests of `zeprtl harvest` share: the servers to harvest (the
// server library, the Windows DLLs when they were built), a fixture that runs
// the tool on a test registry of its own, and files made with chosen
// resources.

#ifndef ZEPRTL_TESTS_TOOLS_HARVEST_FIXTURE_H_
#define ZEPRTL_TESTS_TOOLS_HARVEST_FIXTURE_H_

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/kernel/resource_builder.h"
#include "tests/support/temp_registry.h"
#include "tests/support/tool_runner.h"

namespace harvest_fixture {

using resource_builder::Bytes;

inline bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// True iff `program` is an executable file in a folder of PATH.
inline bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string file = folders.substr(start, end - start) + "/" + program;
    if (access(file.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The Windows DLL of the cross build when it was built, else the test DLL
// linked from the same resources; empty when neither exists.
inline std::string WindowsDll() {
  if (Exists(ZEPRTL_HARVEST_DLL)) return ZEPRTL_HARVEST_DLL;
  const std::string testDll = ZEPRTL_RESOURCE_TEST_DLL;
  return !testDll.empty() && Exists(testDll) ? testDll : "";
}

struct Server {
  const char* name;
  std::string path;        // empty: not available here
  const char* missingWhy;  // why, for the skip
};

inline Server ServerOf(const std::string& name) {
  if (name == "so") return {"so", ZEPRTL_TEST_LIBRARY, ""};
  if (name == "dll") {
    return {"dll", WindowsDll(),
            "no mingw-w64 cross compiler: no Windows DLL to harvest"};
  }
  return {"dll64", Exists(ZEPRTL_HARVEST_DLL64) ? ZEPRTL_HARVEST_DLL64 : "",
          "the 64-bit DLL (" ZEPRTL_HARVEST_DLL64 ") is not built"};
}

class HarvestTest : public ::testing::Test {
 protected:
  ToolResult Tool(const std::vector<std::string>& args) {
    return RunTool(registry_.folder(), args);
  }

  // Every root of the registry file `database` as the tool exports it.
  std::string ExportAll(const std::string& database) {
    std::string all;
    for (const char* root : {"HKLM", "HKCU", "HKU", "HKCC"}) {
      const ToolResult result =
          Tool({"--registry", database, "reg", "export", root});
      EXPECT_EQ(result.status, 0) << result.err;
      all += result.out;
    }
    return all;
  }

  // What `zeprtl register` of the server library writes into an empty
  // registry; the module path is the library's absolute path.
  std::string Registered() {
    const std::string database = registry_.folder() + "/registered.db";
    const ToolResult result =
        Tool({"--registry", database, "register", ZEPRTL_TEST_LIBRARY});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    return ExportAll(database);
  }

  // `reg` imported into an empty registry.
  std::string Imported(const std::string& reg, const std::string& name) {
    const std::string file = registry_.folder() + "/" + name + ".reg";
    const std::string database = registry_.folder() + "/" + name + ".db";
    WriteFile(file, reg);
    const ToolResult result =
        Tool({"--registry", database, "reg", "import", file});
    EXPECT_EQ(result.status, 0) << result.err;
    return ExportAll(database);
  }

  // Harvests `file`; asserting nothing, so that failures can be looked at.
  ToolResult Harvest(const std::string& file,
                     std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"harvest", file};
    args.insert(args.end(), more.begin(), more.end());
    return Tool(args);
  }

  // A file in the test's folder holding `bytes`.
  std::string MakeFile(const std::string& name, const Bytes& bytes) {
    const std::string path = registry_.folder() + "/" + name;
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }

  // The registry the tool would use by default; harvest never creates it.
  bool UsersRegistryTouched() const { return Exists(registry_.path()); }

  TempRegistry registry_;
};

inline Bytes FileBytes(const std::string& path) {
  const std::string text = ReadFile(path);
  return Bytes(text.begin(), text.end());
}

inline Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// The resources of a server: REGISTRY 101 (`script`, none when null) and
// TYPELIB 1 (the product's library, when `typeLibrary`).
inline std::vector<resource_builder::Entry> ServerResources(const char* script,
                                                            bool typeLibrary) {
  std::vector<resource_builder::Entry> entries;
  if (script != nullptr)
    entries.push_back({"REGISTRY", 101, 0x0409, Text(script)});
  if (typeLibrary) {
    entries.push_back({"TYPELIB", 1, 0x0409, FileBytes(ZEPRTL_TLB_FILE)});
  }
  return entries;
}

inline std::string ProductScript() {
  return ReadFile(ZEPRTL_SOURCE_DIR "/resources/zeprtl.rgs");
}

}  // namespace harvest_fixture

#endif  // ZEPRTL_TESTS_TOOLS_HARVEST_FIXTURE_H_

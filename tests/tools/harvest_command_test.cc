// `zeprtl harvest` run as a program: for the server library and the Windows
// DLL, its .reg output imported into an empty registry gives byte for byte
// what `zeprtl register` writes, its JSON lists exactly the keys and values
// registration writes, and its WiX fragment compiles with wixl into a
// package that carries them as data. Files made here (PE32, PE32+ and ELF
// with chosen resources) show the failures, the WiX text rules and that no
// registry of the user's is touched.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "tests/platform/kernel/resource_builder.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_registry.h"
#include "tests/support/tool_runner.h"
#include "tests/tools/harvest_fixture.h"

namespace {

using harvest_fixture::Bytes;
using harvest_fixture::Exists;
using harvest_fixture::HarvestTest;
using harvest_fixture::OnPath;
using harvest_fixture::ProductScript;
using harvest_fixture::Server;
using harvest_fixture::ServerOf;
using harvest_fixture::ServerResources;
using harvest_fixture::Text;

constexpr char kInstallerPath[] = "[#ZEPRTL.DLL]";

// ---------------------------------------------------------------------------
// The server library and the Windows DLL, in every format
// ---------------------------------------------------------------------------

class HarvestServerTest : public HarvestTest,
                          public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    server_ = std::string(GetParam()) == "pe32plus" ? MadePe32Plus()
                                                    : ServerOf(GetParam());
    if (server_.path.empty()) GTEST_SKIP() << server_.missingWhy;
  }

  // A 64-bit PE file carrying the product's script and type library, as the
  // 64-bit DLL does, made here whatever was built.
  Server MadePe32Plus() {
    return {"pe32plus",
            MakeFile("ZEPRTL64.DLL",
                     resource_builder::BuildPe(
                         ServerResources(ProductScript().c_str(), true), true,
                         nullptr)),
            ""};
  }

  Server server_;
};

TEST_P(HarvestServerTest, RegImportsAsWhatRegisterWrites) {
  const ToolResult harvest =
      Harvest(server_.path, {"--module-path", ZEPRTL_TEST_LIBRARY});
  ASSERT_EQ(harvest.status, 0) << harvest.err;
  std::string expected = Registered();
  // A 64-bit library registers its type library for its own system kind.
  if (harvest.out.find("\\409\\win64]") != std::string::npos) {
    const size_t at = expected.find("\\409\\win32]");
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, 11, "\\409\\win64]");
  }
  EXPECT_EQ(Imported(harvest.out, "harvested"), expected);
  // The registry editor's own encoding gives the same.
  const ToolResult windows = Harvest(
      server_.path, {"--module-path", ZEPRTL_TEST_LIBRARY, "--windows"});
  ASSERT_EQ(windows.status, 0) << windows.err;
  EXPECT_EQ(windows.out.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(Imported(windows.out, "windows"), expected);
  EXPECT_FALSE(UsersRegistryTouched());
}

TEST_P(HarvestServerTest, JsonListsEveryKeyAndValueRegistrationWrites) {
  const ToolResult harvest = Harvest(
      server_.path, {"--module-path", ZEPRTL_TEST_LIBRARY, "--format", "json"});
  ASSERT_EQ(harvest.status, 0) << harvest.err;
  const nlohmann::json keys = nlohmann::json::parse(harvest.out);
  ASSERT_TRUE(keys.is_array());
  // The same lines as a dump of the registry that registration filled.
  std::vector<std::string> lines;
  for (const nlohmann::json& key : keys) {
    std::string name = key.at("key").get<std::string>();
    ASSERT_EQ(name.rfind("HKEY_CLASSES_ROOT\\", 0), 0u) << name;
    name = "HKCR" + name.substr(17);
    lines.push_back(name);
    for (const nlohmann::json& value : key.at("values")) {
      const std::string label =
          value.at("name") == ""
              ? "@"
              : "[" + value.at("name").get<std::string>() + "]";
      ASSERT_EQ(value.at("type"), "REG_SZ");
      lines.push_back(name + " " + label + " = S'" +
                      value.at("data").get<std::string>() + "'");
    }
  }
  std::sort(lines.begin(), lines.end());
  const ToolResult registered = Tool({"register", ZEPRTL_TEST_LIBRARY});
  ASSERT_EQ(registered.status, 0) << registered.err;
  std::vector<std::string> dump = DumpRegistry(HKEY_CLASSES_ROOT, "HKCR");
  for (std::string& line : dump) {
    const size_t win32 = line.find("\\409\\win32");
    if (win32 != std::string::npos &&
        harvest.out.find("win64") != std::string::npos) {
      line.replace(win32, 10, "\\409\\win64");
    }
  }
  std::sort(dump.begin(), dump.end());
  EXPECT_EQ(lines, dump);
}

TEST_P(HarvestServerTest, WixCompilesIntoAPackageThatCarriesTheEntries) {
  if (std::string(GetParam()) == "so") {
    GTEST_SKIP() << "no installer carries the ELF library "
                    "(MsiScriptTakesOnlyADllOfItsMachine refuses it)";
  }
  for (const char* program : {"wixl", "msiinfo", "msiextract", "python3"}) {
    if (!OnPath(program))
      GTEST_SKIP() << program << " is not installed (msitools)";
  }
  const std::string package = registry_.folder() + "/ZepRtl.msi";
  const std::string param = GetParam();
  const std::string arch =
      param == "dll64" || param == "pe32plus" ? "x64" : "x86";
  // The packaging scripts and wixl run in the test's folder, where the
  // package's sources find the server file.
  const auto runInFolder = [this](const std::vector<std::string>& argv) {
    return RunProgram(registry_.folder(), argv, "", registry_.folder().c_str());
  };
  const ToolResult built =
      runInFolder({ZEPRTL_SOURCE_DIR "/packaging/msi/build-msi.sh",
                   ZEPRTL_TEST_TOOL, server_.path, arch, package});
  ASSERT_EQ(built.status, 0) << built.err;
  const ToolResult checked =
      runInFolder({ZEPRTL_SOURCE_DIR "/packaging/msi/check-msi.py",
                   ZEPRTL_TEST_TOOL, server_.path, package});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("no SelfReg"), std::string::npos) << checked.out;
  // The size the package's File table gives is that of the DLL it was made
  // from, the release DLL without its debug information.
  struct stat info;
  ASSERT_EQ(stat(server_.path.c_str(), &info), 0);
  EXPECT_NE(checked.out.find("ZEPRTL.DLL (" + std::to_string(info.st_size) +
                             " bytes, stripped)"),
            std::string::npos)
      << checked.out;

  // The check fails for a package whose entries name another path.
  const ToolResult other =
      Harvest(server_.path,
              {"--module-path", "[INSTALLDIR]ZEPRTL.DLL", "--format", "wix"});
  ASSERT_EQ(other.status, 0) << other.err;
  WriteFile(registry_.folder() + "/other.wxs", other.out);
  WriteFile(registry_.folder() + "/ZEPRTL.DLL", ReadFile(server_.path));
  const std::string otherPackage = registry_.folder() + "/other.msi";
  const ToolResult otherBuilt = runInFolder(
      {"wixl", "--arch", arch, "-D", "Arch=" + arch, "-o", otherPackage,
       ZEPRTL_SOURCE_DIR "/packaging/msi/ZepRtl.wxs", "other.wxs"});
  ASSERT_EQ(otherBuilt.status, 0) << otherBuilt.err;
  const ToolResult otherChecked =
      runInFolder({ZEPRTL_SOURCE_DIR "/packaging/msi/check-msi.py",
                   ZEPRTL_TEST_TOOL, server_.path, otherPackage});
  EXPECT_EQ(otherChecked.status, 1);
  EXPECT_NE(otherChecked.err.find("[INSTALLDIR]ZEPRTL.DLL"), std::string::npos)
      << otherChecked.err;
}

// The installer script refuses, in one line that says what the file is and
// before it makes anything, a server that is no DLL of its package's
// machine: the 32-bit DLL for x64, a 64-bit one for x86, the ELF library
// for both. Nothing else is needed, so this runs without msitools.
TEST_P(HarvestServerTest, MsiScriptTakesOnlyADllOfItsMachine) {
  const std::string param = GetParam();
  // The package the server belongs in ("" for none), and what the script
  // says of it in any other.
  std::string itsArch = "x64";
  std::string says = "is a 64-bit DLL (x64), not one for an x86 package";
  if (param == "dll") {
    itsArch = "x86";
    says = "is a 32-bit DLL (x86), not one for an x64 package";
  }
  if (param == "so") {
    itsArch = "";
    says = "is not a Windows DLL for x86 (32-bit) or x64 (64-bit)";
  }
  for (const std::string arch : {"x86", "x64"}) {
    if (arch == itsArch) continue;  // built and read back above
    SCOPED_TRACE(arch);
    const std::string package = registry_.folder() + "/refused.msi";
    const ToolResult refused = RunProgram(
        registry_.folder(), {ZEPRTL_SOURCE_DIR "/packaging/msi/build-msi.sh",
                             ZEPRTL_TEST_TOOL, server_.path, arch, package});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(server_.path + " " + says), std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << refused.err;
    EXPECT_FALSE(Exists(package));
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, HarvestServerTest,
                         ::testing::Values("so", "dll", "dll64", "pe32plus"),
                         [](const auto& info) {
                           return std::string(info.param);
                         });

// The package check refuses a DLL that still carries DWARF sections: here
// a made DLL whose one section is named as one.
TEST_F(HarvestTest, MsiCheckRefusesADllThatIsNotStripped) {
  for (const char* program : {"wixl", "msiinfo", "msiextract", "python3"}) {
    if (!OnPath(program))
      GTEST_SKIP() << program << " is not installed (msitools)";
  }
  resource_builder::PeLayout layout;
  Bytes bytes = resource_builder::BuildPe(
      ServerResources(ProductScript().c_str(), true), true, &layout);
  const std::string name = ".debug_x";
  std::copy(name.begin(), name.end(), bytes.begin() + layout.sectionHeader);
  const std::string file = MakeFile("ZEPRTL.DLL", bytes);
  const std::string package = registry_.folder() + "/unstripped.msi";
  const auto runInFolder = [this](const std::vector<std::string>& argv) {
    return RunProgram(registry_.folder(), argv, "", registry_.folder().c_str());
  };
  const ToolResult built =
      runInFolder({ZEPRTL_SOURCE_DIR "/packaging/msi/build-msi.sh",
                   ZEPRTL_TEST_TOOL, file, "x64", package});
  ASSERT_EQ(built.status, 0) << built.err;
  const ToolResult checked =
      runInFolder({ZEPRTL_SOURCE_DIR "/packaging/msi/check-msi.py",
                   ZEPRTL_TEST_TOOL, file, package});
  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(checked.err.find(file + " is not stripped: it holds .debug_x"),
            std::string::npos)
      << checked.err;
}

// Files that are no DLL of one machine, made from a 32-bit or a 64-bit DLL by
// changing one 16-bit field of its headers (the PE signature is at 0x40, the
// machine at 0x44, the characteristics at 0x56): refused for either package,
// before anything is made.
TEST_F(HarvestTest, MsiScriptRefusesWhatIsNoDllOfOneMachine) {
  const struct {
    const char* name;
    bool is64;
    size_t at;       // the field changed
    uint16_t value;  // its new value
  } cases[] = {
      {"i386 machine, 64-bit optional header", true, 0x44, 0x014C},
      {"x86-64 machine, 32-bit optional header", false, 0x44, 0x8664},
      {"another machine (ARM64)", true, 0x44, 0xAA64},
      {"no DLL flag", false, 0x56, 0x0102},
      {"no PE signature", false, 0x40, 0x5850},  // "PX"
      {"signature past the end", false, 0x3E, 0x7F00},
      {"no MZ", true, 0x00, 0x5858},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = resource_builder::BuildPe(
        ServerResources(ProductScript().c_str(), true), c.is64, nullptr);
    ASSERT_GT(bytes.size(), c.at + 1);
    bytes[c.at] = static_cast<uint8_t>(c.value & 0xFF);
    bytes[c.at + 1] = static_cast<uint8_t>(c.value >> 8);
    const std::string file = MakeFile("changed.dll", bytes);
    for (const char* arch : {"x86", "x64"}) {
      SCOPED_TRACE(arch);
      const std::string package = registry_.folder() + "/refused.msi";
      const ToolResult refused = RunProgram(
          registry_.folder(), {ZEPRTL_SOURCE_DIR "/packaging/msi/build-msi.sh",
                               ZEPRTL_TEST_TOOL, file, arch, package});
      EXPECT_EQ(refused.status, 1);
      EXPECT_NE(refused.err.find(file + " is not a Windows DLL for x86 "
                                        "(32-bit) or x64 (64-bit)\n"),
                std::string::npos)
          << refused.err;
      EXPECT_FALSE(Exists(package));
    }
  }
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

struct FailureCase {
  const char* name;
  const char* container;  // "pe", "elf" or "text"
  const char* script;     // REGISTRY 101; null: none
  bool typeLibrary;
  const char* message;  // on standard error
};

constexpr FailureCase kFailures[] = {
    {"no script", "pe", nullptr, true,
     "holds no registry script (REGISTRY 101)"},
    {"no script, ELF", "elf", nullptr, true,
     "holds no registry script (REGISTRY 101)"},
    {"no type library", "pe", "HKCR\r\n{\r\n\tA = s 'b'\r\n}\r\n", false,
     "holds no type library (TYPELIB 1)"},
    {"bad value type", "pe", "HKCR\r\n{\r\n\tA = x 'b'\r\n}\r\n", true,
     "error: TypeNotInTable at line 3, column 7 of the expanded script, token "
     "'x'"},
    {"unknown marker", "elf", "HKCR\r\n{\r\n\tA = s '%NOPE%'\r\n}\r\n", true,
     "error: NameNotInMap at line 3, column 10 of the script, token 'NOPE'"},
    {"no PE or ELF", "text", nullptr, false,
     "neither a Windows PE file nor an ELF library"},
};

TEST_F(HarvestTest, FailuresNameTheirCauseAndPrintNothing) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    const std::vector<resource_builder::Entry> entries =
        ServerResources(c.script, c.typeLibrary);
    const std::string container = c.container;
    size_t offset = 0;
    const Bytes bytes =
        container == "pe" ? resource_builder::BuildPe(entries, false, nullptr)
        : container == "elf"
            ? resource_builder::BuildElf(
                  ".zeprtl.rsrc", resource_builder::BuildRes(entries), &offset)
            : Text("not a library\n");
    const std::string file = MakeFile("server", bytes);
    const ToolResult result = Harvest(file);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_FALSE(UsersRegistryTouched());
    // A manifest fails with the registration, before anything is written.
    const ToolResult manifest = Harvest(file, {"--format", "manifest"});
    EXPECT_EQ(manifest.status, 1);
    EXPECT_EQ(manifest.out, "");
    EXPECT_EQ(manifest.err, result.err);
    if (std::string(c.message).rfind("error: ", 0) != 0) continue;
    // A script error reads as `zeprtl script` gives it for the same text.
    const std::string script = registry_.folder() + "/script.rgs";
    WriteFile(script, c.script);
    const ToolResult check =
        Tool({"--registry", registry_.folder() + "/check.db", "script", "check",
              script, "-D", "Module=" + file});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')),
              check.err.substr(0, check.err.find('\n')));
  }
}

// The server's path goes into a quoted script token. Whatever the path
// holds, registration and harvest write exactly that path, and nothing
// else: a quote in it cannot end the token and inject script text.
TEST_F(HarvestTest, TheRegisteredPathIsExactlyTheFilesPath) {
  const std::string plain = Registered();
  const std::string kFolders[] = {"O'Brien",    "two''quotes",
                                  "{braces}",   "100%",
                                  "with space", "x' ForceRemove Evil = s 'y"};
  int run = 0;
  for (const std::string& name : kFolders) {
    SCOPED_TRACE(name);
    const std::string folder = registry_.folder() + "/" + name;
    const std::string server = folder + "/libzeprtl.so";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(CopyFile(ZEPRTL_TEST_LIBRARY, server));
    // The library's path, then its folder (the type library's help folder).
    std::string expected = plain;
    const std::string original = ZEPRTL_TEST_LIBRARY;
    const std::string pairs[][2] = {
        {original, server},
        {original.substr(0, original.rfind('/') + 1), folder + "/"}};
    for (const auto& [from, to] : pairs) {
      for (size_t at = expected.find(from); at != std::string::npos;
           at = expected.find(from, at + to.size())) {
        expected.replace(at, from.size(), to);
      }
    }
    const std::string database =
        registry_.folder() + "/run" + std::to_string(++run) + ".db";
    const ToolResult registered =
        Tool({"--registry", database, "register", server});
    EXPECT_EQ(registered.status, 0) << registered.err;
    EXPECT_EQ(ExportAll(database), expected);
    const ToolResult harvest =
        Harvest(ZEPRTL_TEST_LIBRARY, {"--module-path", server});
    ASSERT_EQ(harvest.status, 0) << harvest.err;
    EXPECT_EQ(Imported(harvest.out, "harvest" + std::to_string(run)), expected);
  }
}

// Sets an environment variable for the runs of one test.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedVariable() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* const name_;
  bool had_ = false;
  std::string old_;
};

// A file path is the file system's bytes: the module path of a harvest,
// which names the file on the machine that installs it, is text as the
// command line writes it (UTF-8), the path of the file harvested by default
// too; a file whose bytes the ANSI code page cannot turn into text and back,
// through which the platform names files and servers record their own path,
// is refused by name instead of being looked for as another file.
TEST_F(HarvestTest, PathsAreTheFileSystemsBytes) {
  const std::string folder = registry_.folder() + "/caf\xC3\xA9";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string server = folder + "/libzeprtl.so";
  ASSERT_TRUE(CopyFile(ZEPRTL_TEST_LIBRARY, server));
  const ToolResult given = Harvest(
      server,
      {"--module-path", "C:\\Caf\xC3\xA9\\ZEPRTL.DLL", "--format", "json"});
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_NE(given.out.find("\"C:\\\\Caf\xC3\xA9\\\\ZEPRTL.DLL\""),
            std::string::npos)
      << given.out.substr(0, 400);
  const ToolResult byDefault = Harvest(server, {"--format", "json"});
  ASSERT_EQ(byDefault.status, 0) << byDefault.err;
  EXPECT_NE(byDefault.out.find("\"" + server + "\""), std::string::npos)
      << byDefault.out.substr(0, 400);

  // 0xFD is no character in code page 932.
  const ScopedVariable codePage("ZEPRTL_ACP", "932");
  const std::string unnamed = registry_.folder() + "/d\xFD";
  ASSERT_EQ(mkdir(unnamed.c_str(), 0700), 0);
  const std::string unnamedServer = unnamed + "/libzeprtl.so";
  ASSERT_TRUE(CopyFile(ZEPRTL_TEST_LIBRARY, unnamedServer));
  const std::string database = registry_.folder() + "/unnamed.db";
  const std::string why =
      ": its bytes are no text in the ANSI code page 932 (ZEPRTL_ACP)";
  const struct {
    std::vector<std::string> args;
    const char* out;
  } kRuns[] = {
      {{"--registry", database, "register", unnamedServer}, ""},
      {{"harvest", unnamedServer}, ""},
      {{"--registry", database, "typelib", "dump", unnamedServer},
       "result: 0x80070459 HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION)\n"},
  };
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.args[run.args.size() - 2]);
    const ToolResult result = Tool(run.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(unnamed + "/libzeprtl.so" + why),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, run.out);
  }
  EXPECT_EQ(access(database.c_str(), F_OK), -1);
}

// A -D value is read as the script it goes into is, in the ANSI code page:
// a path given so registers as the server registers its own, and as the
// platform turns back into the same bytes to load it. A value that the code
// page cannot read so is a usage error, not an empty value.
TEST_F(HarvestTest, DefinesAreTextInTheAnsiCodePage) {
  const std::string script = registry_.folder() + "/value.rgs";
  WriteFile(script, "HKCU\r\n{\r\n\tZepDefine = s '%X%'\r\n}\r\n");
  const std::string database = registry_.folder() + "/defines.db";
  const ToolResult applied = Tool({"--registry", database, "script", "apply",
                                   script, "-D", "X=caf\xC3\xA9"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  const ToolResult query =
      Tool({"--registry", database, "reg", "query", "HKCU\\ZepDefine"});
  // U+00C3 U+00A9, the code page 1252 reading of the two bytes, in UTF-8.
  EXPECT_NE(query.out.find("caf\xC3\x83\xC2\xA9"), std::string::npos)
      << query.out;
  const ScopedVariable codePage("ZEPRTL_ACP", "932");
  const ToolResult refused = Tool(
      {"--registry", database, "script", "apply", script, "-D", "X=d\xFD"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("-D X=d\xFD: no text in the ANSI code page 932"),
            std::string::npos)
      << refused.err;
}

TEST_F(HarvestTest, MissingFileAndUsageErrors) {
  const ToolResult missing = Harvest(registry_.folder() + "/absent.dll");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("absent.dll: no such file"), std::string::npos)
      << missing.err;
  const ToolResult folder = Harvest(registry_.folder());
  EXPECT_EQ(folder.status, 1);
  EXPECT_NE(folder.err.find(registry_.folder() + " is a folder, not a server"),
            std::string::npos)
      << folder.err;
  const ToolResult module = Harvest(ZEPRTL_TEST_LIBRARY, {"-D", "module=/x"});
  EXPECT_EQ(module.status, 2);
  EXPECT_NE(module.err.find("--module-path"), std::string::npos) << module.err;
  EXPECT_EQ(Harvest(ZEPRTL_TEST_LIBRARY, {"--format", "xml"}).status, 2);
  EXPECT_EQ(Harvest(ZEPRTL_TEST_LIBRARY, {"--module-path", ""}).status, 2);
  EXPECT_FALSE(UsersRegistryTouched());
}

// ---------------------------------------------------------------------------
// What the formats write
// ---------------------------------------------------------------------------

constexpr char kTextScript[] =
    "HKCR\r\n{\r\n\tZepTest = s '%EXTRA%'\r\n\t{\r\n"
    "\t\tval Hash = s '#1'\r\n\t\tval Brackets = s 'a[b]c'\r\n"
    "\t\tval Count = d 42\r\n\t\tval Negative = d -1\r\n"
    "\t\tval Markup = s '<&\">'\r\n\t}\r\n}\r\n";

TEST_F(HarvestTest, WixWritesInstallerTextAndJsonTypedValues) {
  const std::string file = MakeFile(
      "text.dll", resource_builder::BuildPe(ServerResources(kTextScript, true),
                                            false, nullptr));
  const ToolResult wix =
      Harvest(file, {"--module-path", kInstallerPath, "--format", "wix", "-D",
                     "EXTRA=[#ZEPRTL.DLL] x"});
  ASSERT_EQ(wix.status, 0) << wix.err;
  const char* const kLines[] = {
      "<RegistryKey Root=\"HKCR\" Key=\"ZepTest\">",
      // The module path stays installer text; every other bracket is
      // escaped, a leading # doubled, markup escaped.
      "<RegistryValue Type=\"string\" Value=\"[#ZEPRTL.DLL] x\"",
      "<RegistryValue Name=\"Hash\" Type=\"string\" Value=\"##1\"/>",
      "<RegistryValue Name=\"Brackets\" Type=\"string\" "
      "Value=\"a[\\[]b[\\]]c\"/>",
      "<RegistryValue Name=\"Count\" Type=\"integer\" Value=\"42\"/>",
      "<RegistryValue Name=\"Negative\" Type=\"integer\" Value=\"-1\"/>",
      "<RegistryValue Name=\"Markup\" Type=\"string\" "
      "Value=\"&lt;&amp;&quot;&gt;\"/>",
      "<RegistryValue Type=\"string\" Value=\"[#ZEPRTL.DLL]\"/>",
      "<Component Id=\"ZepRtlRegistry\" Guid=\"*\">",
  };
  for (const char* line : kLines) {
    EXPECT_NE(wix.out.find(line), std::string::npos) << line << "\n" << wix.out;
  }

  const ToolResult json = Harvest(file, {"--format", "json", "-D", "EXTRA=e"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json keys = nlohmann::json::parse(json.out);
  const auto key =
      std::find_if(keys.begin(), keys.end(), [](const nlohmann::json& k) {
        return k.at("key") == "HKEY_CLASSES_ROOT\\ZepTest";
      });
  ASSERT_NE(key, keys.end());
  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"name": "", "type": "REG_SZ", "data": "e"},
    {"name": "Hash", "type": "REG_SZ", "data": "#1"},
    {"name": "Brackets", "type": "REG_SZ", "data": "a[b]c"},
    {"name": "Count", "type": "REG_DWORD", "data": 42},
    {"name": "Negative", "type": "REG_DWORD", "data": 4294967295},
    {"name": "Markup", "type": "REG_SZ", "data": "<&\">"}])");
  EXPECT_EQ(key->at("values"), expected);
}

TEST_F(HarvestTest, WixMarksTheComponentOfA64BitLibrary) {
  const std::string file = MakeFile(
      "server64.dll",
      resource_builder::BuildPe(ServerResources(ProductScript().c_str(), true),
                                true, nullptr));
  const ToolResult wix =
      Harvest(file, {"--module-path", kInstallerPath, "--format", "wix"});
  ASSERT_EQ(wix.status, 0) << wix.err;
  EXPECT_NE(wix.out.find(
                "<Component Id=\"ZepRtlRegistry\" Guid=\"*\" Win64=\"yes\">"),
            std::string::npos)
      << wix.out;
}

struct RefusedCase {
  const char* name;
  const char* script;
  const char* modulePath;
  const char* message;
};

constexpr RefusedCase kRefused[] = {
    {"dollar", "HKCR\r\n{\r\n\tA = s 'a$b'\r\n}\r\n", "/x",
     "cannot write HKEY_CLASSES_ROOT\\A as WiX: it holds a \"$\""},
    {"current config", "HKCC\r\n{\r\n\tA = s 'b'\r\n}\r\n", "/x",
     "cannot write HKEY_CURRENT_CONFIG\\A as WiX: it lies where an installer "
     "writes no registry entries"},
};

TEST_F(HarvestTest, WixRefusesWhatWixlOrAnInstallerCannotCarry) {
  for (const RefusedCase& c : kRefused) {
    SCOPED_TRACE(c.name);
    const std::string file = MakeFile(
        "refused.dll", resource_builder::BuildPe(
                           ServerResources(c.script, true), false, nullptr));
    const ToolResult wix =
        Harvest(file, {"--module-path", c.modulePath, "--format", "wix"});
    EXPECT_EQ(wix.status, 1);
    EXPECT_EQ(wix.out, "");
    EXPECT_NE(wix.err.find(c.message), std::string::npos) << wix.err;
    // The other formats carry the same entries.
    EXPECT_EQ(Harvest(file, {"--module-path", c.modulePath}).status, 0);
  }
}

}  // namespace

// What the Windows DLL registers, against what the .so registers: each
// scenario runs once with each server file in a fresh registry, and the
// results and the `zeprtl reg export` of every root must be the same, the
// DLL's path and folder read as the .so's (and, for the 64-bit DLL, whose
// type library is compiled for 64-bit Windows, its win64 key as win32).

#include <dlfcn.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/faults.h"
#include "product/product_info.h"
#include "tests/support/file_bytes.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_registry.h"
#include "tests/support/tool_runner.h"
#include "tests/windows/dll_server.h"

namespace {

const char kClassKey[] =
    "CLSID\\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}\\InprocServer32";

struct Exports {
  DllRegisterServerFunction registerServer;
  DllUnregisterServerFunction unregisterServer;
};

// What one scenario leaves: each call's result and the registry's export.
struct Outcome {
  std::vector<HRESULT> results;
  std::string exported;
};

void ReplaceAll(std::string* text, const std::string& from,
                const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

std::string FolderOf(const std::string& path) {
  return path.substr(0, path.rfind('/') + 1);
}

// Every root of the registry as `zeprtl reg export` writes it.
std::string ExportAll(const TempRegistry& registry) {
  std::string text;
  for (const char* root : {"HKLM", "HKCU", "HKU", "HKCC"}) {
    ToolResult exported = RunTool(registry.folder(), {"reg", "export", root});
    EXPECT_EQ(exported.status, 0) << exported.err;
    text += exported.out;
  }
  return text;
}

// A scenario: what the registry holds first, then calls of the exports,
// and whether the server's class and its type library (with the interface)
// are registered at the end, so that the comparison is not of empty exports.
struct Scenario {
  const char* name;
  std::function<void()> prepare;
  std::function<std::vector<HRESULT>(const Exports&)> run;
  bool classAtEnd;
  bool typeLibraryAtEnd;
};

// Runs `scenario` with the .so, loaded as a host loads it.
Outcome RunWithLibrary(const Scenario& scenario) {
  TempRegistry registry;
  scenario.prepare();
  void* library = dlopen(ZEPRTL_TEST_SO, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(library, nullptr) << dlerror();
  if (library == nullptr) return {};
  Exports exports{reinterpret_cast<DllRegisterServerFunction>(
                      dlsym(library, "DllRegisterServer")),
                  reinterpret_cast<DllUnregisterServerFunction>(
                      dlsym(library, "DllUnregisterServer"))};
  Outcome outcome{scenario.run(exports), ""};
  EXPECT_EQ(dlclose(library), 0);
  outcome.exported = ExportAll(registry);
  return outcome;
}

// Runs `scenario` with the DLL through the tests' loader; its path and
// folder are then written as the .so's.
Outcome RunWithDll(const Scenario& scenario) {
  TempRegistry registry;
  scenario.prepare();
  EXPECT_EQ(zeprtl::pe::LoadDllServer(ZEPRTL_TEST_LIBRARY), "");
  Exports exports{zeprtl::pe::DllServerRegisterServer,
                  zeprtl::pe::DllServerUnregisterServer};
  Outcome outcome{scenario.run(exports), ""};
  zeprtl::pe::UnloadDllServer();
  outcome.exported = ExportAll(registry);
  ReplaceAll(&outcome.exported, ZEPRTL_TEST_LIBRARY, ZEPRTL_TEST_SO);
  ReplaceAll(&outcome.exported, FolderOf(ZEPRTL_TEST_LIBRARY),
             FolderOf(ZEPRTL_TEST_SO));
#if defined(__x86_64__)
  ReplaceAll(&outcome.exported, "\\win64]", "\\win32]");
#endif
  return outcome;
}

void Nothing() {}

void ReadOnlyClasses() {
  CreateKey(HKEY_CLASSES_ROOT, "CLSID");
  MakeKeyReadOnly(HKEY_CLASSES_ROOT, "CLSID");
}

void ServerRegisteredElsewhere() {
  SetString(HKEY_CLASSES_ROOT, kClassKey, "", "/opt/other/libzeprtl.so");
}

std::vector<HRESULT> Register(const Exports& exports) {
  return {exports.registerServer()};
}
std::vector<HRESULT> RegisterTwice(const Exports& exports) {
  return {exports.registerServer(), exports.registerServer()};
}
std::vector<HRESULT> RegisterThenUnregister(const Exports& exports) {
  return {exports.registerServer(), exports.unregisterServer()};
}
std::vector<HRESULT> Unregister(const Exports& exports) {
  return {exports.unregisterServer()};
}

// Registration with the platform failing a call on purpose: the `n`th
// (from 0) of `category` and every later one, with `error`.
template <zeprtl::kernel::FaultCategory kCategory, int kSuccesses, DWORD kError>
std::vector<HRESULT> RegisterFailing(const Exports& exports) {
  zeprtl::kernel::FaultArm(kCategory, kSuccesses, 1000, kError);
  const HRESULT result = exports.registerServer();
  zeprtl::kernel::FaultReset();
  return {result};
}

const Scenario kScenarios[] = {
    {"register", Nothing, Register, true, true},
    {"register twice", Nothing, RegisterTwice, true, true},
    {"register, unregister", Nothing, RegisterThenUnregister, false, true},
    {"unregister what was never registered", Nothing, Unregister, false, false},
    {"register over another server", ServerRegisteredElsewhere, Register, true,
     true},
    {"register under a read-only HKCR\\CLSID", ReadOnlyClasses, Register, false,
     false},
    {"register, unregister under a read-only HKCR\\CLSID", ReadOnlyClasses,
     RegisterThenUnregister, false, false},
    {"register without its registry script", Nothing,
     RegisterFailing<zeprtl::kernel::kFaultResourceFind, 0,
                     ERROR_RESOURCE_NAME_NOT_FOUND>,
     false, false},
    {"register without its type library", Nothing,
     RegisterFailing<zeprtl::kernel::kFaultResourceFind, 1,
                     ERROR_RESOURCE_TYPE_NOT_FOUND>,
     true, false},
    {"register where a registry write fails", Nothing,
     RegisterFailing<zeprtl::kernel::kFaultRegSetValue, 0, ERROR_ACCESS_DENIED>,
     true, true},
};

TEST(DllRegistrationTest, TheDllRegistersWhatTheSharedLibraryRegisters) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    const Outcome library = RunWithLibrary(scenario);
    const Outcome dll = RunWithDll(scenario);
    EXPECT_EQ(dll.results, library.results);
    EXPECT_EQ(dll.exported, library.exported);
    ASSERT_FALSE(library.results.empty());
    auto holds = [&library](const char* key) {
      return library.exported.find(key) != std::string::npos;
    };
    EXPECT_EQ(holds("\\InprocServer32]"), scenario.classAtEnd);
    EXPECT_EQ(holds("\\TypeLib\\{2B8F6D13-3D5B-4F68-B1A2-5E9D0C3F4A17}\\1."
                    "0\\409\\win32]"),
              scenario.typeLibraryAtEnd);
    EXPECT_EQ(holds("\\Interface\\{7C4E2A90-3D5B-4F68-B1A2-5E9D0C3F4A17}]"),
              scenario.typeLibraryAtEnd);
  }
}

// Registration writes the path GetModuleFileNameA gives, which is the POSIX
// path the DLL was loaded from, unchanged: the file it names is the DLL, and
// `zeprtl info` reaches that very file (and refuses it as a Windows DLL, which
// only a Windows host can load).
TEST(DllRegistrationTest, InprocServer32NamesTheDllFile) {
  TempRegistry registry;
  ASSERT_EQ(zeprtl::pe::LoadDllServer(ZEPRTL_TEST_LIBRARY), "");
  ASSERT_EQ(zeprtl::pe::DllServerRegisterServer(), S_OK);
  zeprtl::pe::UnloadDllServer();
  const std::vector<std::string> lines =
      DumpKey(HKEY_CLASSES_ROOT, "HKCR", kClassKey);
  const std::string value =
      std::string("HKCR\\") + kClassKey + " @ = S'" + ZEPRTL_TEST_LIBRARY + "'";
  EXPECT_NE(std::find(lines.begin(), lines.end(), value), lines.end());
  struct stat registered {};
  ASSERT_EQ(stat(ZEPRTL_TEST_LIBRARY, &registered), 0);
  ToolResult info = RunTool(registry.folder(), {"info"});
  EXPECT_EQ(info.status, 1);
  EXPECT_NE(info.err.find(ZEPRTL_TEST_LIBRARY), std::string::npos) << info.err;
}

}  // namespace

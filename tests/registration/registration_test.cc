// Registering and unregistering the server end to end through the real
// library's exports, and the failure rows of registration.

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "module/server_module.h"
#include "registration/server_registration.h"
#include "registration/type_library_registration.h"
#include "tests/registration/expected_entries.h"
#include "tests/support/automation_test_util.h"
#include "tests/support/file_bytes.h"
#include "tests/support/loaded_server.h"
#include "tests/support/registry_dump.h"

using zeprtl::kernel::FaultArm;
using zeprtl::kernel::FaultReset;
using zeprtl::kernel::kFaultRegSetValue;
using zeprtl::kernel::kFaultResourceFind;

namespace {

using Lines = std::vector<std::string>;

const char kTypeLibPath[] = "TypeLib\\{2B8F6D13-3D5B-4F68-B1A2-5E9D0C3F4A17}";

// Keeps everything up to and including the last '/'. With no '/', rfind gives npos and npos + 1
// wraps to 0, so the result is empty. For example, "/tmp/zep:1.so" gives "/tmp/".
std::string DirectoryOf(const std::string& path) {
  return path.substr(0, path.rfind('/') + 1);
}

// Builds the dump lines of a registered type library for version 1.0, locale 409, win32 at `path`,
// in the order EXPECT_EQ compares them. HELPDIR is the folder of `path`, cut at '/' only.
Lines ExpectedTypeLibEntries(const std::string& path) {
  const std::string key = std::string("HKCR\\") + kTypeLibPath;
  return Lines{
      key,
      key + "\\1.0",
      key + "\\1.0 @ = S'ZepRtl 1.0 Type Library'",
      key + "\\1.0\\409",
      key + "\\1.0\\409\\win32",
      key + "\\1.0\\409\\win32 @ = S'" + path + "'",
      key + "\\1.0\\FLAGS",
      key + "\\1.0\\FLAGS @ = S'0'",
      key + "\\1.0\\HELPDIR",
      key + "\\1.0\\HELPDIR @ = S'" + DirectoryOf(path) + "'",
  };
}

// Each helper dumps a subtree of HKCR as lines: the key name alone, or "key @ = S'value'" for a
// value. An absent key dumps as an empty list.
class RegistrationTest : public LoadedServerTest {
 protected:
  Lines Classes() { return DumpRegistry(HKEY_CLASSES_ROOT, "HKCR"); }
  Lines ClassKey() { return DumpKey(HKEY_CLASSES_ROOT, "HKCR", kClassPath); }
  Lines TypeLibKey() {
    return DumpKey(HKEY_CLASSES_ROOT, "HKCR", kTypeLibPath);
  }
};

TEST_F(RegistrationTest, RegistersEverythingAndUnregistersTheClass) {
  ASSERT_EQ(registerServer_(), S_OK);
  EXPECT_EQ(ClassKey(), ExpectedClassEntries(ZEPRTL_TEST_LIBRARY));
  EXPECT_EQ(TypeLibKey(), ExpectedTypeLibEntries(ZEPRTL_TEST_LIBRARY));
  EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, "HKCR", "ZepProd.ZepProd.1"),
            (Lines{"HKCR\\ZepProd.ZepProd.1",
                   "HKCR\\ZepProd.ZepProd.1 @ = S'ZepProd Class'",
                   "HKCR\\ZepProd.ZepProd.1\\CLSID",
                   std::string("HKCR\\ZepProd.ZepProd.1\\CLSID @ = S'") +
                       kClassText + "'"}));
  // Only the existence of the interface key is checked, not its contents.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT,
                        "Interface\\{7C4E2A90-3D5B-4F68-B1A2-5E9D0C3F4A17}"));

  // Registering twice leaves the same registry.
  const Lines once = Classes();
  // The second registration is compared against the whole HKCR dump, so a duplicated or extra key
  // anywhere would show.
  ASSERT_EQ(registerServer_(), S_OK);
  EXPECT_EQ(Classes(), once);

  // Late binding now finds the registered type library.
  IZepProd* zep = Create<IZepProd>(IID_IZepProd);
  ASSERT_NE(zep, nullptr);
  ITypeInfo* typeInfo = nullptr;
  ASSERT_EQ(zep->GetTypeInfo(0, 0x0409, &typeInfo), S_OK);
  typeInfo->Release();
  zep->Release();

  // After unregistering, the class and both ProgID keys are gone, but the shared CLSID parent
  // stays. The type library key is left exactly as registered.
  ASSERT_EQ(unregisterServer_(), S_OK);
  EXPECT_EQ(ClassKey(), Lines());
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "ZepProd.ZepProd"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "ZepProd.ZepProd.1"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
  EXPECT_EQ(TypeLibKey(), ExpectedTypeLibEntries(ZEPRTL_TEST_LIBRARY));
}

// Arming with 0 and 1 fails the script's resource lookup. The expected code is the Win32 error in
// HRESULT form, for example 0x80070000 | ERROR_RESOURCE_NAME_NOT_FOUND.
TEST_F(RegistrationTest, MissingScriptStillWritesProductInfoKey) {
  // The script resource cannot be found.
  FaultArm(kFaultResourceFind, 0, 1, ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(registerServer_(),
            static_cast<HRESULT>(0x80070000u | ERROR_RESOURCE_NAME_NOT_FOUND));
  FaultReset();
  const std::string key = std::string("HKCR\\") + kClassPath;
  // Only the ProductInfoCLSID value is written, and no type library key appears.
  EXPECT_EQ(ClassKey(),
            (Lines{key, key + "\\ProductInfoCLSID",
                   key + "\\ProductInfoCLSID @ = S'" + kClassText + "'"}));
  EXPECT_EQ(TypeLibKey(), Lines());
  // Unregistering reports success even when its script fails.
  FaultArm(kFaultResourceFind, 0, 1000, ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(unregisterServer_(), S_OK);
}

// The class entries are complete, yet the type library failure alone makes the result fail and
// leaves no TypeLib key.
TEST_F(RegistrationTest, TypeLibraryFailureIsTheResult) {
  // The script loads; the type library's resource then cannot be found, and
  // there is no ".tlb" beside the library.
  FaultArm(kFaultResourceFind, 1, 1000, ERROR_RESOURCE_TYPE_NOT_FOUND);
  HRESULT result = registerServer_();
  FaultReset();
  EXPECT_TRUE(FAILED(result)) << result;
  EXPECT_EQ(ClassKey(), ExpectedClassEntries(ZEPRTL_TEST_LIBRARY));
  EXPECT_EQ(TypeLibKey(), Lines());
}

TEST_F(RegistrationTest, ProductInfoKeyWriteFailureIsReported) {
  // Everything else succeeds; the ProductInfoCLSID write fails.
  FaultArm(kFaultRegSetValue, 0, 1, ERROR_ACCESS_DENIED);
  // The failed write surfaces as HRESULT 0x80070000 | ERROR_ACCESS_DENIED, and the value is then
  // absent.
  EXPECT_EQ(registerServer_(),
            static_cast<HRESULT>(0x80070000u | ERROR_ACCESS_DENIED));
  FaultReset();
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT,
                         std::string(kClassPath) + "\\ProductInfoCLSID"));
}

// A copy of the server library in a folder of the test's own.
class CopiedServerTest : public RegistrationTest {
 protected:
  void SetUp() override {
    RegistrationTest::SetUp();
    // Under /tmp, not beside the registry: a memory-backed folder may not
    // allow mapping code.
    char pattern[] = "/tmp/zeprtl-copied-server-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so `pattern` then holds the new folder's path.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  // The copy is closed before the base teardown and before its folder is deleted. The quotes keep
  // the folder one shell argument.
  void TearDown() override {
    if (copy_ != nullptr) {
      EXPECT_EQ(dlclose(copy_), 0);
    }
    RegistrationTest::TearDown();
    std::string command = "rm -rf '" + folder_ + "'";
    (void)system(command.c_str());
  }
  // Copies the library to `path` (folders made) and loads the copy.
  void LoadCopy(const std::string& path) {
    // Searching from index 1 skips the leading '/'. Each ancestor folder is made in turn, and
    // errors for folders that already exist are ignored. The last component is left for the file
    // itself.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      mkdir(path.substr(0, slash).c_str(), 0700);
    }
    ASSERT_TRUE(CopyFile(ZEPRTL_TEST_LIBRARY, path));
    copy_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(copy_, nullptr) << dlerror();
    // The copy's own export is used so that registration records the copy's path, not the original
    // library's.
    copyRegister_ = reinterpret_cast<DllRegisterServerFunction>(
        dlsym(copy_, "DllRegisterServer"));
    ASSERT_NE(copyRegister_, nullptr);
  }
  std::string folder_;
  void* copy_ = nullptr;
  DllRegisterServerFunction copyRegister_ = nullptr;
};

// Arming with 1 and 1 lets the script lookup pass and fails the next, the type library resource,
// so registration falls back to library + ".tlb". The dotted folder "app.d" must not be taken as
// an extension, so ".tlb" is appended.
TEST_F(CopiedServerTest, TlbBesideALibraryWithoutTypeLibraryIsRegistered) {
  const std::string folder = folder_ + "/app.d";
  const std::string library =
      folder + "/zeprtl";  // no extension, dotted folder
  LoadCopy(library);
  ASSERT_TRUE(CopyFile(ZEPRTL_TEST_TLB, library + ".tlb"));
  FaultArm(kFaultResourceFind, 1, 1, ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(copyRegister_(), S_OK);
  FaultReset();
  EXPECT_EQ(TypeLibKey(), ExpectedTypeLibEntries(library + ".tlb"));
  EXPECT_EQ(ClassKey(), ExpectedClassEntries(library));
}

// A colon is part of a POSIX file name: the help directory is the folder,
// not the path up to the colon.
TEST_F(CopiedServerTest, HelpDirectoryOfAServerNamedWithAColonIsItsFolder) {
  // The expected HELPDIR is folder_ + "/", as DirectoryOf cuts only at '/'.
  const std::string library = folder_ + "/zep:1.so";
  LoadCopy(library);
  EXPECT_EQ(copyRegister_(), S_OK);
  EXPECT_EQ(TypeLibKey(), ExpectedTypeLibEntries(library));
  EXPECT_EQ(ClassKey(), ExpectedClassEntries(library));
}

// The pattern folder is 32 characters. The 'p' run fills the string to 255, "/zeprtl" makes it
// 262, and cutting 4 leaves ".../zep" at 258. With ".tlb" appended that is 262, which the
// registration rejects with ERROR_FILENAME_EXCED_RANGE.
TEST_F(CopiedServerTest, TlbPathTooLongRegistersNoTypeLibrary) {
  std::string library = folder_ + "/";
  library += std::string(256 - library.size() - 1, 'p') + "/zeprtl";  // 262
  library = library.substr(0, library.size() - 4);                    // 258
  ASSERT_EQ(library.size(), 258u);
  LoadCopy(library);
  FaultArm(kFaultResourceFind, 1, 1, ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(copyRegister_(),
            static_cast<HRESULT>(0x80070000u | ERROR_FILENAME_EXCED_RANGE));
  FaultReset();
  EXPECT_EQ(TypeLibKey(), Lines());
}

// The length is 33 + 200 + 1 + 80 + 13 = 327. No fault is armed; the path length alone gives
// ERROR_INSUFFICIENT_BUFFER, with only ProductInfoCLSID written.
TEST_F(CopiedServerTest, PathCutShortRegistersNothing) {
  std::string library = folder_ + "/";
  library +=
      std::string(200, 'q') + "/" + std::string(80, 'r') + "/libzeprtl.so";
  ASSERT_GT(library.size(), 260u);
  LoadCopy(library);
  EXPECT_EQ(copyRegister_(),
            static_cast<HRESULT>(0x80070000u | ERROR_INSUFFICIENT_BUFFER));
  const std::string key = std::string("HKCR\\") + kClassPath;
  EXPECT_EQ(ClassKey(),
            (Lines{key, key + "\\ProductInfoCLSID",
                   key + "\\ProductInfoCLSID @ = S'" + kClassText + "'"}));
  EXPECT_EQ(TypeLibKey(), Lines());
}

// Registration of all classes with a class table of the test's own.
int registered = 0;
// The counters live for the whole process and are never reset, so the test reads them as counted
// from zero.
int unregistered = 0;
HRESULT CountingUpdate(BOOL registering) {
  ++(registering ? registered : unregistered);
  return S_OK;
}
HRESULT NeverCalled(BOOL) {
  ADD_FAILURE() << "a described class was registered";
  return E_FAIL;
}
const char* NoDescription() { return nullptr; }
const char* Described() { return "a class registered by other means"; }
const CLSID kFirst = {1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const CLSID kSecond = {2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

// The first row has a description, so neither direction may call its update. The second returns
// null, so it is counted. The all-null row ends the table.
ClassTable describedTable = {
    {&kFirst, NeverCalled, nullptr, nullptr, {nullptr}, Described},
    {&kSecond, CountingUpdate, nullptr, nullptr, {nullptr}, NoDescription},
    {nullptr, nullptr, nullptr, nullptr, {nullptr}, nullptr},
};

TEST(ClassRegistrationTest, DescribedRowsAreSkippedBothWays) {
  ServerModule module;
  module.recordSize = kModuleRecordSize;
  // The result is ignored; only the counter shows which rows were updated.
  ASSERT_EQ(StartModule(&module, describedTable, nullptr), S_OK);
  (void)RegisterClasses(&module);
  EXPECT_EQ(registered, 1);
  EXPECT_EQ(UnregisterClasses(&module), S_OK);
  EXPECT_EQ(unregistered, 1);
  EXPECT_EQ(RegisterClasses(nullptr), E_INVALIDARG);
  EXPECT_EQ(UnregisterClasses(nullptr), E_INVALIDARG);
  EXPECT_EQ(StopModule(&module), S_OK);
}

// The ".tlb" position and the help directory under each build's separator
// set: "\\", "/" and ":" on Windows, "/" alone on POSIX, where a backslash
// or a colon is part of a file name.
TEST(TypeLibraryPathTest, ExtensionAndHelpDirectory) {
  struct PathCase {
    const char* separators;
    const char* path;
    int extensionOffset;
    const char16_t* helpDirectory;
  };
  // The offset is where ".tlb" goes: the last '.' after the last separator, else the path's end.
  // For example, "C:\\Apps\\ZEPRTL.DLL" gives 14, the dot of ".DLL". "/tmp/v1.0:zeprtl" under "/"
  // gives 7, because ':' does not separate. The help directory is cut just after the last
  // separator, and is empty when there is none.
  const PathCase cases[] = {
      {"\\/:", "C:\\Apps\\ZEPRTL.DLL", 14, u"C:\\Apps\\"},
      {"\\/:", "C:\\Apps\\ZEPRTL", 14, u"C:\\Apps\\"},
      {"\\/:", "C:ZEPRTL.DLL", 8, u"C:"},
      {"\\/:", "C:\\v1.0\\ZEPRTL", 14, u"C:\\v1.0\\"},
      {"\\/:", "/opt/app.d/zeprtl", 17, u"/opt/app.d/"},
      {"\\/:", "/tmp/zep:1.so", 10, u"/tmp/zep:"},
      {"/", "/tmp/zep:1.so", 10, u"/tmp/"},
      {"/", "/tmp/v1.0:zeprtl", 7, u"/tmp/"},
      {"/", "/opt/app.d/zeprtl", 17, u"/opt/app.d/"},
      {"/", "/usr/lib/libzeprtl.so", 18, u"/usr/lib/"},
      {"/", "C:\\Apps\\ZEPRTL.DLL", 14, u""},
      {"/", "C:ZEPRTL", 8, u""},
      {"/", "zeprtl", 6, u""},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(std::string(c.separators) + " " + c.path);
    EXPECT_EQ(TypeLibraryExtensionOffset(c.path, c.separators),
              c.extensionOffset);
    std::u16string wide = FromAscii(c.path);
    // The cut writes a terminator in place, so c_str() reads only up to it rather than the
    // string's full size.
    CutToHelpDirectory(&wide[0], c.separators);
    EXPECT_EQ(std::u16string(wide.c_str()), c.helpDirectory);
  }
}

// This build is a POSIX one: its paths are cut at "/" only.
TEST(TypeLibraryPathTest, PosixBuildSeparatesAtSlashOnly) {
  // The single-argument forms use kPathSeparators, so a ':' stays inside the file name.
  EXPECT_STREQ(kPathSeparators, "/");
  EXPECT_EQ(TypeLibraryExtensionOffset("/tmp/v1.0:zeprtl"), 7);
  std::u16string wide = u"/srv/zep:1.so";
  CutToHelpDirectory(&wide[0]);
  EXPECT_EQ(std::u16string(wide.c_str()), u"/srv/");
}

}  // namespace

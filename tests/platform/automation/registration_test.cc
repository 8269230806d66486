// Registering type libraries through the registry: the keys written, finding
// a registered library by identifier, version and locale, and removing the
// registration again.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tests/platform/automation/calc_object.h"
#include "tests/platform/kernel/failing_new.h"
#include "tests/support/automation_test_util.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_hives.h"
#include "tests/support/temp_registry.h"

using zeprtl::kernel::FaultCategory;
using zeprtl::kernel::kFaultRegCreateKeyEx;
using zeprtl::kernel::kFaultRegSetValueEx;

namespace {

// The default value (or `value`) of HKCR\`path`, or "<missing>".
std::string Read(const std::string& path, const char* value = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return "<missing>";
  }
  char data[512];
  DWORD bytes = sizeof(data), type = 0;
  const LSTATUS rc = RegQueryValueExA(key, value, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &bytes);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return "<missing>";
  return std::string(data, bytes > 0 ? bytes - 1 : 0);
}

const char kCalcLib[] = "TypeLib\\{5A1C0E7B-2D44-4C1F-9B0E-6F3A8D2C1B00}";
const char kCalcInterface[] =
    "Interface\\{5A1C0E7B-2D44-4C1F-9B0E-6F3A8D2C1B01}";

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadFile(ZEPRTL_CALC_TLB, library_.Out()), S_OK);
    path_ = FromAscii(ZEPRTL_CALC_TLB);
  }

  TempRegistry registry_;
  Ref<ITypeLib> library_;
  std::u16string path_;
};

TEST_F(RegistrationTest, WritesTheLibraryAndItsInterfaces) {
  ASSERT_EQ(RegisterTypeLib(library_.get(), path_.c_str(), u"/help/dir/"),
            S_OK);
  const std::string version = std::string(kCalcLib) + "\\1.2";
  EXPECT_EQ(Read(version), "ZepRtl late-binding test library");
  EXPECT_EQ(Read(version + "\\409\\win32"), ZEPRTL_CALC_TLB);
  EXPECT_EQ(Read(version + "\\FLAGS"), "0");
  EXPECT_EQ(Read(version + "\\HELPDIR"), "/help/dir/");
  EXPECT_EQ(Read(kCalcInterface), "ICalc");
  const char kProxy[] = "{00020424-0000-0000-C000-000000000046}";
  EXPECT_EQ(Read(std::string(kCalcInterface) + "\\ProxyStubClsid32"), kProxy);
  EXPECT_EQ(Read(std::string(kCalcInterface) + "\\ProxyStubClsid"), kProxy);
  EXPECT_EQ(Read(std::string(kCalcInterface) + "\\TypeLib"),
            "{5A1C0E7B-2D44-4C1F-9B0E-6F3A8D2C1B00}");
  EXPECT_EQ(Read(std::string(kCalcInterface) + "\\TypeLib", "Version"), "1.2");
  // The coclass is no interface: nothing under Interface for it.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT,
                         "Interface\\{5A1C0E7B-2D44-4C1F-9B0E-6F3A8D2C1B02}"));
}

TEST_F(RegistrationTest, LoadRegTypeLibFindsWhatWasRegistered) {
  Ref<ITypeLib> found;
  EXPECT_EQ(LoadRegTypeLib(LIBID_CalcTestLib, 1, 0, 0x0409, found.Out()),
            TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(found.get(), nullptr);
  ASSERT_EQ(RegisterTypeLib(library_.get(), path_.c_str(), nullptr), S_OK);
  struct Case {
    const char* label;
    WORD major, minor;
    LCID locale;
    HRESULT expected;
  };
  const Case kCases[] = {
      {"exact", 1, 2, 0x0409, S_OK},
      {"a lower minor version", 1, 0, 0x0409, S_OK},
      {"a higher minor version", 1, 3, 0x0409, TYPE_E_LIBNOTREGISTERED},
      {"another major version", 2, 0, 0x0409, TYPE_E_LIBNOTREGISTERED},
      {"the user's default locale", 1, 0, LOCALE_USER_DEFAULT, S_OK},
      {"the system's default locale", 1, 0, LOCALE_SYSTEM_DEFAULT, S_OK},
      {"another sublanguage", 1, 0, 0x0809, TYPE_E_LIBNOTREGISTERED},
      {"another language", 1, 0, 0x0407, TYPE_E_LIBNOTREGISTERED},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(LoadRegTypeLib(LIBID_CalcTestLib, c.major, c.minor, c.locale,
                             found.Out()),
              c.expected);
    // A registered library is the very library loaded from its path.
    EXPECT_EQ(found.get(), c.expected == S_OK ? library_.get() : nullptr);
  }
}

TEST_F(RegistrationTest, PrimaryLanguageThenNeutralLocale) {
  // Entries for the primary language alone (English, 9) and the neutral
  // locale (0), written by hand as an installer might.
  for (const char* locale : {"9", "0"}) {
    HKEY key = nullptr;
    const std::string path =
        std::string(kCalcLib) + "\\1.2\\" + locale + "\\win32";
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string value =
        std::string(ZEPRTL_CALC_TLB) + (locale[0] == '9' ? "" : "-0");
    ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  BSTR path = nullptr;
  ASSERT_EQ(QueryPathOfRegTypeLib(LIBID_CalcTestLib, 1, 2, 0x0809, &path),
            S_OK);
  EXPECT_EQ(Text(path), path_);
  SysFreeString(path);
  ASSERT_EQ(QueryPathOfRegTypeLib(LIBID_CalcTestLib, 1, 2, 0x0407, &path),
            S_OK);
  EXPECT_EQ(Text(path), path_ + u"-0");
  SysFreeString(path);
}

// A 64-bit process takes its own kind's path (win64) before the win32 one;
// a 32-bit process, itself win32, never takes the win64 one.
TEST_F(RegistrationTest, ThisProcesssSystemKindComesFirst) {
  ASSERT_EQ(RegisterTypeLib(library_.get(), path_.c_str(), nullptr), S_OK);
  BSTR path = nullptr;
  ASSERT_EQ(QueryPathOfRegTypeLib(LIBID_CalcTestLib, 1, 2, 0x0409, &path),
            S_OK);
  EXPECT_EQ(Text(path), path_);  // only the win32 entry so far
  SysFreeString(path);
  HKEY key = nullptr;
  const std::string ownKey = std::string(kCalcLib) + "\\1.2\\409\\win64";
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, ownKey.c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ,
                           reinterpret_cast<const BYTE*>("/own/kind.tlb"), 14),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(QueryPathOfRegTypeLib(LIBID_CalcTestLib, 1, 2, 0x0409, &path),
            S_OK);
  EXPECT_EQ(Text(path), sizeof(void*) == 8 ? u"/own/kind.tlb" : path_);
  SysFreeString(path);
}

TEST_F(RegistrationTest, UnregisterRemovesWhatRegisterWrote) {
  EXPECT_EQ(UnRegisterTypeLib(LIBID_CalcTestLib, 1, 2, 0x0409, SYS_WIN32),
            TYPE_E_LIBNOTREGISTERED);
  ASSERT_EQ(RegisterTypeLib(library_.get(), path_.c_str(), u"/help/"), S_OK);
  ASSERT_EQ(UnRegisterTypeLib(LIBID_CalcTestLib, 1, 2, 0x0409, SYS_WIN32),
            S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kCalcLib));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kCalcInterface));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "TypeLib"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "Interface"));
  Ref<ITypeLib> found;
  EXPECT_EQ(LoadRegTypeLib(LIBID_CalcTestLib, 1, 0, 0x0409, found.Out()),
            TYPE_E_LIBNOTREGISTERED);
}

// With the hives, HKEY_CLASSES_ROOT is the user's classes over the
// machine's. A library registered in both is unregistered in the copy a read
// finds, the user's, whole: the machine's registration of the same library
// does not make the user's keys look in use. The machine's stays as it was
// until a second call removes it.
TEST(MergedClassesRegistrationTest, UnregisterRemovesTheUsersCopyWhole) {
  TempHives hives;
  Ref<ITypeLib> library;
  ASSERT_EQ(LoadFile(ZEPRTL_CALC_TLB, library.Out()), S_OK);
  const std::u16string path = FromAscii(ZEPRTL_CALC_TLB);
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    HKEY classes = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, "Software\\Classes", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &classes, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, classes), ERROR_SUCCESS);
    RegCloseKey(classes);
    ASSERT_EQ(RegisterTypeLib(library.get(), path.c_str(), u"/help/"), S_OK);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr), ERROR_SUCCESS);
  }
  const std::vector<std::string> machine =
      DumpKey(HKEY_LOCAL_MACHINE, "HKLM", "SOFTWARE\\Classes");
  const std::string user = std::string("Software\\Classes\\");

  ASSERT_EQ(UnRegisterTypeLib(LIBID_CalcTestLib, 1, 2, 0x0409, SYS_WIN32),
            S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, user + kCalcLib));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, user + kCalcInterface));
  EXPECT_EQ(DumpKey(HKEY_LOCAL_MACHINE, "HKLM", "SOFTWARE\\Classes"), machine);

  EXPECT_EQ(Read(std::string(kCalcLib) + "\\1.2\\409\\win32"), ZEPRTL_CALC_TLB);
  ASSERT_EQ(UnRegisterTypeLib(LIBID_CalcTestLib, 1, 2, 0x0409, SYS_WIN32),
            S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kCalcLib));
}

TEST_F(RegistrationTest, TheOleAutomationLibraryNeedsNoRegistration) {
  const GUID stdOle = {0x00020430,
                       0x0000,
                       0x0000,
                       {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  Ref<ITypeLib> found, builtIn;
  ASSERT_EQ(LoadRegTypeLib(stdOle, 2, 0, 0x0409, found.Out()), S_OK);
  ASSERT_EQ(LoadTypeLib(u"stdole2.tlb", builtIn.Out()), S_OK);
  EXPECT_EQ(found.get(), builtIn.get());
  EXPECT_EQ(LoadRegTypeLib(stdOle, 3, 0, 0x0409, found.Out()),
            TYPE_E_LIBNOTREGISTERED);
}

// Every registry call RegisterTypeLib makes, failed in turn, transiently and
// for good: the registration is all there or not there at all.
TEST_F(RegistrationTest, RegistryFailuresLeaveAllOrNothing) {
  const FaultCategory kCategories[] = {kFaultRegCreateKeyEx,
                                       kFaultRegSetValueEx};
  for (FaultCategory category : kCategories) {
    int failedRuns = 0;
    FaultSweep<HRESULT> sweep;
    sweep.operation = [this] {
      return RegisterTypeLib(library_.get(), path_.c_str(), nullptr);
    };
    sweep.check = [&](const FaultRun&, HRESULT hr) {
      if (hr == S_OK) {
        EXPECT_EQ(Read(std::string(kCalcLib) + "\\1.2\\409\\win32"),
                  ZEPRTL_CALC_TLB);
        EXPECT_EQ(Read(std::string(kCalcInterface) + "\\TypeLib"),
                  "{5A1C0E7B-2D44-4C1F-9B0E-6F3A8D2C1B00}");
        ASSERT_EQ(UnRegisterTypeLib(LIBID_CalcTestLib, 1, 2, 0x0409, SYS_WIN32),
                  S_OK);
        return;
      }
      ++failedRuns;
      EXPECT_EQ(hr, TYPE_E_REGISTRYACCESS);
      EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kCalcLib));
      EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kCalcInterface));
    };
    SweepFaults(category, ERROR_ACCESS_DENIED, 20, sweep);
    // One failed run per call, transient and persistent: three values of the
    // library (no help directory) and five of its interface.
    EXPECT_EQ(failedRuns, 2 * 8) << "category " << category;
  }
}

// Allocation failures inside RegisterTypeLib: every run answers S_OK or an
// out-of-memory result, and leaves no registry batch behind. A batch left
// open would keep the registry's lock on this thread: the write that follows
// would never commit, and another thread's registry call would wait forever.
// The other thread's wait is bounded so that such a failure ends the test;
// on that path the leaked batch is ended here to free the waiting thread.
TEST_F(RegistrationTest, AllocationFailureLeavesNoBatchOpen) {
  struct Sweep {
    const char* name;
    int failures;
  };
  constexpr Sweep kSweeps[] = {{"transient", 1}, {"persistent", 1 << 30}};
  for (const Sweep& sweep : kSweeps) {
    SCOPED_TRACE(sweep.name);
    for (int successes = 0;; ++successes) {
      SCOPED_TRACE(successes);
      HRESULT hr;
      int failed;
      {
        FailingNew failing(successes, sweep.failures);
        hr = RegisterTypeLib(library_.get(), path_.c_str(), nullptr);
        failed = failing.Failed();
      }
      EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY ||
                  hr == TYPE_E_REGISTRYACCESS)
          << std::hex << hr;

      const std::string probe = std::to_string(successes);
      HKEY key = nullptr;
      ASSERT_EQ(
          RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\ZepRtlProbe", 0,
                          nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
          ERROR_SUCCESS);
      EXPECT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(probe.c_str()),
                               static_cast<DWORD>(probe.size() + 1)),
                ERROR_SUCCESS);
      RegCloseKey(key);

      // Another thread closes the database, which keeps only what was
      // committed, and reads the value back from the file.
      std::promise<std::string> seen;
      std::future<std::string> answer = seen.get_future();
      std::thread reader([&seen] {
        ZeprtlRegReset();
        char data[32] = {};
        LONG bytes = sizeof(data);
        const LSTATUS rc = RegQueryValueA(
            HKEY_CURRENT_USER, "Software\\ZepRtlProbe", data, &bytes);
        seen.set_value(rc == ERROR_SUCCESS ? data : "<missing>");
      });
      if (answer.wait_for(std::chrono::seconds(20)) !=
          std::future_status::ready) {
        ADD_FAILURE() << "another thread is blocked by a batch left open";
        (void)ZeprtlRegEndBatch(FALSE);
        reader.join();
        return;
      }
      reader.join();
      EXPECT_EQ(answer.get(), probe);
      if (failed == 0) break;
    }
  }
}

}  // namespace

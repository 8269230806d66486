// The product's registry script run from the built server library's
// resources, in both directions, and under injected registry failures.

#include <algorithm>
#include <string>
#include <vector>

#include "registrar/script_resource.h"
#include "tests/registrar/registrar_fixture.h"
#include "tests/support/automation_test_util.h"
#include "tests/support/fault_sweep.h"

using zeprtl::kernel::FaultArm;
using zeprtl::kernel::FaultCategory;
using zeprtl::kernel::FaultReset;
using zeprtl::kernel::kFaultRegCloseKey;
using zeprtl::kernel::kFaultRegCreateKeyEx;
using zeprtl::kernel::kFaultRegDeleteKey;
using zeprtl::kernel::kFaultRegDeleteValue;
using zeprtl::kernel::kFaultRegEnumKeyEx;
using zeprtl::kernel::kFaultRegOpenKeyEx;
using zeprtl::kernel::kFaultRegQueryInfoKey;
using zeprtl::kernel::kFaultRegQueryValueEx;
using zeprtl::kernel::kFaultRegSetValueEx;
using zeprtl::kernel::kFaultResourceLoad;
using zeprtl::kernel::kFaultWithoutError;

namespace {

using Lines = std::vector<std::string>;

const char kModulePath[] = "/opt/ombrix/lib/libzeprtl.so";
const char16_t kModulePath16[] = u"/opt/ombrix/lib/libzeprtl.so";
const char kClassKey[] = "HKCR\\CLSID\\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}";

Lines Sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

Lines ProductEntries() {
  const std::string classKey = kClassKey;
  return Lines{
      "HKCR\\CLSID",
      classKey,
      classKey + " @ = S'ZepProd Class'",
      classKey + "\\InprocServer32",
      classKey + "\\InprocServer32 @ = S'" + kModulePath + "'",
      classKey + "\\InprocServer32 [ThreadingModel] = S'Apartment'",
      classKey + "\\ProgID",
      classKey + "\\ProgID @ = S'ZepProd.ZepProd.1'",
      classKey + "\\Programmable",
      classKey + "\\VersionIndependentProgID",
      classKey + "\\VersionIndependentProgID @ = S'ZepProd.ZepProd'",
      "HKCR\\ZepProd.ZepProd",
      "HKCR\\ZepProd.ZepProd @ = S'ZepProd Class'",
      "HKCR\\ZepProd.ZepProd.1",
      "HKCR\\ZepProd.ZepProd.1 @ = S'ZepProd Class'",
      "HKCR\\ZepProd.ZepProd.1\\CLSID",
      "HKCR\\ZepProd.ZepProd.1\\CLSID @ = "
      "S'{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}'",
      "HKCR\\ZepProd.ZepProd\\CurVer",
      "HKCR\\ZepProd.ZepProd\\CurVer @ = S'ZepProd.ZepProd.1'",
  };
}

class ScriptResourceTest : public RegistrarTest {
 protected:
  HRESULT RunProductScript(bool registering, WORD id = 101) {
    ReplacementMap map;
    EXPECT_EQ(map.Add(u"Module", kModulePath16), S_OK);
    const std::u16string library = FromAscii(ZEPRTL_TEST_LIBRARY);
    HRESULT result =
        RunScriptResource(map, library.c_str(), id, registering ? TRUE : FALSE);
    map.Clear();
    return result;
  }
  Lines Classes() { return DumpRegistry(HKEY_CLASSES_ROOT, "HKCR"); }
};

TEST_F(ScriptResourceTest,
       RegistersExactlyTheProductEntriesAndRemovesThemAgain) {
  ASSERT_EQ(RunProductScript(true), S_OK);
  EXPECT_EQ(Classes(), ProductEntries());
  // Registering twice leaves the same; a foreign key under the class key goes.
  CreateKey(HKEY_CLASSES_ROOT,
            std::string(kClassKey + 5) + "\\ProductInfoCLSID");
  ASSERT_EQ(RunProductScript(true), S_OK);
  EXPECT_EQ(Classes(), ProductEntries());
  // Unregistering removes everything, the class key with the foreign key.
  CreateKey(HKEY_CLASSES_ROOT,
            std::string(kClassKey + 5) + "\\ProductInfoCLSID");
  ASSERT_EQ(RunProductScript(false), S_OK);
  EXPECT_EQ(Classes(), Lines{"HKCR\\CLSID"});
  // Nothing registered: nothing to do.
  ASSERT_EQ(RunProductScript(false), S_OK);
  EXPECT_EQ(Classes(), Lines{"HKCR\\CLSID"});
}

TEST_F(ScriptResourceTest, MissingResourceAndFileGiveThePlatformError) {
  EXPECT_EQ(RunProductScript(true, 999),
            static_cast<HRESULT>(0x80070000u | ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(Classes(), Lines());
  ReplacementMap map;
  EXPECT_EQ(
      RunScriptResource(map, u"/tmp/zeprtl-no-such-library.so", 101, TRUE),
      static_cast<HRESULT>(0x80070000u | ERROR_FILE_NOT_FOUND));
  // A failed load that sets no error is still a failure.
  FaultArm(kFaultResourceLoad, 0, 1, kFaultWithoutError);
  EXPECT_EQ(RunProductScript(true), E_FAIL);
  FaultReset();
  EXPECT_EQ(Classes(), Lines());
}

const FaultCategory kRegistryCategories[] = {
    kFaultRegOpenKeyEx,    kFaultRegCreateKeyEx, kFaultRegCloseKey,
    kFaultRegQueryValueEx, kFaultRegDeleteValue, kFaultRegDeleteKey,
    kFaultRegEnumKeyEx,    kFaultRegQueryInfoKey};

// The value lines of the product's script in the order the walk writes them.
Lines ValuesInScriptOrder() {
  const std::string classKey = kClassKey;
  return Lines{
      "HKCR\\ZepProd.ZepProd.1 @ = S'ZepProd Class'",
      "HKCR\\ZepProd.ZepProd.1\\CLSID @ = "
      "S'{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}'",
      "HKCR\\ZepProd.ZepProd @ = S'ZepProd Class'",
      "HKCR\\ZepProd.ZepProd\\CurVer @ = S'ZepProd.ZepProd.1'",
      classKey + " @ = S'ZepProd Class'",
      classKey + "\\ProgID @ = S'ZepProd.ZepProd.1'",
      classKey + "\\VersionIndependentProgID @ = S'ZepProd.ZepProd'",
      classKey + "\\InprocServer32 @ = S'" + kModulePath + "'",
      classKey + "\\InprocServer32 [ThreadingModel] = S'Apartment'",
  };
}

// Registering into an empty registry with value writes failing: a write
// that fails is passed over, so the script succeeds without that value
// (persistent: without it and every later one).
TEST_F(ScriptResourceTest, FailedValueWritesArePassedOver) {
  const Lines values = ValuesInScriptOrder();
  FaultSweep<HRESULT> sweep;
  sweep.prepare = [this] { ResetRegistry(); };
  sweep.operation = [this] { return RunProductScript(true); };
  sweep.check = [&](const FaultRun& run, HRESULT result) {
    EXPECT_EQ(result, S_OK);
    Lines expected = ProductEntries();
    int first = run.failures == 0 ? static_cast<int>(values.size()) : run.n - 1;
    int last = run.persistent ? static_cast<int>(values.size()) : first + 1;
    for (int i = first; i < last && i < static_cast<int>(values.size()); ++i) {
      expected.erase(std::find(expected.begin(), expected.end(), values[i]));
    }
    EXPECT_EQ(Classes(), Sorted(expected));
  };
  EXPECT_EQ(
      SweepFaults(kFaultRegSetValueEx, ERROR_REGISTRY_IO_FAILED, 20, sweep),
      static_cast<int>(values.size()));
}

// Registering with any other registry call failing, over a registry that
// holds another class and a stale entry of the product (ZepProd.ZepProd
// without a value, its CurVer with an old one). The outcomes, each with its
// one registry state:
// - the failure is passed over: the product registered whole;
// - an open of a key that exists fails, or the close of the key held before
//   it (which fails that open): the key is opened for reading instead and
//   its value write passed over, so that one key keeps what it had;
// - the root block fails (a key neither opened nor created, DISP_E_EXCEPTION):
//   its undo removes everything the block names, the stale entry too, and
//   leaves the protected CLSID key and the other class alone;
// - a close failing every time from some call on: the block fails, and its
//   undo stops at its first removal (the key cannot be closed before it is
//   deleted), so it removes nothing: what the registration wrote stays.
TEST_F(ScriptResourceTest, RegisteringUnderRegistryFailures) {
  const std::string foreign = "CLSID\\{11111111-2222-3333-4444-555555555555}";
  const Lines others{"HKCR\\CLSID", "HKCR\\" + foreign,
                     "HKCR\\" + foreign + " @ = S'Foreign'"};
  const std::string curVer =
      "HKCR\\ZepProd.ZepProd\\CurVer @ = S'ZepProd.ZepProd";
  Lines whole = ProductEntries();
  whole.insert(whole.end(), others.begin() + 1, others.end());
  whole = Sorted(whole);
  Lines before =
      Sorted({"HKCR\\CLSID", "HKCR\\" + foreign,
              "HKCR\\" + foreign + " @ = S'Foreign'", "HKCR\\ZepProd.ZepProd",
              "HKCR\\ZepProd.ZepProd\\CurVer", curVer + ".0'"});
  Lines keptValue = whole;
  keptValue.erase(std::find(keptValue.begin(), keptValue.end(),
                            "HKCR\\ZepProd.ZepProd @ = S'ZepProd Class'"));
  Lines keptCurVer = whole;
  *std::find(keptCurVer.begin(), keptCurVer.end(), curVer + ".1'") =
      curVer + ".0'";
  int undone = 0;
  for (FaultCategory category : kRegistryCategories) {
    FaultSweep<HRESULT> sweep;
    sweep.prepare = [&] {
      ResetRegistry();
      SetString(HKEY_CLASSES_ROOT, foreign, "", "Foreign");
      SetString(HKEY_CLASSES_ROOT, "ZepProd.ZepProd\\CurVer", "",
                "ZepProd.ZepProd.0");
      ASSERT_EQ(Classes(), before);
    };
    sweep.operation = [this] { return RunProductScript(true); };
    sweep.check = [&](const FaultRun& run, HRESULT result) {
      const Lines left = Classes();
      if (run.failures == 0) {
        EXPECT_EQ(result, S_OK);
        EXPECT_EQ(left, whole);
      } else if (result == S_OK) {
        EXPECT_TRUE(IsOneOf(left, {whole, keptValue, keptCurVer}));
      } else if (category == kFaultRegCloseKey && run.persistent) {
        EXPECT_EQ(result, DISP_E_EXCEPTION);
        Lines both = Sorted([&] {
          Lines l = whole;
          l.insert(l.end(), before.begin(), before.end());
          return l;
        }());
        both.erase(std::unique(both.begin(), both.end()), both.end());
        EXPECT_TRUE(
            std::includes(both.begin(), both.end(), left.begin(), left.end()));
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "ZepProd.ZepProd\\CurVer"));
      } else {
        EXPECT_EQ(result, DISP_E_EXCEPTION);
        EXPECT_EQ(left, others);
        ++undone;
      }
    };
    SweepFaults(category, ERROR_REGISTRY_IO_FAILED, 60, sweep);
  }
  EXPECT_GT(undone, 0);
}

// Unregistering the registered product with each registry call failing:
// only a key that cannot be closed before its removal fails the walk. A
// failed value deletion, or a failed query of a default value, leaves
// exactly what a whole unregistration leaves (the key goes with all its
// values either way); for the other calls the registry keeps no more than
// the registration had and no less than a whole unregistration leaves, and
// a clean run afterwards removes the rest.
TEST_F(ScriptResourceTest, UnregisteringUnderRegistryFailuresRemovesNoMore) {
  const Lines unregistered{"HKCR\\CLSID"};
  const Lines registered = ProductEntries();
  for (FaultCategory category : kRegistryCategories) {
    FaultSweep<HRESULT> sweep;
    sweep.prepare = [this] {
      ResetRegistry();
      ASSERT_EQ(RunProductScript(true), S_OK);
    };
    sweep.operation = [this] { return RunProductScript(false); };
    sweep.check = [&](const FaultRun& run, HRESULT result) {
      EXPECT_EQ(result, run.failures != 0 && category == kFaultRegCloseKey
                            ? DISP_E_EXCEPTION
                            : S_OK);
      Lines left = Classes();
      if (category == kFaultRegDeleteValue ||
          category == kFaultRegQueryValueEx) {
        EXPECT_EQ(left, unregistered);
      }
      EXPECT_TRUE(std::includes(registered.begin(), registered.end(),
                                left.begin(), left.end()));
      EXPECT_TRUE(std::includes(left.begin(), left.end(), unregistered.begin(),
                                unregistered.end()));
      EXPECT_EQ(RunProductScript(false), S_OK);
      EXPECT_EQ(Classes(), unregistered);
    };
    SweepFaults(category, ERROR_REGISTRY_IO_FAILED, 60, sweep);
  }
}

}  // namespace

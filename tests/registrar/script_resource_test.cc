// The product's registry script run from the built server library's
// resources, in both directions, and under injected registry failures.

#include <string>
#include <vector>

#include "registrar/script_resource.h"
#include "tests/registrar/registrar_fixture.h"

namespace {

using Lines = std::vector<std::string>;

const char kModulePath[] = "/opt/ombrix/lib/libzeprtl.so";
const char16_t kModulePath16[] = u"/opt/ombrix/lib/libzeprtl.so";
const char kClassKey[] = "HKCR\\CLSID\\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}";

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
      "HKCR\\ZepProd.ZepProd.1\\CLSID @ = S'{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}'",
      "HKCR\\ZepProd.ZepProd\\CurVer",
      "HKCR\\ZepProd.ZepProd\\CurVer @ = S'ZepProd.ZepProd.1'",
  };
}

class ScriptResourceTest : public RegistrarTest {
 protected:
  HRESULT RunProductScript(bool registering, WORD id = 101) {
    ReplacementMap map;
    EXPECT_EQ(map.Add(u"Module", kModulePath16), S_OK);
    std::u16string library;
    for (const char* p = ZEPRTL_TEST_LIBRARY; *p != '\0'; ++p) library += static_cast<char16_t>(*p);
    HRESULT result =
        RunScriptResource(map, library.c_str(), id, registering ? TRUE : FALSE);
    map.Clear();
    return result;
  }
  Lines Classes() { return DumpRegistry(HKEY_CLASSES_ROOT, "HKCR"); }
};

TEST_F(ScriptResourceTest, RegistersExactlyTheProductEntriesAndRemovesThemAgain) {
  ASSERT_EQ(RunProductScript(true), S_OK);
  EXPECT_EQ(Classes(), ProductEntries());
  // Registering twice leaves the same; a foreign key under the class key goes.
  CreateKey(HKEY_CLASSES_ROOT, std::string(kClassKey + 5) + "\\ProductInfoCLSID");
  ASSERT_EQ(RunProductScript(true), S_OK);
  EXPECT_EQ(Classes(), ProductEntries());
  // Unregistering removes everything, the class key with the foreign key.
  CreateKey(HKEY_CLASSES_ROOT, std::string(kClassKey + 5) + "\\ProductInfoCLSID");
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
  EXPECT_EQ(RunScriptResource(map, u"/tmp/zeprtl-no-such-library.so", 101, TRUE),
            static_cast<HRESULT>(0x80070000u | ERROR_FILE_NOT_FOUND));
  // A failed load that sets no error is still a failure.
  FaultArm(kFaultResourceLoad, 0, 1, kFaultWithoutError);
  EXPECT_EQ(RunProductScript(true), E_FAIL);
  FaultReset();
  EXPECT_EQ(Classes(), Lines());
}

TEST_F(ScriptResourceTest, EveryRegistryCallFailingInTurnLeavesAUsableRegistry) {
  const FaultCategory categories[] = {
      kFaultRegOpenKeyEx,    kFaultRegCreateKeyEx, kFaultRegCloseKey,
      kFaultRegSetValueEx,   kFaultRegQueryValueEx, kFaultRegDeleteValue,
      kFaultRegDeleteKey,    kFaultRegEnumKeyEx,   kFaultRegQueryInfoKey};
  for (bool registering : {true, false}) {
    ResetRegistry();
    for (FaultCategory category : categories) {
      for (int successes = 0;; ++successes) {
        SCOPED_TRACE(testing::Message() << "registering " << registering
                                        << " category " << category
                                        << " after " << successes);
        // Each run starts from the product registered: registering again,
        // or unregistering it.
        ASSERT_EQ(RunProductScript(true), S_OK);
        LONG tasks = TaskMemoryLiveBlocks();
        FaultArm(category, successes, 1, ERROR_REGISTRY_IO_FAILED);
        HRESULT result = RunProductScript(registering);
        bool hit = FaultCount(category) > 0;
        FaultReset();
        EXPECT_TRUE(result == S_OK || result == DISP_E_EXCEPTION) << result;
        EXPECT_EQ(TaskMemoryLiveBlocks(), tasks);
        // Whatever the fault left, a clean run puts the registry right.
        EXPECT_EQ(RunProductScript(registering), S_OK);
        EXPECT_EQ(Classes(), registering ? ProductEntries() : Lines{"HKCR\\CLSID"});
        if (!hit) break;
      }
    }
  }
}

}  // namespace

// Program identifiers: CLSIDFromProgID with and without CurVer, the text
// form that CLSIDFromString also takes, ProgIDFromCLSID, and what is refused.

#include <string>

#include <gtest/gtest.h>

#include "platform/faults.h"
#include "platform/platform.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_registry.h"

using zeprtl::kernel::FaultArm;
using zeprtl::kernel::FaultReset;
using zeprtl::kernel::kFaultRegOpenKeyEx;
using zeprtl::kernel::kFaultTaskMemory;
using zeprtl::kernel::TaskMemoryLiveBlocks;

namespace {

// {7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}, the class of ZepProd.
constexpr CLSID kClass = {0x7C4E2A91,
                          0x3D5B,
                          0x4F68,
                          {0xB1, 0xA2, 0x5E, 0x9D, 0x0C, 0x3F, 0x4A, 0x17}};
const char kClassText[] = "{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}";

// Sets the default value of `path` beneath `root` to a REG_DWORD.
void SetDword(HKEY root, const char* path, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(
      RegSetValueExA(key, nullptr, 0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&value), sizeof(value)),
      ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

class ProgIdTest : public ::testing::Test {
 protected:
  // The entries registration makes for the two program identifiers.
  void SetUp() override {
    SetString(HKEY_CLASSES_ROOT, "ZepProd.ZepProd.1\\CLSID", "", kClassText);
    SetString(HKEY_CLASSES_ROOT, "ZepProd.ZepProd\\CurVer", "",
              "ZepProd.ZepProd.1");
    SetString(HKEY_CLASSES_ROOT,
              std::string("CLSID\\") + kClassText + "\\ProgID", "",
              "ZepProd.ZepProd.1");
  }
  TempRegistry registry_;
};

TEST_F(ProgIdTest, FindsTheClassDirectlyAndThroughCurVer) {
  const char16_t* const kProgIds[] = {u"ZepProd.ZepProd.1", u"ZepProd.ZepProd",
                                      u"zepprod.zepprod"};
  for (const char16_t* progId : kProgIds) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(progId)));
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, kClass));
    clsid = GUID_NULL;
    EXPECT_EQ(CLSIDFromString(progId, &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, kClass));
  }
}

// An identifier's own CLSID key wins over its CurVer.
TEST_F(ProgIdTest, OwnClassBeforeCurVer) {
  SetString(HKEY_CLASSES_ROOT, "ZepProd.ZepProd\\CLSID", "",
            "{00000000-0000-0000-0000-000000000001}");
  CLSID clsid = GUID_NULL;
  ASSERT_EQ(CLSIDFromProgID(u"ZepProd.ZepProd", &clsid), S_OK);
  EXPECT_EQ(clsid.Data1, 0u);
  EXPECT_EQ(clsid.Data4[7], 1);
}

// Each case: an identifier that does not resolve. CLSIDFromProgID answers
// CO_E_CLASSSTRING with the null GUID, and so does CLSIDFromString.
TEST_F(ProgIdTest, UnresolvableIdentifiersAreClassStringErrors) {
  // A key reached only through a path; a version-independent identifier
  // whose CurVer names nothing, or a path, or is no string; a class value
  // that is no GUID.
  SetString(HKEY_CLASSES_ROOT, "Outer\\Inner\\CLSID", "", kClassText);
  SetString(HKEY_CLASSES_ROOT, "Dangling.Prog\\CurVer", "", "Dangling.Prog.1");
  SetString(HKEY_CLASSES_ROOT, "Sneaky.Prog\\CurVer", "", "Outer\\Inner");
  SetString(HKEY_CLASSES_ROOT, "Twice.Prog\\CurVer", "", "ZepProd.ZepProd");
  SetString(HKEY_CLASSES_ROOT, "Bad.Prog\\CLSID", "",
            "7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17");
  SetString(HKEY_CLASSES_ROOT, "Empty.Prog\\CLSID", "", "");
  SetDword(HKEY_CLASSES_ROOT, "Number.Prog\\CurVer", 1);
  const std::u16string kTooLong(256, u'A');
  const std::u16string kProgIds[] = {
      u"",
      u"Not.Registered",
      u"Outer\\Inner",
      u"Dangling.Prog",
      u"Sneaky.Prog",
      u"Twice.Prog",
      u"Bad.Prog",
      u"Empty.Prog",
      u"Number.Prog",
      kTooLong,
  };
  for (const std::u16string& progId : kProgIds) {
    SCOPED_TRACE(::testing::PrintToString(progId));
    CLSID clsid = kClass;
    EXPECT_EQ(CLSIDFromProgID(progId.c_str(), &clsid), CO_E_CLASSSTRING);
    EXPECT_TRUE(IsEqualGUID(clsid, GUID_NULL));
    clsid = kClass;
    EXPECT_EQ(CLSIDFromString(progId.c_str(), &clsid), CO_E_CLASSSTRING);
    EXPECT_TRUE(IsEqualGUID(clsid, GUID_NULL));
  }
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
  EXPECT_EQ(CLSIDFromProgID(u"ZepProd.ZepProd", nullptr), E_INVALIDARG);
}

TEST_F(ProgIdTest, ProgIdFromClsidReturnsTaskMemory) {
  const LONG before = TaskMemoryLiveBlocks();
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(kClass, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"ZepProd.ZepProd.1");
  CoTaskMemFree(progId);
  EXPECT_EQ(TaskMemoryLiveBlocks(), before);

  progId = reinterpret_cast<LPOLESTR>(&progId);
  EXPECT_EQ(ProgIDFromCLSID(GUID_NULL, &progId), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(progId, nullptr);
  EXPECT_EQ(ProgIDFromCLSID(kClass, nullptr), E_INVALIDARG);

  FaultArm(kFaultTaskMemory, 0, 1, ERROR_NOT_ENOUGH_MEMORY);
  progId = reinterpret_cast<LPOLESTR>(&progId);
  EXPECT_EQ(ProgIDFromCLSID(kClass, &progId), E_OUTOFMEMORY);
  EXPECT_EQ(progId, nullptr);
  EXPECT_EQ(TaskMemoryLiveBlocks(), before);
}

// A registry that cannot be opened is a read error, not an unknown name.
TEST_F(ProgIdTest, RegistryFailuresAreReadErrors) {
  FaultArm(kFaultRegOpenKeyEx, 0, 1000, ERROR_CANTOPEN);
  CLSID clsid = kClass;
  EXPECT_EQ(CLSIDFromProgID(u"ZepProd.ZepProd.1", &clsid), REGDB_E_READREGDB);
  EXPECT_TRUE(IsEqualGUID(clsid, GUID_NULL));
  LPOLESTR progId = nullptr;
  EXPECT_EQ(ProgIDFromCLSID(kClass, &progId), REGDB_E_READREGDB);
  FaultReset();
}

}  // namespace

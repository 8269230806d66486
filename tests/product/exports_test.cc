// The four exports as a host reaches them: DllGetClassObject for the
// product's class, an unknown class and a null out pointer; the class
// object's identity and LockServer; CreateInstance with and without an outer
// unknown; DllCanUnloadNow before and after. The same file runs against the
// .so and, through the tests' PE loader, against the Windows DLL.

#include <cstring>

#include "tests/support/counting_outer.h"
#include "tests/support/loaded_server.h"

namespace {

// {7C4E2A99-3D5B-4F68-B1A2-5E9D0C3F4A17}: no class of the server.
constexpr CLSID kUnknownClass = {
    0x7C4E2A99,
    0x3D5B,
    0x4F68,
    {0xB1, 0xA2, 0x5E, 0x9D, 0x0C, 0x3F, 0x4A, 0x17}};

using ExportsTest = LoadedServerTest;

// Each row pairs a class and an interface with what DllGetClassObject must answer: the class
// object gives out only IClassFactory and IUnknown, and an unknown class is refused as
// CLASS_E_CLASSNOTAVAILABLE whatever interface is asked, so the class is looked at before the
// interface.
TEST_F(ExportsTest, GetClassObjectAnswersOnlyTheProductsClassFactory) {
  struct Case {
    const char* name;
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  };
  const Case kCases[] = {
      {"factory", &CLSID_ZepProd, &IID_IClassFactory, S_OK},
      {"unknown", &CLSID_ZepProd, &IID_IUnknown, S_OK},
      {"dispatch", &CLSID_ZepProd, &IID_IDispatch, E_NOINTERFACE},
      {"product interface", &CLSID_ZepProd, &IID_IProductInfo, E_NOINTERFACE},
      {"unknown class", &kUnknownClass, &IID_IClassFactory,
       CLASS_E_CLASSNOTAVAILABLE},
      {"unknown class, unknown", &kUnknownClass, &IID_IUnknown,
       CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // out starts out pointing at itself, so a failing call that left it untouched could not pass
    // the null check below; every refusal must clear it.
    void* out = &out;
    EXPECT_EQ(getClassObject_(*c.clsid, *c.iid, &out), c.expected);
    if (c.expected != S_OK) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_NE(out, nullptr);
    // A class object that was handed out holds the module, so DllCanUnloadNow answers S_FALSE
    // until it is released and S_OK after; each successful row thus also checks that its Release
    // gives back the lock the export took.
    EXPECT_EQ(canUnloadNow_(), S_FALSE);
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(canUnloadNow_(), S_OK);
  }
  // A null out pointer gives E_POINTER for the known class and the unknown one alike, so the
  // pointer is checked before the class.
  EXPECT_EQ(getClassObject_(CLSID_ZepProd, IID_IClassFactory, nullptr),
            E_POINTER);
  EXPECT_EQ(getClassObject_(kUnknownClass, IID_IClassFactory, nullptr),
            E_POINTER);
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(ExportsTest, ClassObjectIsOneObjectAndLockServerHoldsTheModule) {
  IClassFactory* first = Factory();
  IClassFactory* second = Factory();
  ASSERT_NE(first, nullptr);
  // Both requests return the same pointer: the class object is one object, not one per request.
  EXPECT_EQ(first, second);
  void* unknown = nullptr;
  ASSERT_EQ(first->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(unknown, first);
  static_cast<IUnknown*>(unknown)->Release();
  void* none = &none;
  EXPECT_EQ(first->QueryInterface(IID_IProductInfo, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  second->Release();
  // The lock is taken while a reference is still held; after that reference goes, only the lock
  // keeps the module in. A class object fetched anew can undo the lock, since the count belongs to
  // the module and not to any one reference.
  EXPECT_EQ(first->LockServer(TRUE), S_OK);
  first->Release();
  EXPECT_EQ(canUnloadNow_(), S_FALSE);  // the lock alone holds the module
  IClassFactory* again = Factory();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->LockServer(FALSE), S_OK);
  again->Release();
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

// Without an outer unknown any of the instance's interfaces may be asked for; with one, only
// IUnknown is accepted. IClassFactory is never an interface of an instance.
TEST_F(ExportsTest, CreateInstanceWithAndWithoutAnOuterUnknown) {
  struct Case {
    const char* name;
    const IID* iid;
    bool outer;
    HRESULT expected;
  };
  const Case kCases[] = {
      {"unknown", &IID_IUnknown, false, S_OK},
      {"product info", &IID_IProductInfo, false, S_OK},
      {"product info 2", &IID_IProductInfo2, false, S_OK},
      {"product info 3", &IID_IProductInfo3, false, S_OK},
      {"dual", &IID_IZepProd, false, S_OK},
      {"dispatch", &IID_IDispatch, false, S_OK},
      {"factory", &IID_IClassFactory, false, E_NOINTERFACE},
      {"aggregated unknown", &IID_IUnknown, true, S_OK},
      {"aggregated product info", &IID_IProductInfo, true,
       CLASS_E_NOAGGREGATION},
      {"aggregated dual", &IID_IZepProd, true, CLASS_E_NOAGGREGATION},
  };
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new CountingOuter for each row, so a row cannot inherit a count that an earlier row moved.
    CountingOuter outer;
    void* out = &out;
    EXPECT_EQ(factory->CreateInstance(c.outer ? &outer : nullptr, *c.iid, &out),
              c.expected);
    EXPECT_EQ(outer.count, 1u);  // making it touches the outer object not
    if (c.expected != S_OK) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_NE(out, nullptr);
    // Release returning 0 shows the creation left exactly one reference, for an aggregate as well,
    // whose own count is kept apart from the outer one's.
    EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 0u);
  }
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
  factory->Release();
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

// Registration writes the path the server was loaded from, which is what
// GetServerPath reads back, terminator counted.
TEST_F(ExportsTest, GetServerPathAfterRegistrationNamesTheServerFile) {
  ASSERT_EQ(registerServer_(), S_OK);
  IProductInfo* info = Create<IProductInfo>(IID_IProductInfo);
  ASSERT_NE(info, nullptr);
  char path[4096];
  DWORD size = sizeof(path);
  // GetServerPath returns 1 or 0, not an HRESULT.
  ASSERT_EQ(info->GetServerPath(path, &size), 1);
  EXPECT_STREQ(path, ZEPRTL_TEST_LIBRARY);
  EXPECT_EQ(size, std::strlen(ZEPRTL_TEST_LIBRARY) + 1);
  size = static_cast<DWORD>(std::strlen(ZEPRTL_TEST_LIBRARY));  // one short
  // strlen bytes leave no room for the terminator, so the call fails with 0.
  EXPECT_EQ(info->GetServerPath(path, &size), 0);
  EXPECT_EQ(info->Release(), 0u);
  EXPECT_EQ(unregisterServer_(), S_OK);
  size = sizeof(path);
  info = Create<IProductInfo>(IID_IProductInfo);
  ASSERT_NE(info, nullptr);
  // Unregistering removed what GetServerPath reads, so a new instance finds nothing and fails.
  EXPECT_EQ(info->GetServerPath(path, &size), 0);  // unregistered
  info->Release();
}

TEST_F(ExportsTest, CanUnloadNowBeforeAndAfterAnInstanceLives) {
  EXPECT_EQ(canUnloadNow_(), S_OK);
  IUnknown* instance = Create<IUnknown>(IID_IUnknown);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  EXPECT_EQ(instance->Release(), 0u);
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

}  // namespace

// Late binding through IZepProd: the type information comes from the
// registered type library, is cached while instances live, and its errors
// come back unchanged.

#include <string>

#include "tests/support/automation_test_util.h"
#include "tests/support/counting_outer.h"
#include "tests/support/loaded_server.h"

namespace {

// Error information a test can set on the thread.
class TestErrorInfo final : public IErrorInfo {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IErrorInfo)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
  ULONG STDMETHODCALLTYPE Release() override { return --count; }
  HRESULT STDMETHODCALLTYPE GetGUID(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD*) override {
    return E_NOTIMPL;
  }
  ULONG count = 1;
};

// The DISPIDs that the type library gives the methods IZepProd inherits: the
// StdOle2.tlb that ZEPRTLLib imports declares IUnknown and IDispatch as
// interfaces, whose methods the type-library compiler numbers 0x60000000 on
// for IUnknown and 0x60010000 on for IDispatch. Invoke finds them along the
// interface view of the dual interface and its bases.
constexpr DISPID kDispidAddRef = 0x60000001;
constexpr DISPID kDispidRelease = 0x60000002;
constexpr DISPID kDispidGetTypeInfoCount = 0x60010000;

// The system the server's type library is compiled for: the .so and the
// 32-bit DLL carry the 32-bit one, the 64-bit DLL its own.
#if defined(ZEPRTL_TEST_DLL) && defined(__x86_64__)
constexpr SYSKIND kServerSysKind = SYS_WIN64;
#else
constexpr SYSKIND kServerSysKind = SYS_WIN32;
#endif

class DispatchTest : public LoadedServerTest {
 protected:
  void UnregisterTypeLibrary() {
    ASSERT_EQ(UnRegisterTypeLib(LIBID_ZEPRTLLib, 1, 0, 0x0409, kServerSysKind),
              S_OK);
  }
};

TEST_F(DispatchTest, TypeInfoComesFromTheRegisteredLibrary) {
  IZepProd* zep = Create<IZepProd>(IID_IZepProd);
  ASSERT_NE(zep, nullptr);
  UINT count = 0;
  EXPECT_EQ(zep->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(zep->GetTypeInfoCount(nullptr), E_POINTER);
  EXPECT_EQ(zep->GetTypeInfo(0, 0x0409, nullptr), E_POINTER);

  ITypeInfo* before = reinterpret_cast<ITypeInfo*>(&count);
  EXPECT_EQ(zep->GetTypeInfo(0, 0x0409, &before), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(before, nullptr);

  ASSERT_EQ(RegisterTypeLibraryOf(ZEPRTL_TEST_LIBRARY),
            S_OK);  // no restart needed
  ITypeInfo* first = nullptr;
  ITypeInfo* seventh = nullptr;
  ASSERT_EQ(zep->GetTypeInfo(0, 0x0409, &first), S_OK);
  ASSERT_EQ(zep->GetTypeInfo(7, 0x0407, &seventh), S_OK);
  EXPECT_EQ(first, seventh);  // any index and locale: the cached one
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(first->GetTypeAttr(&attributes), S_OK);
  EXPECT_TRUE(IsEqualGUID(attributes->guid, IID_IZepProd));
  first->ReleaseTypeAttr(attributes);
  first->Release();
  seventh->Release();
  zep->Release();
}

TEST_F(DispatchTest, NameAndMemberErrorsComeBackUnchanged) {
  ASSERT_EQ(RegisterTypeLibraryOf(ZEPRTL_TEST_LIBRARY), S_OK);
  IZepProd* zep = Create<IZepProd>(IID_IZepProd);
  ASSERT_NE(zep, nullptr);
  OLECHAR name[] = u"NoSuchMember";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  EXPECT_EQ(zep->GetIDsOfNames(GUID_NULL, names, 1, 0x0409, &id),
            DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  // The interface argument is not looked at.
  EXPECT_EQ(zep->GetIDsOfNames(IID_IProductInfo, names, 1, 0x0409, &id),
            DISP_E_UNKNOWNNAME);
  DISPPARAMS none = Arguments(nullptr, 0);
  Var result;
  UINT argumentError = 0;
  EXPECT_EQ(zep->Invoke(12345, GUID_NULL, 0x0409, DISPATCH_METHOD, &none,
                        &result, nullptr, &argumentError),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(zep->Invoke(12345, IID_IProductInfo, 0x0409, DISPATCH_METHOD, &none,
                        &result, nullptr, &argumentError),
            DISP_E_MEMBERNOTFOUND);
  zep->Release();
}

// Every member of IZepProd by name, any case, and a late-bound call of each
// without arguments: the three that take none run, each other one is refused
// for its count of parameters before anything is called.
TEST_F(DispatchTest, EveryMemberHasItsIdentifierAndIsInvokedByIt) {
  ASSERT_EQ(RegisterTypeLibraryOf(ZEPRTL_TEST_LIBRARY), S_OK);
  struct Member {
    const char16_t* name;
    const char16_t* otherCase;
    DISPID id;
    HRESULT invoked;  // called with no arguments
  };
  const Member kMembers[] = {
      {u"QueryInterface", u"queryinterface", 0x60000000, DISP_E_BADPARAMCOUNT},
      {u"AddRef", u"ADDREF", kDispidAddRef, S_OK},
      {u"Release", u"release", kDispidRelease, S_OK},
      {u"GetTypeInfoCount", u"gettypeinfocount", kDispidGetTypeInfoCount,
       DISP_E_BADPARAMCOUNT},
      {u"GetTypeInfo", u"GETTYPEINFO", 0x60010001, DISP_E_BADPARAMCOUNT},
      {u"GetIDsOfNames", u"getidsofnames", 0x60010002, DISP_E_BADPARAMCOUNT},
      {u"Invoke", u"INVOKE", 0x60010003, DISP_E_BADPARAMCOUNT},
  };
  IZepProd* zep = Create<IZepProd>(IID_IZepProd);
  ASSERT_NE(zep, nullptr);
  UINT count = 0;
  EXPECT_EQ(zep->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.id);
    for (const char16_t* spelling : {m.name, m.otherCase}) {
      std::u16string text(spelling);
      LPOLESTR names[] = {&text[0]};
      DISPID id = 0;
      EXPECT_EQ(zep->GetIDsOfNames(GUID_NULL, names, 1, 0x0409, &id), S_OK);
      EXPECT_EQ(id, m.id);
    }
    DISPPARAMS none = Arguments(nullptr, 0);
    Var result;
    EXPECT_EQ(zep->Invoke(m.id, GUID_NULL, 0x0409, DISPATCH_METHOD, &none,
                          &result, nullptr, nullptr),
              m.invoked);
  }
  EXPECT_EQ(zep->Release(), 0u);  // the late AddRef and Release matched
}

// A late-bound AddRef or Release returns the count it moved, which tells the
// object reached: a standalone object's own count, or for the inner IZepProd
// of an aggregate the outer unknown's, never the aggregate's own. A late-bound
// GetTypeInfoCount writes 1 only when slot 3 of the table reached is
// IZepProd's, so the call also went to the interface it was made on.
TEST_F(DispatchTest, InvokeReachesTheObjectItWasCalledOn) {
  ASSERT_EQ(RegisterTypeLibraryOf(ZEPRTL_TEST_LIBRARY), S_OK);
  for (bool aggregated : {false, true}) {
    SCOPED_TRACE(aggregated ? "aggregated" : "standalone");
    CountingOuter outer(40);  // apart from any count the object reaches alone
    IUnknown* aggregate = nullptr;
    IZepProd* zep = nullptr;
    if (aggregated) {
      IClassFactory* factory = Factory();
      ASSERT_NE(factory, nullptr);
      void* out = nullptr;
      ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &out), S_OK);
      factory->Release();
      aggregate = static_cast<IUnknown*>(out);
      ASSERT_EQ(aggregate->QueryInterface(IID_IZepProd, &out), S_OK);
      zep = static_cast<IZepProd*>(out);
    } else {
      zep = Create<IZepProd>(IID_IZepProd);
    }
    ASSERT_NE(zep, nullptr);
    const ULONG count = aggregated ? outer.count : 1;  // what AddRef moves

    DISPPARAMS none = Arguments(nullptr, 0);
    Var result;
    ASSERT_EQ(zep->Invoke(kDispidAddRef, GUID_NULL, 0x0409, DISPATCH_METHOD,
                          &none, &result, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(result.vt, VT_UI4);
    EXPECT_EQ(result.ulVal, count + 1);
    if (aggregated) {
      EXPECT_EQ(outer.count, count + 1);
      EXPECT_EQ(aggregate->AddRef(), 2u);  // its own count did not move
      EXPECT_EQ(aggregate->Release(), 1u);
    }
    ASSERT_EQ(zep->Invoke(kDispidRelease, GUID_NULL, 0x0409, DISPATCH_METHOD,
                          &none, &result, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(result.vt, VT_UI4);
    EXPECT_EQ(result.ulVal, count);

    UINT typeInfoCount = 0;
    Var argument;
    argument.vt = VT_BYREF | VT_UINT;
    argument.puintVal = &typeInfoCount;
    DISPPARAMS one = Arguments(&argument, 1);
    EXPECT_EQ(zep->Invoke(kDispidGetTypeInfoCount, GUID_NULL, 0x0409,
                          DISPATCH_METHOD, &one, &result, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(typeInfoCount, 1u);

    EXPECT_EQ(zep->Release(), count - 1);
    if (aggregated) {
      EXPECT_EQ(aggregate->Release(), 0u);
      EXPECT_EQ(outer.count, 40u);  // back where it started
    }
  }
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(DispatchTest,
       InvokeClearsTheThreadsErrorInformationEvenWhenLoadingFails) {
  IZepProd* zep = Create<IZepProd>(IID_IZepProd);
  ASSERT_NE(zep, nullptr);
  TestErrorInfo info;
  ASSERT_EQ(SetErrorInfo(0, &info), S_OK);
  DISPPARAMS none = Arguments(nullptr, 0);
  EXPECT_EQ(zep->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr,
                        nullptr, nullptr),
            TYPE_E_LIBNOTREGISTERED);
  IErrorInfo* left = reinterpret_cast<IErrorInfo*>(&none);
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);
  EXPECT_EQ(left, nullptr);
  EXPECT_EQ(info.count, 1u);  // the reference the thread held was given back
  zep->Release();
}

TEST_F(DispatchTest, TheCacheEmptiesWithTheLastInstanceAndLoadsAgain) {
  ASSERT_EQ(RegisterTypeLibraryOf(ZEPRTL_TEST_LIBRARY), S_OK);
  IZepProd* first = Create<IZepProd>(IID_IZepProd);
  ASSERT_NE(first, nullptr);
  ITypeInfo* typeInfo = nullptr;
  ASSERT_EQ(first->GetTypeInfo(0, 0x0409, &typeInfo), S_OK);
  typeInfo->Release();
  // While an instance lives the type information stays cached: a second
  // instance gets it although the library is no longer registered.
  UnregisterTypeLibrary();
  IZepProd* second = Create<IZepProd>(IID_IZepProd);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->GetTypeInfo(0, 0x0409, &typeInfo), S_OK);
  typeInfo->Release();
  second->Release();
  first->Release();
  // The last instance is gone, and the cache with it: the next one loads
  // again, and finds nothing registered.
  IZepProd* third = Create<IZepProd>(IID_IZepProd);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->GetTypeInfo(0, 0x0409, &typeInfo), TYPE_E_LIBNOTREGISTERED);
  ASSERT_EQ(RegisterTypeLibraryOf(ZEPRTL_TEST_LIBRARY), S_OK);
  EXPECT_EQ(third->GetTypeInfo(0, 0x0409, &typeInfo), S_OK);
  typeInfo->Release();
  third->Release();
}

}  // namespace

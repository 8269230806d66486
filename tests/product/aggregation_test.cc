// ZepProd inside an outer object: the aggregate's own count, the inner
// interfaces that hand IUnknown to the outer object, and module locks.

#include "tests/support/loaded_server.h"

namespace {

// An outer object that counts what the inner object asks of it.
class Outer final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    ++queries;
    if (!IsEqualGUID(iid, IID_IUnknown)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
  ULONG STDMETHODCALLTYPE Release() override { return --count; }

  ULONG count = 1;
  int queries = 0;
};

using AggregationTest = LoadedServerTest;

TEST_F(AggregationTest,
       CountsMoveOnTheOuterUnknownAndTheAggregateDiesAtItsOwnZero) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  Outer outer;
  void* out = &out;
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IProductInfo, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &out), S_OK);
  factory->Release();
  auto* aggregate = static_cast<IUnknown*>(out);
  EXPECT_EQ(outer.count, 1u);  // making it touched the outer object not at all

  // Its own IUnknown answers for itself and counts on its own.
  void* self = nullptr;
  ASSERT_EQ(aggregate->QueryInterface(IID_IUnknown, &self), S_OK);
  EXPECT_EQ(self, aggregate);
  EXPECT_EQ(aggregate->Release(), 1u);

  // A product interface: the reference goes to the outer unknown.
  void* info = nullptr;
  ASSERT_EQ(aggregate->QueryInterface(IID_IProductInfo, &info), S_OK);
  EXPECT_EQ(outer.count, 2u);
  EXPECT_EQ(aggregate->AddRef(), 2u);  // the aggregate's own count is still 1
  EXPECT_EQ(aggregate->Release(), 1u);
  auto* productInfo = static_cast<IProductInfo*>(info);
  EXPECT_EQ(productInfo->AddRef(), 3u);  // the outer object's result
  EXPECT_EQ(productInfo->Release(), 2u);
  void* identity = nullptr;
  ASSERT_EQ(productInfo->QueryInterface(IID_IUnknown, &identity), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  EXPECT_EQ(outer.queries, 1);
  static_cast<IUnknown*>(identity)->Release();
  DWORD version = 0;
  EXPECT_EQ(productInfo->GetVersion(&version), S_OK);
  EXPECT_EQ(version, 0x00010000u);
  productInfo->Release();
  EXPECT_EQ(aggregate->QueryInterface(IID_IProductInfo, nullptr), E_POINTER);

  // The aggregate dies at its own zero whatever the outer count is.
  outer.count = 50;
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  EXPECT_EQ(aggregate->Release(), 0u);
  EXPECT_EQ(outer.count, 50u);  // its destruction calls nothing on the outer
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

}  // namespace

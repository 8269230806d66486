// The two forms of a ZepProd instance made in this process, where the module
// lock count and the IZepProd type-information cache can be read directly:
// what each instance holds while it lives, and that it gives both back when
// it dies or when its making fails.

#include <string>

#include <gtest/gtest.h>

#include "module/server_module.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "product/object_wrappers.h"
#include "product/product_info.h"
#include "tests/support/automation_test_util.h"
#include "tests/support/counting_outer.h"
#include "tests/support/temp_registry.h"

using zeprtl::kernel::FaultArm;
using zeprtl::kernel::FaultReset;
using zeprtl::kernel::kFaultHeap;

namespace {

struct Form {
  const char* name;
  bool aggregated;
};
constexpr Form kForms[] = {{"standalone", false}, {"aggregated", true}};

class ObjectWrappersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serverModule.recordSize = kModuleRecordSize;
    ASSERT_EQ(StartModule(&serverModule, nullptr, nullptr), S_OK);
    ASSERT_EQ(zepProdTypeInfoCache.userCount, 0);
    ASSERT_EQ(zepProdTypeInfoCache.typeInfo, nullptr);
  }
  void TearDown() override {
    FaultReset();
    // The cache is global: a user or type information left behind fails this
    // test only, and the next one starts from an empty cache.
    EXPECT_EQ(zepProdTypeInfoCache.userCount, 0);
    EXPECT_EQ(zepProdTypeInfoCache.typeInfo, nullptr);
    zepProdTypeInfoCache.userCount = 0;
    if (zepProdTypeInfoCache.typeInfo != nullptr) {
      zepProdTypeInfoCache.typeInfo->Release();
      zepProdTypeInfoCache.typeInfo = nullptr;
    }
    EXPECT_EQ(StopModule(&serverModule), S_OK);
  }

  // An instance of `form` for `iid`: the row's instance function, as the
  // class object's CreateInstance calls it.
  HRESULT Make(const Form& form, REFIID iid, void** out) {
    return MakeInstance(form.aggregated ? &outer_ : nullptr, iid, out);
  }

  // Has the instance whose identity is `unknown` load the cache through its
  // IZepProd interface.
  void LoadCacheThrough(IUnknown* unknown) {
    void* zep = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IZepProd, &zep), S_OK);
    ITypeInfo* typeInfo = nullptr;
    ASSERT_EQ(static_cast<IZepProd*>(zep)->GetTypeInfo(0, 0x0409, &typeInfo),
              S_OK);
    typeInfo->Release();
    static_cast<IUnknown*>(zep)->Release();
  }

  LONG Locks() const { return ReadModuleLockCount(&serverModule); }
  LONG CacheUsers() const { return zepProdTypeInfoCache.userCount; }

  TempRegistry registry_;
  CountingOuter outer_;
};

TEST_F(ObjectWrappersTest,
       EachInstanceIsOneLockAndOneCacheUserTillTheLastGoes) {
  ASSERT_EQ(RegisterTypeLibraryOf(ZEPRTL_TEST_LIBRARY), S_OK);
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(Make(form, IID_IUnknown, &first), S_OK);
    EXPECT_EQ(Locks(), 1);
    EXPECT_EQ(CacheUsers(), 1);
    ASSERT_EQ(Make(form, IID_IUnknown, &second), S_OK);
    EXPECT_EQ(Locks(), 2);
    EXPECT_EQ(CacheUsers(), 2);

    LoadCacheThrough(static_cast<IUnknown*>(first));
    EXPECT_NE(zepProdTypeInfoCache.typeInfo, nullptr);
    EXPECT_EQ(static_cast<IUnknown*>(first)->Release(), 0u);
    EXPECT_EQ(Locks(), 1);
    EXPECT_EQ(CacheUsers(), 1);
    EXPECT_NE(zepProdTypeInfoCache.typeInfo, nullptr);  // one instance is left

    EXPECT_EQ(static_cast<IUnknown*>(second)->Release(), 0u);
    EXPECT_EQ(Locks(), 0);
    EXPECT_EQ(CacheUsers(), 0);
    EXPECT_EQ(zepProdTypeInfoCache.typeInfo, nullptr);  // let go with the last
  }
  EXPECT_EQ(outer_.count, 1u);
}

TEST_F(ObjectWrappersTest, AnAggregateBesideAStandaloneObjectCountsItsOwnUser) {
  ASSERT_EQ(RegisterTypeLibraryOf(ZEPRTL_TEST_LIBRARY), S_OK);
  void* standalone = nullptr;
  void* aggregate = nullptr;
  ASSERT_EQ(Make(kForms[0], IID_IUnknown, &standalone), S_OK);
  LoadCacheThrough(static_cast<IUnknown*>(standalone));
  ASSERT_EQ(Make(kForms[1], IID_IUnknown, &aggregate), S_OK);
  EXPECT_EQ(CacheUsers(), 2);
  // The aggregate goes first: the standalone object still uses the cache.
  EXPECT_EQ(static_cast<IUnknown*>(aggregate)->Release(), 0u);
  EXPECT_EQ(CacheUsers(), 1);
  EXPECT_NE(zepProdTypeInfoCache.typeInfo, nullptr);
  EXPECT_EQ(static_cast<IUnknown*>(standalone)->Release(), 0u);
  EXPECT_EQ(CacheUsers(), 0);
  EXPECT_EQ(zepProdTypeInfoCache.typeInfo, nullptr);
}

// ---------------------------------------------------------------------------
// Failed making
// ---------------------------------------------------------------------------

TEST_F(ObjectWrappersTest, FailedMakingGivesBackTheLockAndTheCacheUser) {
  ASSERT_EQ(RegisterTypeLibraryOf(ZEPRTL_TEST_LIBRARY), S_OK);
  struct FailureCase {
    const char* name;
    bool outOfMemory;  // else the new object does not answer the IID
    HRESULT expected;
  };
  constexpr FailureCase kFailures[] = {
      {"unanswered IID", false, E_NOINTERFACE},
      {"no memory", true, E_OUTOFMEMORY},
  };
  for (const Form& form : kForms) {
    for (const FailureCase& c : kFailures) {
      SCOPED_TRACE(std::string(form.name) + ", " + c.name);
      // A live instance keeps the type information loaded, so that a user
      // the failed making kept would keep it loaded past that instance.
      void* live = nullptr;
      ASSERT_EQ(Make(kForms[0], IID_IUnknown, &live), S_OK);
      LoadCacheThrough(static_cast<IUnknown*>(live));
      if (c.outOfMemory) FaultArm(kFaultHeap, 0, 1, ERROR_NOT_ENOUGH_MEMORY);
      void* out = nullptr;
      EXPECT_EQ(Make(form, IID_IClassFactory, &out), c.expected);
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(Locks(), 1);
      EXPECT_EQ(CacheUsers(), 1);
      EXPECT_EQ(static_cast<IUnknown*>(live)->Release(), 0u);
      EXPECT_EQ(Locks(), 0);
      EXPECT_EQ(CacheUsers(), 0);
      EXPECT_EQ(zepProdTypeInfoCache.typeInfo, nullptr);
      FaultReset();
    }
  }
  EXPECT_EQ(outer_.count, 1u);  // the outer unknown was never touched
}

}  // namespace

// Making ZepProd's class object and its instances, standalone and
// aggregated, with every allocation failing in turn: each failure gives
// E_OUTOFMEMORY with a null result and leaves every count and the heap as
// they were; and the making touches no other service.

#include <gtest/gtest.h>

#include "module/server_module.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "product/object_wrappers.h"
#include "product/product_info.h"
#include "server/class_table.h"
#include "tests/support/counting_outer.h"
#include "tests/support/fault_sweep.h"

using zeprtl::kernel::FaultCategory;
using zeprtl::kernel::FaultReset;
using zeprtl::kernel::HeapLiveBlocks;
using zeprtl::kernel::kFaultFileLoad;
using zeprtl::kernel::kFaultHeap;
using zeprtl::kernel::kFaultRegOpenKeyEx;
using zeprtl::kernel::kFaultRegQueryValue;
using zeprtl::kernel::kFaultRegQueryValueEx;
using zeprtl::kernel::kFaultResourceFind;
using zeprtl::kernel::kFaultResourceLoad;
using zeprtl::kernel::kFaultTaskMemory;

namespace {

// The services that the making could call; only the heap is used.
const FaultCategory kOtherCategories[] = {
    kFaultTaskMemory,     kFaultFileLoad,     kFaultResourceFind,
    kFaultResourceLoad,   kFaultRegOpenKeyEx, kFaultRegQueryValue,
    kFaultRegQueryValueEx};

// Each test starts with the module running on the server's own class table. TearDown disarms any
// fault a sweep left armed before the stop, whose S_OK is checked.
class CreationSweepTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override {
    FaultReset();
    EXPECT_EQ(StopModule(&serverModule), S_OK);
  }
  static void Start() {
    serverModule.recordSize = kModuleRecordSize;
    ASSERT_EQ(StartModule(&serverModule, serverClassTable, nullptr), S_OK);
  }
  // Stopping and starting again gives each run a module with no heap and no class object, so the
  // heap's creation is again an allocation that can fail.
  static void Restart() {
    EXPECT_EQ(StopModule(&serverModule), S_OK);
    Start();
  }
  // A module that has not allocated yet has no heap, and that counts as zero live blocks.
  static LONG LiveBlocks() {
    HANDLE heap = serverModule.heapHandle.load();
    return heap == nullptr ? 0 : HeapLiveBlocks(heap);
  }
  // userCount is read under typeInfoLock, the lock that guards it.
  static LONG CacheUsers() {
    EnterCriticalSection(&serverModule.typeInfoLock);
    LONG users = zepProdTypeInfoCache.userCount;
    LeaveCriticalSection(&serverModule.typeInfoLock);
    return users;
  }

  // The class object, made in a fresh module each run (the heap's creation
  // is the first allocation, the object the second).
  static FaultSweep<HRESULT> ClassObjectSweep() {
    FaultSweep<HRESULT> sweep;
    sweep.prepare = Restart;
    sweep.operation = [] {
      // The non-null starting value shows that a failed lookup clears the result.
      void* out = reinterpret_cast<void*>(1);
      HRESULT result = LookupClassObject(&serverModule, CLSID_ZepProd,
                                         IID_IClassFactory, &out);
      EXPECT_EQ(out == nullptr, FAILED(result));
      if (out != nullptr) static_cast<IUnknown*>(out)->Release();
      return result;
    };
    // After a clean run the class object sits in the table's row and is the one live block; its
    // lock count is 0 because the table's reference locks nothing. After a failed allocation
    // nothing is cached and no block is left.
    sweep.check = [](const FaultRun& run, HRESULT result) {
      EXPECT_EQ(result, run.failures == 0 ? S_OK : E_OUTOFMEMORY);
      EXPECT_EQ(serverModule.classTable[0].classObject.load() != nullptr,
                run.failures == 0);
      EXPECT_EQ(ReadModuleLockCount(&serverModule), 0);
      EXPECT_EQ(LiveBlocks(), run.failures == 0 ? 1 : 0);
    };
    return sweep;
  }

  // An instance, with or without an outer object, from a class object made
  // beforehand; one allocation, the instance.
  FaultSweep<HRESULT> InstanceSweep(bool aggregated) {
    FaultSweep<HRESULT> sweep;
    sweep.prepare = [this] {
      Restart();
      void* out = nullptr;
      ASSERT_EQ(LookupClassObject(&serverModule, CLSID_ZepProd,
                                  IID_IClassFactory, &out),
                S_OK);
      factory_ = static_cast<IClassFactory*>(out);
      // The user count is taken once the class object exists, so the check compares against this
      // figure and not against zero.
      users_ = CacheUsers();
    };
    sweep.operation = [this, aggregated] {
      void* out = reinterpret_cast<void*>(1);
      // An aggregated instance is asked for IUnknown, as COM requires of an outer object; a
      // standalone one is asked for IProductInfo3.
      HRESULT result = factory_->CreateInstance(
          aggregated ? &outer_ : nullptr,
          aggregated ? IID_IUnknown : IID_IProductInfo3, &out);
      EXPECT_EQ(out == nullptr, FAILED(result));
      if (SUCCEEDED(result)) {
        // Two locks: one for the class object held in factory_, one for the live instance.
        EXPECT_EQ(ReadModuleLockCount(&serverModule), 2);
        EXPECT_EQ(CacheUsers(), users_ + 1);
        static_cast<IUnknown*>(out)->Release();
      }
      return result;
    };
    sweep.check = [this](const FaultRun& run, HRESULT result) {
      EXPECT_EQ(result, run.failures == 0 ? S_OK : E_OUTOFMEMORY);
      // Whether or not the instance was made, only the class object's lock and block remain, and
      // the cache users and the outer's count are as before.
      EXPECT_EQ(ReadModuleLockCount(&serverModule), 1);  // the class object
      EXPECT_EQ(CacheUsers(), users_);
      EXPECT_EQ(LiveBlocks(), 1);
      EXPECT_EQ(outer_.count, 1u);
      // factory_ is released here so that each run ends with no lock.
      factory_->Release();
      EXPECT_EQ(ReadModuleLockCount(&serverModule), 0);
    };
    return sweep;
  }

  IClassFactory* factory_ = nullptr;
  LONG users_ = 0;
  CountingOuter outer_;
};

TEST_F(CreationSweepTest, ClassObject) {
  // The heap and the class object are the two allocations (the sweep returns 2). Failing any other
  // service returns 0 because the making never calls them.
  EXPECT_EQ(
      SweepFaults(kFaultHeap, ERROR_NOT_ENOUGH_MEMORY, 5, ClassObjectSweep()),
      2);
  for (FaultCategory category : kOtherCategories) {
    EXPECT_EQ(SweepFaults(category, ERROR_WRITE_FAULT, 2, ClassObjectSweep()),
              0)
        << "category " << category;
  }
}

TEST_F(CreationSweepTest, Instances) {
  for (bool aggregated : {false, true}) {
    SCOPED_TRACE(aggregated ? "aggregated" : "standalone");
    // Only the instance's block is allocated here, because the class object is made in prepare.
    EXPECT_EQ(SweepFaults(kFaultHeap, ERROR_NOT_ENOUGH_MEMORY, 5,
                          InstanceSweep(aggregated)),
              1);
    for (FaultCategory category : kOtherCategories) {
      EXPECT_EQ(SweepFaults(category, ERROR_WRITE_FAULT, 2,
                            InstanceSweep(aggregated)),
                0)
          << "category " << category;
    }
  }
}

}  // namespace

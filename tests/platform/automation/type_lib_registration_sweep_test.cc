// RegisterTypeLib with each registry call, and each of its own allocations,
// failing in turn. Registration is all or nothing: a failure gives
// TYPE_E_REGISTRYACCESS (E_OUTOFMEMORY for memory) and leaves the registry
// exactly as it was; a run that meets no failure, or only a key that cannot
// be closed, registers everything.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/platform/kernel/failing_new.h"
#include "tests/support/automation_test_util.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_registry.h"

using zeprtl::kernel::FaultCategory;
using zeprtl::kernel::kFaultRegCloseKey;

namespace {

using Lines = std::vector<std::string>;

const char16_t kPath[] = u"/opt/ombrix/lib/zeprtl.tlb";
const char16_t kHelpDirectory[] = u"/opt/ombrix/lib/";

class TypeLibRegistrationSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadFile(ZEPRTL_PRODUCT_TLB, library_.Out()), S_OK);
    Prepare();
    before_ = Dump();
    ASSERT_EQ(Register(), S_OK);
    full_ = Dump();
    ASSERT_NE(full_, before_);
  }
  void TearDown() override { registry_.reset(); }

  // A fresh registry holding a foreign key and an older version of the
  // library, which registration leaves alone.
  void Prepare() {
    registry_.reset();
    registry_ = std::make_unique<TempRegistry>();
    SetString(HKEY_CLASSES_ROOT,
              "CLSID\\{11111111-2222-3333-4444-555555555555}", "", "Foreign");
    SetString(HKEY_CLASSES_ROOT,
              "TypeLib\\{2B8F6D13-3D5B-4F68-B1A2-5E9D0C3F4A17}\\0.9", "",
              "Older");
  }
  HRESULT Register() {
    return RegisterTypeLib(library_.get(),
                           reinterpret_cast<const WCHAR*>(kPath),
                           reinterpret_cast<const WCHAR*>(kHelpDirectory));
  }
  static Lines Dump() { return DumpRegistry(HKEY_CLASSES_ROOT, "HKCR"); }

  Ref<ITypeLib> library_;
  std::unique_ptr<TempRegistry> registry_;
  Lines before_;
  Lines full_;
};

TEST_F(TypeLibRegistrationSweepTest, EachRegistryCallFailing) {
  FaultSweep<HRESULT> sweep;
  sweep.prepare = [this] { Prepare(); };
  sweep.operation = [this] { return Register(); };
  // A key that cannot be closed has had its writes already.
  sweep.check = [this](const FaultRun& run, HRESULT result) {
    bool whole = run.failures == 0 || run.category == kFaultRegCloseKey;
    EXPECT_EQ(result, whole ? S_OK : TYPE_E_REGISTRYACCESS);
    EXPECT_EQ(Dump(), whole ? full_ : before_);
  };
  int failing = 0;
  for (FaultCategory category : kSweptRegistryCategories) {
    failing += SweepFaults(category, ERROR_REGISTRY_IO_FAILED, 80, sweep);
  }
  EXPECT_GT(failing, 0);
}

// An allocation of RegisterTypeLib's own fails it with E_OUTOFMEMORY; one
// inside a registry call fails that call, which RegisterTypeLib reports as
// the registry's refusal. Both happen; neither leaves anything behind.
TEST_F(TypeLibRegistrationSweepTest, EachAllocationFailing) {
  int outOfMemory = 0;
  int refused = 0;
  SweepCalls("allocation", 2000, [&](int n, bool persistent) {
    Prepare();
    HRESULT result;
    int failed;
    {
      FailingNew failing(n - 1, persistent ? kPersistentFailures : 1);
      result = Register();
      failed = failing.Failed();
    }
    EXPECT_EQ(Dump(), failed == 0 ? full_ : before_);
    if (failed == 0) {
      EXPECT_EQ(result, S_OK);
      return 0;
    }
    outOfMemory += result == E_OUTOFMEMORY;
    refused += result == TYPE_E_REGISTRYACCESS;
    EXPECT_TRUE(result == E_OUTOFMEMORY || result == TYPE_E_REGISTRYACCESS)
        << result;
    return failed;
  });
  EXPECT_GT(outOfMemory, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace

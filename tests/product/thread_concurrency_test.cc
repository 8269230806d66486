// Several threads use the server at once, as a host of the apartment model
// does: each asks for the class object, makes instances (standalone, through
// IZepProd's type information, and aggregated) that only it uses, locks and
// unlocks the server, and asks whether the library may be unloaded. While a
// thread holds the class object the answer must be S_FALSE; once every
// thread has let go, DllCanUnloadNow answers S_OK (the module lock count is
// 0 again). Run under ThreadSanitizer by ./dev.sh test.

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/counting_outer.h"
#include "tests/support/loaded_server.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 150;
const char kSettingsKey[] = "Software\\Ombrix\\Corvexa For Plotwise\\1.0";

class ThreadConcurrencyTest : public LoadedServerTest {
 protected:
  void SetUp() override {
    LoadedServerTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // Registered, so that IZepProd finds its type library and GetInfo its
    // server path.
    ASSERT_EQ(registerServer_(), S_OK);
  }

  // One thread's work with an instance of its own: every product item that
  // reads something (the registry, the resources) and the settings path.
  void UseProductInfo(IClassFactory* factory) {
    void* out = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IProductInfo3, &out), S_OK);
    auto* info = static_cast<IProductInfo3*>(out);
    char buffer[512];
    DWORD size = sizeof(buffer);
    EXPECT_EQ(info->GetInfo(ItemRegistryKey, buffer, &size), S_OK);
    EXPECT_STREQ(buffer, kSettingsKey);
    size = sizeof(buffer);
    EXPECT_EQ(info->GetInfo(ItemServerPath, buffer, &size), 1);
    EXPECT_STREQ(buffer, ZEPRTL_TEST_LIBRARY);
    size = sizeof(buffer);
    EXPECT_EQ(info->GetInfo(ItemLegalNotice, buffer, &size), S_OK);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(info->Release(), 0u);
  }

  // Type information through IZepProd: the instances of all threads share
  // one cache of it.
  void UseTypeInformation(IClassFactory* factory) {
    void* out = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IZepProd, &out), S_OK);
    auto* zep = static_cast<IZepProd*>(out);
    ITypeInfo* typeInfo = nullptr;
    EXPECT_EQ(zep->GetTypeInfo(0, 0x0409, &typeInfo), S_OK);
    if (typeInfo != nullptr) typeInfo->Release();
    EXPECT_EQ(zep->Release(), 0u);
  }

  void UseAggregated(IClassFactory* factory) {
    CountingOuter outer;
    void* out = nullptr;
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &out), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 0u);
    EXPECT_EQ(outer.count, 1u);
  }

  void Work(const std::atomic<bool>& go) {
    while (!go.load(std::memory_order_acquire)) {
      std::this_thread::yield();
    }
    for (int round = 0; round < kRounds; ++round) {
      void* out = nullptr;
      ASSERT_EQ(getClassObject_(CLSID_ZepProd, IID_IClassFactory, &out), S_OK);
      auto* factory = static_cast<IClassFactory*>(out);
      EXPECT_EQ(canUnloadNow_(),
                S_FALSE);  // this thread holds the class object
      EXPECT_EQ(factory->LockServer(TRUE), S_OK);
      UseProductInfo(factory);
      UseTypeInformation(factory);
      UseAggregated(factory);
      EXPECT_EQ(factory->LockServer(FALSE), S_OK);
      EXPECT_EQ(canUnloadNow_(), S_FALSE);
      factory->Release();
    }
  }
};

TEST_F(ThreadConcurrencyTest, ThreadsShareTheClassObjectAndLeaveNoLock) {
  ASSERT_EQ(canUnloadNow_(), S_OK);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([this, &go] { Work(go); });
  }
  go.store(true, std::memory_order_release);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

}  // namespace

// Two threads creating and releasing objects at once, one of them unloading
// unused servers meanwhile: the loaded-server table stays consistent, and once
// both are done the server is unloaded; a server stays loaded while a call of
// another thread is inside it. Run under ThreadSanitizer too.

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/platform/com/activation_fixture.h"
#include "tests/platform/com/call_gate.h"
#include "tests/support/registry_dump.h"

namespace {

// Holds each of `count` threads at Wait() until all have arrived.
class Rendezvous {
 public:
  explicit Rendezvous(int count) : count_(count) {}
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const int round = round_;
    if (++arrived_ == count_) {
      arrived_ = 0;
      ++round_;
      all_.notify_all();
      return;
    }
    all_.wait(lock, [&] { return round_ != round; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  const int count_;
  int arrived_ = 0;
  int round_ = 0;
};

// One activation of ZepProd, one item read, the instance kept for the caller.
IProductInfo3* CreateAndRead() {
  void* out = nullptr;
  if (CoCreateInstance(CLSID_ZepProd, nullptr, CLSCTX_INPROC_SERVER,
                       IID_IProductInfo3, &out) != S_OK) {
    return nullptr;
  }
  auto* info = static_cast<IProductInfo3*>(out);
  DWORD kind = 0;
  DWORD size = sizeof(kind);
  EXPECT_EQ(info->GetInfo(ItemProductKind, &kind, &size), S_OK);
  EXPECT_EQ(kind, 6u);
  return info;
}

constexpr int kRounds = 20;

// Each round: both threads create an instance at once while the second keeps
// freeing unused servers (each create may load the file again, or find it);
// with both instances alive the file must stay; both release, and the first
// thread alone frees and sees the file gone. Releases never race an unload:
// code of a server still runs in the instant after its last Release.
TEST_F(ActivationTest, TwoThreadsShareTheLoadedServerTable) {
  Rendezvous rendezvous(2);
  int failures[2] = {0, 0};
  auto run = [&](int self) {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    for (int round = 0; round < kRounds; ++round) {
      rendezvous.Wait();
      if (self == 1) {
        for (int i = 0; i < 5; ++i) CoFreeUnusedLibraries();
      }
      IProductInfo3* info = CreateAndRead();
      if (info == nullptr) ++failures[self];
      rendezvous.Wait();
      if (self == 1) CoFreeUnusedLibraries();
      rendezvous.Wait();
      if (info != nullptr) info->Release();
      rendezvous.Wait();
      if (self == 0) {
        CoFreeUnusedLibraries();
        if (IsLoaded(ZEPRTL_TEST_LIBRARY)) ++failures[self];
      }
    }
    CoUninitialize();
  };
  std::thread first(run, 0);
  std::thread second(run, 1);
  first.join();
  second.join();
  EXPECT_EQ(failures[0], 0);
  EXPECT_EQ(failures[1], 0);
}

// Between the two rendezvous where both instances are alive, the file stays;
// checked apart, so that the round above stays free of timing.
TEST_F(ActivationTest, AnotherThreadsInstanceKeepsTheServerLoaded) {
  IProductInfo3* info = CreateAndRead();
  ASSERT_NE(info, nullptr);
  std::thread other([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoFreeUnusedLibraries();
    CoUninitialize();
  });
  other.join();
  EXPECT_TRUE(IsLoaded(ZEPRTL_TEST_LIBRARY));
  info->Release();
}

// A class served by the held-call server.
constexpr CLSID kHeldClass = {0x5A0C3E71,
                              0x9B2D,
                              0x4E86,
                              {0xA1, 0x3F, 0x60, 0xD2, 0x8B, 0x47, 0xC5, 0x19}};
const char kHeldServerKey[] =
    "CLSID\\{5A0C3E71-9B2D-4E86-A13F-60D28B47C519}\\InprocServer32";

// One thread is inside a server's DllGetClassObject while another frees
// unused servers: the server stays loaded, though it says it may go, and the
// caller gets the server's own answer; once the call is over, it goes.
TEST_F(ActivationTest, AServerInsideDllGetClassObjectStaysLoaded) {
  SetString(HKEY_CLASSES_ROOT, kHeldServerKey, "", ZEPRTL_HELD_CALL_SERVER);
  CallGateReset();
  HRESULT answer = S_OK;
  void* out = &out;
  std::thread caller([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    answer = CoGetClassObject(kHeldClass, CLSCTX_INPROC_SERVER, nullptr,
                              IID_IClassFactory, &out);
    CoUninitialize();
  });
  CallGateAwaitArrival();
  CoFreeUnusedLibraries();
  const bool stayed = IsLoaded(ZEPRTL_HELD_CALL_SERVER);
  CallGateOpen();
  caller.join();
  EXPECT_TRUE(stayed);
  EXPECT_EQ(answer, kHeldCallAnswer);
  EXPECT_EQ(out, nullptr);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded(ZEPRTL_HELD_CALL_SERVER));
}

}  // namespace

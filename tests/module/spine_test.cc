// The server spine with a class of the tests' own: module start and stop, the
// class table lookup, the class object and its module locks, and the
// object-making protocol.

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "module/module_heap.h"
#include "module/server_module.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "runtime/class_factory.h"
#include "runtime/interface_table.h"

using zeprtl::kernel::FaultArm;
using zeprtl::kernel::FaultReset;
using zeprtl::kernel::HeapLiveBlocks;
using zeprtl::kernel::kFaultHeap;

namespace {

const CLSID kWidgetClsid = {0x11111111,
                            0x2222,
                            0x3333,
                            {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// This differs from kWidgetClsid only in its first field, so no row of the table matches it.
const CLSID kUnknownClsid = {0x99999999,
                             0x2222,
                             0x3333,
                             {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const IID IID_IWidget = {0xAAAAAAAA,
                         0x2222,
                         0x3333,
                         {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x66}};

struct IWidget : public IUnknown {
  virtual LONG STDMETHODCALLTYPE Value() = 0;
};

// A minimal instance: one interface, its own count, one module lock for life.
class Widget final : public IWidget {
 public:
  // Each Widget holds one module lock from construction to destruction, so Locks() counts the live
  // widgets together with the factory's lock.
  Widget() { InterlockedIncrement(&serverModule.moduleLockCount); }
  ~Widget() { InterlockedDecrement(&serverModule.moduleLockCount); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // A single row maps IID_IWidget to displacement 0; the end row stops the search.
    static const InterfaceEntry kTable[] = {{&IID_IWidget, 0, kSimpleRow},
                                            {nullptr, 0, kEndRow}};
    return FindInterface(this, kTable, iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refCount_; }
  // The count is kept in a local before the object is destroyed. Destruction runs in place and the
  // block goes back through ModuleFree, because MakeWidget built it with placement new in
  // ModuleAlloc memory.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG count = --refCount_;
    if (count == 0) {
      this->~Widget();
      ModuleFree(this);
    }
    return count;
  }
  LONG STDMETHODCALLTYPE Value() override { return 42; }

 private:
  ULONG refCount_ = 0;
};

// Any outer object is refused before anything is allocated. The QueryInterface call adds the first
// reference. If it fails, the count is still 0 and the widget is destroyed by hand, which gives
// its lock back (checked at 1006).
HRESULT MakeWidget(IUnknown* outer, REFIID iid, void** out) {
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  void* memory = ModuleAlloc(sizeof(Widget));
  if (memory == nullptr) return E_OUTOFMEMORY;
  Widget* widget = new (memory) Widget;
  HRESULT result = widget->QueryInterface(iid, out);
  if (result != S_OK) {
    widget->~Widget();
    ModuleFree(widget);
  }
  return result;
}

// The counter is atomic because several threads make lookups at once in the race tests.
std::atomic<int> classObjectsMade{0};

// The counter is bumped before the yield, so a second maker would show up as a count of 2 even
// when the yield lets it run.
HRESULT CountingMakeClassObject(MakeInstanceFunction makeInstance, REFIID iid,
                                void** out) {
  ++classObjectsMade;
  // Widen the window in which a second thread could make one too.
  std::this_thread::yield();
  return MakeClassObject(makeInstance, iid, out);
}

HRESULT NotRegistrable(BOOL) { return E_NOTIMPL; }
const char* NoDescription() { return nullptr; }

// One row for the widget, then the end row with a null clsid.
ClassTable testClassTable = {
    {&kWidgetClsid,
     NotRegistrable,
     CountingMakeClassObject,
     MakeWidget,
     {nullptr},
     NoDescription},
    {nullptr, nullptr, nullptr, nullptr, {nullptr}, nullptr},
};

class SpineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    classObjectsMade = 0;
    // StartModule refuses a record of the wrong size (see the next test), so the size is set on
    // every start.
    serverModule.recordSize = kModuleRecordSize;
    ASSERT_EQ(StartModule(&serverModule, testClassTable, nullptr), S_OK);
  }
  void TearDown() override {
    FaultReset();
    EXPECT_EQ(StopModule(&serverModule), S_OK);
    // Stopping must clear the cached class object.
    EXPECT_EQ(testClassTable[0].classObject.load(), nullptr);
  }
  LONG Locks() const { return ReadModuleLockCount(&serverModule); }
  IClassFactory* GetFactory() {
    void* out = nullptr;
    EXPECT_EQ(
        LookupClassObject(&serverModule, kWidgetClsid, IID_IClassFactory, &out),
        S_OK);
    return static_cast<IClassFactory*>(out);
  }
};

TEST_F(SpineTest, StartModuleChecksTheRecordAndChangesNothingOnRefusal) {
  ServerModule record;
  // Every byte is filled with 0x5A and the size is wrong. The byte-wise compare then shows that a
  // refused start writes nothing into the record.
  std::memset(static_cast<void*>(&record), 0x5A, sizeof(record));
  record.recordSize = 99;
  ServerModule copy;
  std::memcpy(static_cast<void*>(&copy), &record, sizeof(record));
  EXPECT_EQ(StartModule(&record, testClassTable, nullptr), E_INVALIDARG);
  EXPECT_EQ(std::memcmp(&copy, &record, sizeof(record)), 0);
  EXPECT_EQ(StartModule(nullptr, testClassTable, nullptr), E_INVALIDARG);
  EXPECT_EQ(StopModule(nullptr), E_INVALIDARG);
  void* out = nullptr;
  EXPECT_EQ(LookupClassObject(nullptr, kWidgetClsid, IID_IUnknown, &out),
            E_INVALIDARG);
}

// An unknown clsid still clears the target. A null target is refused before the maker runs, so
// nothing is counted or locked.
TEST_F(SpineTest, LookupOfAnUnknownClassClearsTheTarget) {
  void* out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(
      LookupClassObject(&serverModule, kUnknownClsid, IID_IClassFactory, &out),
      CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(LookupClassObject(&serverModule, kWidgetClsid, IID_IClassFactory,
                              nullptr),
            E_POINTER);
  EXPECT_EQ(classObjectsMade, 0);  // a null out makes nothing
  EXPECT_EQ(Locks(), 0);
}

// A lookup for an interface the class object lacks still makes and caches the object. The
// reference count then runs: 1 (table), 2 and 3 (two lookups), 4 (the IUnknown query). Three
// releases give 3, 2 and 1. The lock is held while the count is above 1 and is dropped on the step
// from 2 to 1.
TEST_F(SpineTest, ClassObjectIsMadeOnceAndAnswersOnlyItsInterfaces) {
  void* out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(LookupClassObject(&serverModule, kWidgetClsid, IID_IDispatch, &out),
            E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(classObjectsMade, 1);  // made anyway, and cached
  EXPECT_EQ(Locks(), 0);           // the table's reference locks nothing

  IClassFactory* factory = GetFactory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(classObjectsMade, 1);
  EXPECT_EQ(Locks(), 1);
  IClassFactory* again = GetFactory();
  EXPECT_EQ(again, factory);
  void* unknown = nullptr;
  EXPECT_EQ(factory->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(unknown, factory);
  EXPECT_EQ(factory->QueryInterface(IID_IWidget, &unknown), E_NOINTERFACE);
  EXPECT_EQ(unknown, nullptr);
  EXPECT_EQ(factory->Release(), 3u);
  EXPECT_EQ(factory->Release(), 2u);
  EXPECT_EQ(Locks(), 1);
  EXPECT_EQ(factory->Release(), 1u);  // only the table's reference is left
  EXPECT_EQ(Locks(), 0);
}

// All eight threads wait at the ready barrier so that their lookups overlap. They share the one
// object, and eight references above the table's still take only a single lock.
TEST_F(SpineTest, ClassObjectIsMadeExactlyOnceWhenManyThreadsAsk) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  void* results[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      EXPECT_EQ(LookupClassObject(&serverModule, kWidgetClsid,
                                  IID_IClassFactory, &results[t]),
                S_OK);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(classObjectsMade, 1);
  for (void* result : results) EXPECT_EQ(result, results[0]);
  EXPECT_EQ(Locks(), 1);
  for (void* result : results) static_cast<IUnknown*>(result)->Release();
  EXPECT_EQ(Locks(), 0);
}

// Each thread crosses between counts 1 and 2 twenty thousand times. Any lost or doubled transition
// would leave the lock count off 0. A final AddRef to 2 shows the lock is still taken normally.
TEST_F(SpineTest, RacingTransitionsAcrossOneAndTwoMoveOneLock) {
  IClassFactory* factory = GetFactory();
  factory->Release();  // the table's reference alone: count 1, no lock
  ASSERT_EQ(Locks(), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([factory] {
      for (int i = 0; i < 20000; ++i) {
        factory->AddRef();
        factory->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Locks(), 0);
  EXPECT_EQ(factory->AddRef(), 2u);
  EXPECT_EQ(Locks(), 1);
  EXPECT_EQ(factory->Release(), 1u);
}

// LockServer moves the count directly with no floor. Trace: 1 after the lookup, TRUE gives 2 then
// 3, FALSE gives 2, the release gives 1, FALSE gives 0 then -1, TRUE gives 0.
TEST_F(SpineTest, LockServerMovesTheLockCountBelowZeroToo) {
  IClassFactory* factory = GetFactory();
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(Locks(), 1);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(Locks(), 0);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(Locks(), -1);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(Locks(), 0);
}

// A null target gives E_POINTER before anything else. An outer object gives CLASS_E_NOAGGREGATION
// and a cleared target.
TEST_F(SpineTest, CreateInstanceFollowsTheMakingProtocol) {
  IClassFactory* factory = GetFactory();
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IWidget, nullptr), E_POINTER);

  void* out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory),
                                    IID_IWidget, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);

  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &out),
            E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Locks(), 1);  // the instance was destroyed: its lock is back

  // Locks() is 2 while the widget lives, one from the factory and one from the widget. Releasing
  // the widget to 0 drops it back to 1.
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IWidget, &out), S_OK);
  IWidget* widget = static_cast<IWidget*>(out);
  EXPECT_EQ(widget->Value(), 42);
  EXPECT_EQ(Locks(), 2);
  EXPECT_EQ(widget->Release(), 0u);
  EXPECT_EQ(Locks(), 1);
  factory->Release();
}

// A failed heap creation leaves neither heap nor class object behind, so the next lookup builds
// both from the start.
TEST_F(SpineTest, AllocationFailureGivesOutOfMemoryAndALaterRequestSucceeds) {
  // The heap cannot even be made.
  FaultArm(kFaultHeap, 0, 1, ERROR_NOT_ENOUGH_MEMORY);
  void* out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(
      LookupClassObject(&serverModule, kWidgetClsid, IID_IClassFactory, &out),
      E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(testClassTable[0].classObject.load(), nullptr);
  EXPECT_EQ(serverModule.heapHandle.load(), nullptr);

  IClassFactory* factory = GetFactory();
  ASSERT_NE(factory, nullptr);
  // The heap exists now; the instance's block cannot be had.
  FaultArm(kFaultHeap, 0, 1, ERROR_NOT_ENOUGH_MEMORY);
  out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IWidget, &out), E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Locks(), 1);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IWidget, &out), S_OK);
  static_cast<IUnknown*>(out)->Release();
  factory->Release();
}

// Eight first allocations race, and every block must land in the one heap that was created.
TEST_F(SpineTest, OneHeapWhenFirstAllocationsRace) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  void* blocks[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      blocks[t] = ModuleAlloc(64);
    });
  }
  for (std::thread& thread : threads) thread.join();
  HANDLE heap = serverModule.heapHandle.load();
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(HeapLiveBlocks(heap), kThreads);  // every block in the one heap
  for (void* block : blocks) ModuleFree(block);
  EXPECT_EQ(HeapLiveBlocks(heap), 0);
}

// After the stop, HeapLiveBlocks reports -1 for the destroyed heap. The module is started again at
// the end because TearDown stops it once more and expects S_OK.
TEST_F(SpineTest, StopModuleReleasesTheClassObjectsAndTheHeap) {
  IClassFactory* factory = GetFactory();
  factory->Release();
  HANDLE heap = serverModule.heapHandle.load();
  EXPECT_EQ(HeapLiveBlocks(heap), 1);  // the class object
  ASSERT_EQ(StopModule(&serverModule), S_OK);
  EXPECT_EQ(testClassTable[0].classObject.load(), nullptr);
  EXPECT_EQ(HeapLiveBlocks(heap), -1);  // destroyed
  serverModule.recordSize = kModuleRecordSize;
  ASSERT_EQ(StartModule(&serverModule, testClassTable, nullptr), S_OK);
}

}  // namespace

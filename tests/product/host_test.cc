// ZepProd as a host meets it: the real server library loaded with dlopen,
// DllGetClassObject, CreateInstance, each interface and every method.

#include <csignal>
#include <cstring>
#include <string>

#include "product/object_wrappers.h"
#include "tests/support/loaded_server.h"
#include "tests/support/registry_dump.h"

using zeprtl::kernel::FaultArm;
using zeprtl::kernel::FaultReset;
using zeprtl::kernel::kFaultHeap;

namespace {

// The settings key that GetRegistryKey hands out; its length sets the capacities tried below.
const char kSettingsKey[] = "Software\\Ombrix\\Corvexa For Plotwise\\1.0";
// The key whose default value GetServerPath reads; tests write that value with SetString to choose
// what the path reads back.
const char kServerKey[] =
    "CLSID\\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}\\InprocServer32";

using HostTest = LoadedServerTest;

TEST_F(HostTest, GetRegistryKey) {
  IProductInfo* info = Create<IProductInfo>(IID_IProductInfo);
  ASSERT_NE(info, nullptr);
  const DWORD length = static_cast<DWORD>(std::strlen(kSettingsKey));
  char buffer[64];
  DWORD size = length;  // one short: the terminator does not fit
  // A capacity without room for the terminator fails with E_INVALIDARG and leaves size as passed.
  EXPECT_EQ(info->GetRegistryKey(buffer, &size), E_INVALIDARG);
  EXPECT_EQ(size, length);
  // The same short capacity with a null buffer is still E_INVALIDARG, so the capacity is checked
  // before the buffer.
  EXPECT_EQ(info->GetRegistryKey(nullptr, &size), E_INVALIDARG);
  EXPECT_EQ(info->GetRegistryKey(buffer, nullptr), E_POINTER);
  size = length + 1;
  // With room enough, a null buffer gives E_POINTER instead, and size is again left as passed.
  EXPECT_EQ(info->GetRegistryKey(nullptr, &size), E_POINTER);
  EXPECT_EQ(size, length + 1);
  ASSERT_EQ(info->GetRegistryKey(buffer, &size), S_OK);
  EXPECT_STREQ(buffer, kSettingsKey);
  // On success size becomes the length without the terminator, unlike GetServerPath, whose size
  // counts it.
  EXPECT_EQ(size, length);
  EXPECT_EQ(info->Release(), 0u);
}

TEST_F(HostTest, VersionsRecordAndKind) {
  IProductInfo2* info = Create<IProductInfo2>(IID_IProductInfo2);
  ASSERT_NE(info, nullptr);
  DWORD value = 0;
  // GetVersion accepts a null pointer and still answers S_OK, while GetVersionLimit and
  // GetProductKind refuse null with E_POINTER.
  EXPECT_EQ(info->GetVersion(nullptr), S_OK);
  EXPECT_EQ(info->GetVersion(&value), S_OK);
  EXPECT_EQ(value, 0x00010000u);
  EXPECT_EQ(info->GetVersionLimit(nullptr), E_POINTER);
  EXPECT_EQ(info->GetVersionLimit(&value), S_OK);
  EXPECT_EQ(value, 0xFFFF0000u);
  EXPECT_EQ(info->GetProductKind(nullptr), E_POINTER);
  EXPECT_EQ(info->GetProductKind(&value), S_OK);
  EXPECT_EQ(value, 6u);

  ProductRecord record;
  DWORD size = sizeof(record) - 1;
  // Any capacity below the record's size fails with E_INVALIDARG.
  EXPECT_EQ(info->GetProductRecord(&record, &size), E_INVALIDARG);
  EXPECT_EQ(info->GetProductRecord(nullptr, &size), E_POINTER);
  EXPECT_EQ(info->GetProductRecord(&record, nullptr), E_POINTER);
  size = sizeof(record) + 10;
  // A larger capacity is accepted as it stands; the record gives its own size in recordSize.
  ASSERT_EQ(info->GetProductRecord(&record, &size), S_OK);
  EXPECT_EQ(size, sizeof(record) + 10);  // read, never written
  EXPECT_EQ(record.recordSize, sizeof(ProductRecord));
  EXPECT_EQ(record.version, 0x00010000u);
  EXPECT_EQ(record.versionLimit, 0xFFFF0000u);
  EXPECT_EQ(record.productKind, 6u);
  EXPECT_TRUE(IsEqualGUID(record.productClass, CLSID_ZepProd));
  info->Release();
}

TEST_F(HostTest, GetServerPathReadsTheRegistryEveryTime) {
  IProductInfo* info = Create<IProductInfo>(IID_IProductInfo);
  ASSERT_NE(info, nullptr);
  char buffer[300];
  DWORD size = sizeof(buffer);
  EXPECT_EQ(info->GetServerPath(buffer, &size), 0);  // not registered
  const std::string path = "/opt/ombrix/lib/libzeprtl.so";
  SetString(HKEY_CLASSES_ROOT, kServerKey, "", path);
  size = sizeof(buffer);
  // The same instance sees a value written after it was made, so the path is not kept from an
  // earlier read.
  ASSERT_EQ(info->GetServerPath(buffer, &size), 1);
  EXPECT_EQ(std::string(buffer), path);
  EXPECT_EQ(size, path.size() + 1);  // bytes stored, terminator included
  size = 4;                          // too small
  // Four bytes hold neither the path nor its terminator, so the call fails with 0.
  EXPECT_EQ(info->GetServerPath(buffer, &size), 0);
  info->Release();
}

TEST_F(HostTest, GetInfoAnswersEveryItemAsTheMethodsDo) {
  IProductInfo3* info3 = Create<IProductInfo3>(IID_IProductInfo3);
  ASSERT_NE(info3, nullptr);
  SetString(HKEY_CLASSES_ROOT, kServerKey, "", "/srv/libzeprtl.so");
  char buffer[600];
  DWORD size = sizeof(buffer);
  EXPECT_EQ(info3->GetInfo(ItemRegistryKey, buffer, &size), S_OK);
  EXPECT_STREQ(buffer, kSettingsKey);
  // The registry-key item sizes like GetRegistryKey, without the terminator; the server-path item
  // sizes like GetServerPath, with it: 17 characters plus one give 18.
  EXPECT_EQ(size, std::strlen(kSettingsKey));
  size = sizeof(buffer);
  EXPECT_EQ(info3->GetInfo(ItemServerPath, buffer, &size), 1);
  EXPECT_STREQ(buffer, "/srv/libzeprtl.so");
  EXPECT_EQ(size, 18u);

  struct ValueCase {
    LONG item;
    DWORD expected;
  };
  for (ValueCase c : {ValueCase{ItemVersion, 0x00010000u},
                      ValueCase{ItemVersionLimit, 0xFFFF0000u},
                      ValueCase{ItemProductKind, 6u}}) {
    SCOPED_TRACE(c.item);
    DWORD value = 0;
    size = 0;  // hosts may pass 0: the value is written all the same
    EXPECT_EQ(info3->GetInfo(c.item, &value, &size), S_OK);
    EXPECT_EQ(value, c.expected);
    // On success each value item sets size to 4, whatever it held before.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(info3->GetInfo(c.item, &value, nullptr), E_POINTER);
  }
  size = 99;
  // With a null buffer, ItemVersion succeeds as GetVersion does with null and still sets size to
  // 4.
  EXPECT_EQ(info3->GetInfo(ItemVersion, nullptr, &size), S_OK);
  EXPECT_EQ(size, 4u);
  size = 99;
  // ItemVersionLimit leaves size at 4 even though it refuses the null buffer, while
  // ItemProductKind refuses before touching size, which stays 99.
  EXPECT_EQ(info3->GetInfo(ItemVersionLimit, nullptr, &size), E_POINTER);
  EXPECT_EQ(size, 4u);
  size = 99;
  EXPECT_EQ(info3->GetInfo(ItemProductKind, nullptr, &size), E_POINTER);
  EXPECT_EQ(size, 99u);

  ProductRecord record;
  size = sizeof(record);
  EXPECT_EQ(info3->GetInfo(ItemProductRecord, &record, &size), S_OK);
  EXPECT_EQ(record.productKind, 6u);
  // The record item, like GetProductRecord, leaves size as passed.
  EXPECT_EQ(size, sizeof(record));

  // Items on both sides of the known ones fail with E_INVALIDARG and leave size untouched.
  for (LONG item : {-1, 7, 1000}) {
    size = 77;
    EXPECT_EQ(info3->GetInfo(item, buffer, &size), E_INVALIDARG);
    EXPECT_EQ(size, 77u);
  }
  info3->Release();
}

// The failures of items 0, 1 and 4 are those of the methods they call, with
// the size as those methods leave it: GetInfo adds no check and no mapping.
TEST_F(HostTest, GetInfoPassesFailuresAndSizesThroughUnchanged) {
  IProductInfo3* info3 = Create<IProductInfo3>(IID_IProductInfo3);
  ASSERT_NE(info3, nullptr);
  void* out = nullptr;
  // IProductInfo from the same instance gives the direct methods whose results GetInfo must match.
  ASSERT_EQ(info3->QueryInterface(IID_IProductInfo, &out), S_OK);
  auto* info = static_cast<IProductInfo*>(out);
  const std::string path = "/srv/libzeprtl.so";
  SetString(HKEY_CLASSES_ROOT, kServerKey, "", path);
  const DWORD keyLength = static_cast<DWORD>(std::strlen(kSettingsKey));
  const DWORD pathBytes = static_cast<DWORD>(path.size() + 1);
  const DWORD recordBytes = sizeof(ProductRecord);

  struct PassCase {
    const char* name;
    LONG item;
    DWORD capacity;
    bool nullBuffer;
    bool nullSize;
    HRESULT expected;
  };
  // Each row runs twice, once through the method and once through GetInfo, with the same capacity
  // and the same null choices; the server-path rows expect GetServerPath's 1 or 0 rather than an
  // HRESULT.
  const PassCase cases[] = {
      {"key, no room", ItemRegistryKey, 0, false, false, E_INVALIDARG},
      {"key, one short", ItemRegistryKey, keyLength, false, false,
       E_INVALIDARG},
      {"key, null buffer", ItemRegistryKey, keyLength + 1, true, false,
       E_POINTER},
      {"key, null buffer, one short", ItemRegistryKey, keyLength, true, false,
       E_INVALIDARG},
      {"key, null size", ItemRegistryKey, 0, false, true, E_POINTER},
      {"key, exact", ItemRegistryKey, keyLength + 1, false, false, S_OK},
      {"path, no room", ItemServerPath, 0, false, false, 0},
      {"path, one short", ItemServerPath, pathBytes - 1, false, false, 0},
      {"path, null size", ItemServerPath, 0, false, true, 0},
      {"path, null buffer", ItemServerPath, 0, true, false, 1},
      {"path, exact", ItemServerPath, pathBytes, false, false, 1},
      {"record, one short", ItemProductRecord, recordBytes - 1, false, false,
       E_INVALIDARG},
      {"record, null buffer", ItemProductRecord, recordBytes, true, false,
       E_POINTER},
      {"record, null size", ItemProductRecord, 0, false, true, E_POINTER},
      {"record, exact", ItemProductRecord, recordBytes, false, false, S_OK},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both buffers start filled with '#', so comparing them whole also checks that the bytes past
    // what was written match.
    std::string methodBuffer(64, '#');
    std::string infoBuffer(64, '#');
    DWORD methodSize = c.capacity;
    DWORD infoSize = c.capacity;
    char* methodTarget = c.nullBuffer ? nullptr : &methodBuffer[0];
    char* infoTarget = c.nullBuffer ? nullptr : &infoBuffer[0];
    DWORD* methodSizePointer = c.nullSize ? nullptr : &methodSize;
    DWORD* infoSizePointer = c.nullSize ? nullptr : &infoSize;
    // E_UNEXPECTED remains only if no case of the switch matched, which the first check would then
    // report.
    HRESULT method = E_UNEXPECTED;
    switch (c.item) {
      case ItemRegistryKey:
        method = info->GetRegistryKey(methodTarget, methodSizePointer);
        break;
      case ItemServerPath:
        method = info->GetServerPath(methodTarget, methodSizePointer);
        break;
      case ItemProductRecord:
        method = info->GetProductRecord(methodTarget, methodSizePointer);
        break;
    }
    EXPECT_EQ(method, c.expected);
    EXPECT_EQ(info3->GetInfo(c.item, infoTarget, infoSizePointer), c.expected);
    // Size and buffer are compared with the method's, not with fixed values: GetInfo must leave
    // exactly what the method leaves, on success and on failure alike.
    EXPECT_EQ(infoSize, methodSize);
    EXPECT_EQ(infoBuffer, methodBuffer);
  }
  info->Release();
  info3->Release();
}

TEST_F(HostTest, LegalNoticeIsCutAtTheCapacity) {
  IProductInfo3* info3 = Create<IProductInfo3>(IID_IProductInfo3);
  ASSERT_NE(info3, nullptr);
  char notice[1024];
  DWORD size = sizeof(notice);
  ASSERT_EQ(info3->GetInfo(ItemLegalNotice, notice, &size), S_OK);
  const std::string full = notice;
  // On success size is the length without the terminator.
  ASSERT_EQ(size, full.size());
  EXPECT_EQ(full.size(), 418u);
  EXPECT_NE(full.find("Ombrix"), std::string::npos);
  const DWORD length = static_cast<DWORD>(full.size());

  struct CutCase {
    DWORD capacity;
    HRESULT expected;
    DWORD delivered;
  };
  // The capacity counts the terminator: 10 delivers 9 characters, the length delivers one less
  // than the full notice, and the length plus one delivers all of it. Capacities 0 and 1 leave no
  // room for a single character and fail with E_FAIL.
  for (CutCase c :
       {CutCase{0, E_FAIL, 0}, CutCase{1, E_FAIL, 0}, CutCase{10, S_OK, 9},
        CutCase{length, S_OK, length - 1}, CutCase{length + 1, S_OK, length}}) {
    SCOPED_TRACE(c.capacity);
    std::string buffer(length + 8, '#');
    size = c.capacity;
    EXPECT_EQ(info3->GetInfo(ItemLegalNotice, &buffer[0], &size), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(size, c.delivered);
      EXPECT_EQ(std::string(buffer.c_str()), full.substr(0, c.delivered));
    } else {
      EXPECT_EQ(size, c.capacity);  // the size keeps the capacity
      // At capacity 1 the one byte holds an empty string; at capacity 0 nothing at all is written.
      if (c.capacity >= 1) {
        EXPECT_EQ(buffer[0], '\0');
      }
    }
    // Nothing is written at or past the capacity.
    EXPECT_EQ(buffer.substr(c.capacity),
              std::string(buffer.size() - c.capacity, '#'));
  }
  // A null buffer or a null size pointer is refused with E_POINTER.
  EXPECT_EQ(info3->GetInfo(ItemLegalNotice, nullptr, &size), E_POINTER);
  EXPECT_EQ(info3->GetInfo(ItemLegalNotice, notice, nullptr), E_POINTER);
  info3->Release();
}

TEST_F(HostTest, InterfacesShareOneIdentity) {
  IUnknown* unknown = Create<IUnknown>(IID_IUnknown);
  ASSERT_NE(unknown, nullptr);
  void* info = nullptr;
  void* info2 = nullptr;
  void* info3 = nullptr;
  void* zep = nullptr;
  void* dispatch = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IProductInfo, &info), S_OK);
  ASSERT_EQ(unknown->QueryInterface(IID_IProductInfo2, &info2), S_OK);
  ASSERT_EQ(unknown->QueryInterface(IID_IProductInfo3, &info3), S_OK);
  ASSERT_EQ(unknown->QueryInterface(IID_IZepProd, &zep), S_OK);
  ASSERT_EQ(unknown->QueryInterface(IID_IDispatch, &dispatch), S_OK);
  EXPECT_EQ(unknown, info);  // the identity is IProductInfo, not IZepProd
  // IDispatch is answered with the IZepProd pointer, so it adds no interface slot of its own.
  EXPECT_EQ(dispatch, zep);
  // The interfaces lie one pointer apart, IZepProd first.
  const char* base = static_cast<const char*>(zep);
  EXPECT_EQ(static_cast<const char*>(info) - base,
            1 * static_cast<long>(sizeof(void*)));
  EXPECT_EQ(static_cast<const char*>(info2) - base,
            2 * static_cast<long>(sizeof(void*)));
  EXPECT_EQ(static_cast<const char*>(info3) - base,
            3 * static_cast<long>(sizeof(void*)));
  // Any interface answers the same IID with the same pointer.
  for (void* through : {info2, info3, zep}) {
    void* again = nullptr;
    ASSERT_EQ(static_cast<IUnknown*>(through)->QueryInterface(IID_IProductInfo,
                                                              &again),
              S_OK);
    EXPECT_EQ(again, info);
    static_cast<IUnknown*>(again)->Release();
  }
  void* none = &none;
  EXPECT_EQ(unknown->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // A null out pointer is refused with E_POINTER even for an IID the object has.
  EXPECT_EQ(unknown->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // One instance counted 6 references: one each above and the creation's.
  EXPECT_EQ(static_cast<IUnknown*>(info)->AddRef(), 7u);
  // info is released twice, once for the AddRef just above; these six releases leave only the
  // creation's reference, which keeps the module held until it goes too.
  for (void* p : {info, info, info2, info3, zep, dispatch}) {
    static_cast<IUnknown*>(p)->Release();
  }
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  EXPECT_EQ(unknown->Release(), 0u);
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(HostTest, ClassObjectAndInstancesHoldTheModule) {
  EXPECT_EQ(canUnloadNow_(), S_OK);
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  // Holding the class object alone is enough to keep the module loaded.
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  void* out = &out;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out),
            E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &out), S_OK);
  factory->Release();
  EXPECT_EQ(canUnloadNow_(), S_FALSE);  // the instance holds a lock
  EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 0u);
  EXPECT_EQ(canUnloadNow_(), S_OK);
  void* cls = &cls;
  // The class object is not asked for IDispatch here: DllGetClassObject refuses it and clears the
  // out pointer.
  EXPECT_EQ(getClassObject_(CLSID_ZepProd, IID_IDispatch, &cls), E_NOINTERFACE);
  EXPECT_EQ(cls, nullptr);
}

// DllCanUnloadNow answers S_OK at a lock count of exactly 0; LockServer can
// take the count below 0, and that is no reason to unload either.
TEST_F(HostTest, DllCanUnloadNowAnswersSOkOnlyAtZeroLocks) {
  // Moves the lock count by `delta` through LockServer; the class object
  // taken for it is given back.
  auto moveLocks = [this](LONG delta) {
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    // A positive delta takes that many locks; a negative one releases that many never taken,
    // pushing the count below zero. Each case undoes itself with the opposite delta.
    for (LONG i = 0; i < delta; ++i) EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    for (LONG i = 0; i > delta; --i)
      EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
  };
  struct LockCase {
    LONG locks;
    HRESULT expected;
  };
  constexpr LockCase kCases[] = {
      {-2, S_FALSE}, {-1, S_FALSE}, {0, S_OK}, {1, S_FALSE}, {2, S_FALSE}};
  for (const LockCase& c : kCases) {
    SCOPED_TRACE(c.locks);
    moveLocks(c.locks);
    EXPECT_EQ(canUnloadNow_(), c.expected);
    moveLocks(-c.locks);
    EXPECT_EQ(canUnloadNow_(), S_OK);
  }
}

TEST_F(HostTest, AllocationFailureLeavesEveryCountWhereItWas) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  // Arms a heap fault so that the instance cannot be allocated and CreateInstance fails with
  // E_OUTOFMEMORY; FaultReset disarms it so the later request can succeed.
  FaultArm(kFaultHeap, 0, 1, ERROR_NOT_ENOUGH_MEMORY);
  void* out = &out;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IProductInfo, &out),
            E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);
  FaultReset();
  factory->Release();
  // S_OK once the factory is released shows the failed creation left no instance or lock count
  // behind.
  EXPECT_EQ(canUnloadNow_(), S_OK);
  // A later request succeeds.
  IUnknown* instance = Create<IUnknown>(IID_IUnknown);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->Release(), 0u);
}

// The pure-call trap of this build's own objects; the DLL's is its compiler's.
#ifndef ZEPRTL_TEST_DLL

// Calls AddRef through an interface of an object whose construction has not
// reached its final class. The call goes through a pointer the compiler cannot
// see through, so it takes whatever slot the object's table holds then.
void (*volatile callDuringConstruction)(IUnknown*) = [](IUnknown* unknown) {
  (void)unknown->AddRef();
};

// A ZepProd object that uses its IProductInfo interface while its base part
// is being built, when the IUnknown slots are still abstract.
class CallsWhileUnderConstruction : public ZepProdInterfaces {
 protected:
  CallsWhileUnderConstruction() {
    // The call runs inside the base part's constructor, so it goes through the table of the base,
    // whose IUnknown slots are abstract, and lands in the pure-call trap.
    callDuringConstruction(static_cast<IProductInfo*>(this));
  }
};

class Constructed final : public CallsWhileUnderConstruction {
 public:
  // These overrides are never reached by the call made during construction, because Constructed's
  // table takes effect only after the base constructor returns.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// The breakpoint, not the C++ runtime's own abort for a pure call.
TEST(PureCallTrapTest, RaisesABreakpoint) {
  // EXPECT_EXIT runs the call in a child process, which must die of SIGTRAP while the test process
  // goes on.
  EXPECT_EXIT((void)PureCallTrap(), ::testing::KilledBySignal(SIGTRAP), "");
}

TEST(PureCallTrapTest, AnAbstractSlotOfAnObjectUnderConstructionLeadsToIt) {
  // Merely building the object makes the constructor's call through the abstract slot, so building
  // it must end in the same SIGTRAP.
  EXPECT_EXIT({ Constructed object; }, ::testing::KilledBySignal(SIGTRAP), "");
}

#endif  // ZEPRTL_TEST_DLL

}  // namespace

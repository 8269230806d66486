// ZepProd created the way hosts create it: CoCreateInstance by class
// identifier and by both program identifiers, the loaded-server table and
// CoFreeUnusedLibraries, initialisation, and each failure of activation.

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "tests/platform/com/activation_fixture.h"
#include "tests/support/registry_dump.h"
#include "tests/support/tool_runner.h"

namespace {

// Registry key whose default value names ZepProd's server file. The failure tests overwrite or
// delete it in the test's own registry.
const char kServerKey[] =
    "CLSID\\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}\\InprocServer32";

// {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}: registered by no one.
constexpr CLSID kUnknownClass = {
    0x0F1E2D3C,
    0x4B5A,
    0x6978,
    {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};

// Reads items 0 to 6 and checks each against what the product answers.
void ExpectEveryItem(IProductInfo3* info) {
  // One buffer serves every text item. size is set to its capacity before each text read because
  // GetInfo also writes size back, as the 418 check below shows.
  char text[1024];
  DWORD size = sizeof(text);
  ASSERT_EQ(info->GetInfo(ItemRegistryKey, text, &size), S_OK);
  EXPECT_STREQ(text, "Software\\Ombrix\\Corvexa For Plotwise\\1.0");
  size = sizeof(text);
  // The server path item answers 1, which is S_FALSE, rather than S_OK, and the assertion holds it
  // to exactly that.
  ASSERT_EQ(info->GetInfo(ItemServerPath, text, &size), 1);
  EXPECT_STREQ(text, ZEPRTL_TEST_LIBRARY);
  DWORD word = 0;
  size = sizeof(word);
  ASSERT_EQ(info->GetInfo(ItemVersion, &word, &size), S_OK);
  EXPECT_EQ(word, 0x00010000u);
  ASSERT_EQ(info->GetInfo(ItemVersionLimit, &word, &size), S_OK);
  EXPECT_EQ(word, 0xFFFF0000u);
  ASSERT_EQ(info->GetInfo(ItemProductKind, &word, &size), S_OK);
  EXPECT_EQ(word, 6u);
  ProductRecord record = {};
  size = sizeof(record);
  ASSERT_EQ(info->GetInfo(ItemProductRecord, &record, &size), S_OK);
  EXPECT_TRUE(IsEqualGUID(record.productClass, CLSID_ZepProd));
  size = sizeof(text);
  ASSERT_EQ(info->GetInfo(ItemLegalNotice, text, &size), S_OK);
  // Only the length the legal notice item reports is checked, not its text.
  EXPECT_EQ(size, 418u);
}

// Each way ends with the last Release returning 0 and CoFreeUnusedLibraries unloading the file, so
// every way must load the server afresh. The by-class way skips the ProgID lookup.
TEST_F(ActivationTest, CreatesByClassAndBothProgramIdentifiersThenUnloads) {
  const struct {
    const char* way;
    const OLECHAR* progId;  // null: by class identifier
  } kWays[] = {
      {"CLSID", nullptr},
      {"ZepProd.ZepProd.1", ZEPRTL_WTEXT("ZepProd.ZepProd.1")},
      {"ZepProd.ZepProd", ZEPRTL_WTEXT("ZepProd.ZepProd")},
  };
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.way);
    CLSID clsid = CLSID_ZepProd;
    if (way.progId != nullptr) {
      // Overwrites clsid with the class the registry maps this ProgID to, replacing the
      // CLSID_ZepProd start value.
      ASSERT_EQ(CLSIDFromProgID(way.progId, &clsid), S_OK);
    }
    void* out = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IProductInfo3, &out),
              S_OK);
    auto* info = static_cast<IProductInfo3*>(out);
    EXPECT_TRUE(IsLoaded(ZEPRTL_TEST_LIBRARY));
    ExpectEveryItem(info);
    // A count of 0 shows this was the only reference, which is what lets the free call below
    // unload the file.
    EXPECT_EQ(info->Release(), 0u);
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(ZEPRTL_TEST_LIBRARY));
  }
}

// CLSCTX_ALL still activates in process. Either a live instance or a held class factory on its own
// stops CoFreeUnusedLibraries from unloading the file; it goes only once both are released.
TEST_F(ActivationTest, ALiveInstanceOrClassObjectKeepsTheServerLoaded) {
  void* out = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ZepProd, nullptr, CLSCTX_ALL,
                             IID_IProductInfo, &out),
            S_OK);
  auto* info = static_cast<IProductInfo*>(out);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(IsLoaded(ZEPRTL_TEST_LIBRARY));
  // No free call follows, so the class object request reuses the file that is already loaded.
  info->Release();

  ASSERT_EQ(CoGetClassObject(CLSID_ZepProd, CLSCTX_INPROC_SERVER, nullptr,
                             IID_IClassFactory, &out),
            S_OK);
  auto* factory = static_cast<IClassFactory*>(out);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(IsLoaded(ZEPRTL_TEST_LIBRARY));
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded(ZEPRTL_TEST_LIBRARY));
}

// A second activation reuses the loaded file: one unload then suffices.
TEST_F(ActivationTest, LoadsEachServerOnce) {
  for (int i = 0; i < 3; ++i) {
    void* out = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ZepProd, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IUnknown, &out),
              S_OK);
    static_cast<IUnknown*>(out)->Release();
  }
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded(ZEPRTL_TEST_LIBRARY));
}

TEST_F(ActivationTest, AggregationGoesThroughTheClassObject) {
  // A stand-in outer object: the server only stores it.
  IUnknown* outer = reinterpret_cast<IUnknown*>(&registry_);
  // out starts at a non-null address, so the check after the call proves that the refusal wrote
  // null into it.
  void* out = &registry_;
  EXPECT_EQ(CoCreateInstance(CLSID_ZepProd, outer, CLSCTX_INPROC_SERVER,
                             IID_IProductInfo, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
}

// ---------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------

TEST(InitializationTest, CountsPerThreadAndKeepsTheFirstModel) {
  // A registry of its own, without the server. This test runs outside the fixture, so its thread
  // starts uninitialised.
  TempRegistry registry;
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // Asking again for the same model, even with an extra flag, is counted and answers S_FALSE. Any
  // apartment-threaded request then gets RPC_E_CHANGED_MODE, CoInitialize included, since it asks
  // for that model.
  EXPECT_EQ(
      CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE),
      S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED),
            RPC_E_CHANGED_MODE);
  EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
  int reserved = 0;
  // A non-null reserved pointer and the unknown flag bit 0x100 are both refused. Only the S_OK and
  // S_FALSE calls count, making two, as the two CoUninitialize calls below show.
  EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
  EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
  // Two initialisations counted: the first CoUninitialize leaves one.
  CoUninitialize();
  void* out = &reserved;
  // REGDB_E_CLASSNOTREG rather than CO_E_NOTINITIALIZED shows that one initialisation is still
  // counted.
  EXPECT_EQ(CoGetClassObject(kUnknownClass, CLSCTX_INPROC_SERVER, nullptr,
                             IID_IClassFactory, &out),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
  EXPECT_EQ(CoGetClassObject(kUnknownClass, CLSCTX_INPROC_SERVER, nullptr,
                             IID_IClassFactory, &out),
            CO_E_NOTINITIALIZED);
  // Once ended, the thread may choose the other model.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
  CoUninitialize();  // one too many: nothing happens
  // The stray CoUninitialize leaves the count at zero rather than below it, so a fresh
  // initialisation with the apartment model answers S_OK.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  CoUninitialize();
}

// ---------------------------------------------------------------------------
// Failures, one per step of activation
// ---------------------------------------------------------------------------

// Writes `path` as the server of ZepProd.
void RegisterServerPath(const std::string& path) {
  // The empty value name selects the key's default value, which is the value activation reads.
  SetString(HKEY_CLASSES_ROOT, kServerKey, "", path);
}

// CoCreateInstance of ZepProd for IProductInfo; *out must come back null.
HRESULT CreateZepProd() {
  // out starts at a local marker, so a failure that leaves it untouched is caught by the null
  // check.
  int marker = 0;
  void* out = &marker;
  HRESULT hr = CoCreateInstance(CLSID_ZepProd, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IProductInfo, &out);
  if (hr == S_OK) {
    // A success is released at once so that TearDown's check that the file unloaded still holds.
    static_cast<IUnknown*>(out)->Release();
  } else {
    EXPECT_EQ(out, nullptr);
  }
  return hr;
}

TEST_F(ActivationTest, FailsBeforeInitialization) {
  // Ends the fixture's initialisation so that activation meets an uninitialised thread. The server
  // file is never loaded.
  CoUninitialize();
  EXPECT_EQ(CreateZepProd(), CO_E_NOTINITIALIZED);
  EXPECT_FALSE(IsLoaded(ZEPRTL_TEST_LIBRARY));
  ASSERT_EQ(CoInitialize(nullptr), S_OK);  // for TearDown
}

TEST_F(ActivationTest, FailsForAClassThatIsNotRegistered) {
  void* out = &out;
  EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IUnknown, &out),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  // Only in-process servers exist.
  out = &out;
  EXPECT_EQ(CoCreateInstance(CLSID_ZepProd, nullptr, CLSCTX_LOCAL_SERVER,
                             IID_IUnknown, &out),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  // An empty server path counts as no registration, and so does a deleted key. Both give
  // REGDB_E_CLASSNOTREG, not a loader error.
  RegisterServerPath("");
  EXPECT_EQ(CreateZepProd(), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, kServerKey), ERROR_SUCCESS);
  EXPECT_EQ(CreateZepProd(), REGDB_E_CLASSNOTREG);
}

TEST_F(ActivationTest, FailsForARegistrationThatIsNoText) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_CLASSES_ROOT, kServerKey, 0, KEY_SET_VALUE, &key),
      ERROR_SUCCESS);
  // A REG_DWORD in the default value means the key exists but holds no text. REGDB_E_READREGDB
  // tells this apart from a missing registration.
  const DWORD number = 7;
  ASSERT_EQ(
      RegSetValueExA(key, nullptr, 0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&number), sizeof(number)),
      ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(CreateZepProd(), REGDB_E_READREGDB);
}

TEST_F(ActivationTest, FailsAsTheLoaderDoesForAFileThatCannotBeLoaded) {
  const std::string text = registry_.folder() + "/text.so";
  WriteFile(text, "not a shared library");
  const std::string folder = registry_.folder() + "/folder.so";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // The dynamic loader itself would crash on this one.
  const std::string cut = registry_.folder() + "/cut.so";
  WriteFile(cut, ReadFile(ZEPRTL_TEST_LIBRARY).substr(0, 4096));
  // A missing file or folder gives ERROR_MOD_NOT_FOUND, and a bare name or a relative path gives
  // ERROR_BAD_PATHNAME. A text file, a directory, or the real library cut to its first 4096 bytes
  // each give ERROR_BAD_EXE_FORMAT.
  const struct {
    std::string path;
    HRESULT expected;
  } kCases[] = {
      {registry_.folder() + "/gone.so",
       HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {registry_.folder() + "/gone/libzeprtl.so",
       HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"libzeprtl.so", HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME)},
      {"./libzeprtl.so", HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME)},
      {text, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)},
      {folder, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)},
      {cut, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    // Each case overwrites the one registered path, so no case depends on the one before it.
    RegisterServerPath(c.path);
    EXPECT_EQ(CreateZepProd(), c.expected);
  }
}

TEST_F(ActivationTest, FailsForALibraryWithoutDllGetClassObject) {
  RegisterServerPath(ZEPRTL_NO_CLASS_OBJECT_SERVER);
  // The file loads but has no DllGetClassObject export, which gives CO_E_ERRORINDLL.
  EXPECT_EQ(CreateZepProd(), CO_E_ERRORINDLL);
  // Nothing of it is kept.
  EXPECT_FALSE(IsLoaded(ZEPRTL_NO_CLASS_OBJECT_SERVER));
}

TEST_F(ActivationTest, PassesOnTheServersOwnFailures) {
  // {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0} as an interface no one answers.
  const IID& unknownInterface = kUnknownClass;
  void* out = &out;
  // The class object offers no IDispatch. The server's own E_NOINTERFACE comes back unchanged,
  // with out cleared.
  EXPECT_EQ(CoGetClassObject(CLSID_ZepProd, CLSCTX_INPROC_SERVER, nullptr,
                             IID_IDispatch, &out),
            E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  out = &out;
  EXPECT_EQ(CoCreateInstance(CLSID_ZepProd, nullptr, CLSCTX_INPROC_SERVER,
                             unknownInterface, &out),
            E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // The server knows its classes: another class pointing at it is refused by
  // the server itself.
  SetString(HKEY_CLASSES_ROOT,
            "CLSID\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\\InprocServer32", "",
            ZEPRTL_TEST_LIBRARY);
  out = &out;
  // Registering the unknown class at the real server file lets activation reach the server. The
  // server's CLASS_E_CLASSNOTAVAILABLE then comes back instead of REGDB_E_CLASSNOTREG.
  EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IUnknown, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ActivationTest, RefusesNullOutPointers) {
  // The two entry points answer a null output differently, E_POINTER from CoCreateInstance and
  // E_INVALIDARG from CoGetClassObject, and neither loads the server.
  EXPECT_EQ(CoCreateInstance(CLSID_ZepProd, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IUnknown, nullptr),
            E_POINTER);
  EXPECT_EQ(CoGetClassObject(CLSID_ZepProd, CLSCTX_INPROC_SERVER, nullptr,
                             IID_IClassFactory, nullptr),
            E_INVALIDARG);
  EXPECT_FALSE(IsLoaded(ZEPRTL_TEST_LIBRARY));
}

}  // namespace

// Registration and unregistration, making the class object and instances,
// with every allocation, file load, resource lookup and registry call failing
// in turn. Each run is checked for its exact result, for memory given back,
// and for the registry left exactly as the failure dictates.
//
// The server code runs in this test program, started on the instance of the
// real library loaded beside it, so that it reads its own path, script and
// type library from that file and its heap can be counted.

#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/class_table.h"
#include "module/server_module.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "product/product_info.h"
#include "registration/server_registration.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_registry.h"

namespace {

using Lines = std::vector<std::string>;

const char kClassKey[] = "HKCR\\CLSID\\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}";
const char kClassText[] = "{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}";
const char kForeignKey[] = "CLSID\\{11111111-2222-3333-4444-555555555555}";

// An error no service reports by itself, so that its HRESULT can only come
// from the injected failure.
constexpr DWORD kInjected = ERROR_WRITE_FAULT;

HRESULT FromError(DWORD error) {
  return static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

bool StartsWith(const std::string& line, const std::string& prefix) {
  return line.compare(0, prefix.size(), prefix) == 0;
}

Lines Without(const Lines& lines, const std::vector<std::string>& prefixes) {
  Lines kept;
  for (const std::string& line : lines) {
    bool drop = false;
    for (const std::string& prefix : prefixes) drop = drop || StartsWith(line, prefix);
    if (!drop) kept.push_back(line);
  }
  return kept;
}

Lines Sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

Lines Dump() { return DumpRegistry(HKEY_CLASSES_ROOT, "HKCR"); }

// The registry states a registration or unregistration can leave.
enum class State {
  kFull,             // everything registered
  kUntouched,        // as before, plus the ProductInfoCLSID key
  kUndone,           // the script's root block undone, plus ProductInfoCLSID
  kNoTypeLibrary,    // classes and ProductInfoCLSID, no type library
  kNoProductInfo,    // classes and type library, no ProductInfoCLSID
  kBefore,           // exactly as before (unregistration)
  kUnregistered,     // the script's entries gone (unregistration)
};

struct Expected {
  HRESULT result;
  State state;
};

class RegistrationSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = dlopen(ZEPRTL_TEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    void* entry = dlsym(library_, "DllRegisterServer");
    ASSERT_NE(entry, nullptr);
    HMODULE instance = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                       GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   static_cast<LPCSTR>(entry), &instance));
    instance_ = instance;
    ComputeStates();
  }
  void TearDown() override {
    FaultReset();
    registry_.reset();
    if (library_ != nullptr) {
      EXPECT_EQ(dlclose(library_), 0);
    }
  }

  // A fresh registry holding another class; registration runs over a
  // stale older registration too, which the script names.
  void FreshRegistry() {
    registry_.reset();
    registry_ = std::make_unique<TempRegistry>();
    SetString(HKEY_CLASSES_ROOT, kForeignKey, "", "Foreign");
  }
  void StaleRegistration() {
    SetString(HKEY_CLASSES_ROOT, "ZepProd.ZepProd", "", "Old");
    SetString(HKEY_CLASSES_ROOT, "ZepProd.ZepProd\\CurVer", "", "ZepProd.ZepProd.0");
  }

  // Starts the module on the library's instance, runs `operation`, checks
  // that the module's heap and task memory hold nothing more, stops it.
  template <typename Operation>
  HRESULT InModule(Operation operation) {
    serverModule.recordSize = kModuleRecordSize;
    EXPECT_EQ(StartModule(&serverModule, serverClassTable, instance_), S_OK);
    LONG tasks = TaskMemoryLiveBlocks();
    HRESULT result = operation();
    EXPECT_EQ(TaskMemoryLiveBlocks(), tasks) << "task memory leaked";
    HANDLE heap = serverModule.heapHandle.load();
    if (heap != nullptr) {
      EXPECT_EQ(HeapLiveBlocks(heap), 0) << "heap blocks leaked";
    }
    EXPECT_EQ(StopModule(&serverModule), S_OK);
    return result;
  }

  // The states, derived once: the pre-state, and a clean registration's
  // dump, which is checked against the entries the script and the
  // ProductInfoCLSID key make.
  void ComputeStates() {
    FreshRegistry();
    StaleRegistration();
    before_ = Dump();
    ASSERT_EQ(InModule([] { return RegisterServer(&serverModule); }), S_OK);
    full_ = Dump();
    const std::string key = kClassKey;
    const Lines classEntries{
        key,
        key + " @ = S'ZepProd Class'",
        key + "\\InprocServer32",
        key + "\\InprocServer32 @ = S'" + ZEPRTL_TEST_LIBRARY + "'",
        key + "\\InprocServer32 [ThreadingModel] = S'Apartment'",
        key + "\\ProductInfoCLSID",
        key + "\\ProductInfoCLSID @ = S'" + kClassText + "'",
        key + "\\ProgID",
        key + "\\ProgID @ = S'ZepProd.ZepProd.1'",
        key + "\\Programmable",
        key + "\\VersionIndependentProgID",
        key + "\\VersionIndependentProgID @ = S'ZepProd.ZepProd'",
    };
    ASSERT_EQ(DumpKey(HKEY_CLASSES_ROOT, "HKCR", key.substr(5)), classEntries);
    ASSERT_EQ(DumpKey(HKEY_CLASSES_ROOT, "HKCR", "ZepProd.ZepProd"),
              (Lines{"HKCR\\ZepProd.ZepProd", "HKCR\\ZepProd.ZepProd @ = S'ZepProd Class'",
                     "HKCR\\ZepProd.ZepProd\\CurVer",
                     "HKCR\\ZepProd.ZepProd\\CurVer @ = S'ZepProd.ZepProd.1'"}));
    productInfo_ = {key, key + "\\ProductInfoCLSID",
                    key + "\\ProductInfoCLSID @ = S'" + kClassText + "'"};
    ASSERT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "TypeLib"));
  }

  // The value lines of the script in the order the walk writes them.
  Lines ScriptValues() const {
    const std::string key = kClassKey;
    return {"HKCR\\ZepProd.ZepProd.1 @ = S'ZepProd Class'",
            std::string("HKCR\\ZepProd.ZepProd.1\\CLSID @ = S'") + kClassText + "'",
            "HKCR\\ZepProd.ZepProd @ = S'ZepProd Class'",
            "HKCR\\ZepProd.ZepProd\\CurVer @ = S'ZepProd.ZepProd.1'",
            key + " @ = S'ZepProd Class'",
            key + "\\ProgID @ = S'ZepProd.ZepProd.1'",
            key + "\\VersionIndependentProgID @ = S'ZepProd.ZepProd'",
            key + "\\InprocServer32 @ = S'" + ZEPRTL_TEST_LIBRARY + "'",
            key + "\\InprocServer32 [ThreadingModel] = S'Apartment'"};
  }

  // `lines` with the script's value `index` not written: the value the key
  // had before stays, or there is none.
  Lines ValueNotWritten(Lines lines, int index) const {
    const std::string value = ScriptValues()[index];
    lines.erase(std::find(lines.begin(), lines.end(), value));
    const std::string name = value.substr(0, value.find(" = ") + 3);
    for (const std::string& old : before_) {
      if (StartsWith(old, name)) lines.push_back(old);
    }
    return Sorted(lines);
  }

  Lines StateLines(State state) const {
    const std::vector<std::string> script{"HKCR\\ZepProd.ZepProd", kClassKey};
    switch (state) {
      case State::kFull:
        return full_;
      case State::kUntouched: {
        Lines lines = before_;
        lines.insert(lines.end(), productInfo_.begin(), productInfo_.end());
        return Sorted(lines);
      }
      case State::kUndone: {
        Lines lines = Without(before_, script);
        lines.insert(lines.end(), productInfo_.begin(), productInfo_.end());
        return Sorted(lines);
      }
      case State::kNoTypeLibrary:
        return Without(full_, {"HKCR\\TypeLib", "HKCR\\Interface"});
      case State::kNoProductInfo:
        return Without(full_, {std::string(kClassKey) + "\\ProductInfoCLSID"});
      case State::kBefore:
        return full_;
      case State::kUnregistered:
        return Without(full_, script);
    }
    return {};
  }

  // The result of the type library's second load, from the ".tlb" path
  // beside the library, with the fault still failing when it is persistent.
  static HRESULT SecondLoad(const FaultRun& run, DWORD error) {
    std::string path = ZEPRTL_TEST_LIBRARY;
    path = path.substr(0, path.rfind('.')) + ".tlb";
    std::u16string wide(path.begin(), path.end());
    if (run.persistent) FaultArm(run.category, 0, kPersistentFailures, error);
    ITypeLib* library = nullptr;
    HRESULT result = LoadTypeLib(reinterpret_cast<const WCHAR*>(wide.c_str()), &library);
    FaultReset();
    if (library != nullptr) library->Release();
    return result;
  }

  void CheckState(State state) { EXPECT_TRUE(SameLines(Dump(), StateLines(state))); }

  // Registration over the stale entries; the caller adds the check.
  FaultSweep<HRESULT> RegistrationRuns() {
    FaultSweep<HRESULT> sweep;
    sweep.prepare = [this] {
      FreshRegistry();
      StaleRegistration();
    };
    sweep.operation = [this] { return InModule([] { return RegisterServer(&serverModule); }); };
    return sweep;
  }

  // Registration runs checked against `expected` for each failing run.
  FaultSweep<HRESULT> RegistrationSweep(
      std::function<Expected(const FaultRun&)> expected) {
    FaultSweep<HRESULT> sweep = RegistrationRuns();
    sweep.check = [this, expected](const FaultRun& run, HRESULT result) {
      Expected want = run.failures == 0 ? Expected{S_OK, State::kFull} : expected(run);
      EXPECT_EQ(result, want.result);
      CheckState(want.state);
    };
    return sweep;
  }

  FaultSweep<HRESULT> UnregistrationSweep() {
    FaultSweep<HRESULT> sweep;
    sweep.prepare = [this] {
      FreshRegistry();
      ASSERT_EQ(InModule([] { return RegisterServer(&serverModule); }), S_OK);
    };
    sweep.operation = [this] {
      return InModule([] { return UnregisterServer(&serverModule); });
    };
    // Every allocation, load and lookup comes before the walk: a failure
    // leaves the registration whole.
    sweep.check = [this](const FaultRun& run, HRESULT result) {
      EXPECT_EQ(result, S_OK);
      CheckState(run.failures == 0 ? State::kUnregistered : State::kBefore);
    };
    return sweep;
  }

  void* library_ = nullptr;
  HINSTANCE instance_ = nullptr;
  std::unique_ptr<TempRegistry> registry_;
  Lines before_;
  Lines full_;
  Lines productInfo_;
};

// The module heap, fresh for each run: its creation (1), the replacement
// map's array (2) and the "Module" pair (3) lose the pair, so the script's
// marker is not in the map; the walk's own state (4) is out of memory. Each
// failure comes before the script touches the registry.
TEST_F(RegistrationSweepTest, RegisterServerHeap) {
  int runs = SweepFaults<HRESULT>(
      kFaultHeap, ERROR_NOT_ENOUGH_MEMORY, 10,
      RegistrationSweep([](const FaultRun& run) {
        return Expected{run.n <= 3 ? DISP_E_EXCEPTION : E_OUTOFMEMORY, State::kUntouched};
      }));
  EXPECT_EQ(runs, 4);
}

// Task memory: the path in UTF-16 (1), the pair's name and value (2, 3:
// the pair is lost; persistent, the next allocation, the path for the
// load, fails too), the path for the load (4), the script text (5), the
// expansion's output (6), the marker lookup's name (7) and the value put in
// (8); then the type library's UTF-16 path (9): a transient failure falls
// back to the ".tlb" beside the library, a persistent one fails that too.
TEST_F(RegistrationSweepTest, RegisterServerTaskMemory) {
  int runs = SweepFaults<HRESULT>(
      kFaultTaskMemory, ERROR_NOT_ENOUGH_MEMORY, 15,
      RegistrationSweep([](const FaultRun& run) {
        if (run.n == 9) {
          return Expected{run.persistent ? E_OUTOFMEMORY : SecondLoad(run, 0),
                          State::kNoTypeLibrary};
        }
        bool pairLost = (run.n == 2 || run.n == 3) && !run.persistent;
        return Expected{pairLost ? DISP_E_EXCEPTION : E_OUTOFMEMORY, State::kUntouched};
      }));
  EXPECT_EQ(runs, 9);
}

// File loads, resource lookups and resource loads: the script's (1) gives
// the platform error as an HRESULT before anything is written; the type
// library's (2) gives the result of the second load, from the ".tlb" path.
TEST_F(RegistrationSweepTest, RegisterServerFilesAndResources) {
  for (FaultCategory category : {kFaultFileLoad, kFaultResourceFind, kFaultResourceLoad}) {
    int runs = SweepFaults<HRESULT>(
        category, kInjected, 5, RegistrationSweep([](const FaultRun& run) {
          if (run.n == 1) return Expected{FromError(kInjected), State::kUntouched};
          return Expected{SecondLoad(run, kInjected), State::kNoTypeLibrary};
        }));
    EXPECT_EQ(runs, 2) << "category " << category;
  }
}

TEST_F(RegistrationSweepTest, UnregisterServerMemoryFilesAndResources) {
  const struct {
    FaultCategory category;
    DWORD error;
    int runs;
  } cases[] = {
      {kFaultHeap, ERROR_NOT_ENOUGH_MEMORY, 4},
      {kFaultTaskMemory, ERROR_NOT_ENOUGH_MEMORY, 8},
      {kFaultFileLoad, kInjected, 1},
      {kFaultResourceFind, kInjected, 1},
      {kFaultResourceLoad, kInjected, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SweepFaults<HRESULT>(c.category, c.error, 12, UnregistrationSweep()), c.runs)
        << "category " << c.category;
  }
}

const FaultCategory kRegistryCategories[] = {
    kFaultRegOpenKeyEx,   kFaultRegCreateKeyEx,  kFaultRegCloseKey,
    kFaultRegQueryValueEx, kFaultRegDeleteValue, kFaultRegDeleteKey,
    kFaultRegEnumKeyEx,   kFaultRegEnumValue,    kFaultRegQueryInfoKey,
    kFaultRegQueryValue,  kFaultRegSetValue};

// Value writes. One that fails is passed over: the registration succeeds
// without that value, the key keeping what it had before (and, persistent,
// without every later one, and without the type library, whose
// registration is all or nothing).
TEST_F(RegistrationSweepTest, RegisterServerValueWrites) {
  const int values = static_cast<int>(ScriptValues().size());
  FaultSweep<HRESULT> sweep = RegistrationRuns();
  sweep.check = [&](const FaultRun& run, HRESULT result) {
    if (run.failures == 0) {
      EXPECT_EQ(result, S_OK);
      CheckState(State::kFull);
      return;
    }
    bool typeLibraryFails = run.persistent || run.n > values;
    EXPECT_EQ(result, typeLibraryFails ? TYPE_E_REGISTRYACCESS : S_OK);
    Lines lines = typeLibraryFails ? StateLines(State::kNoTypeLibrary) : full_;
    int last = run.persistent ? values : run.n;
    for (int i = run.n - 1; i < last && i < values; ++i) lines = ValueNotWritten(lines, i);
    EXPECT_TRUE(SameLines(Dump(), lines));
  };
  EXPECT_GT(SweepFaults(kFaultRegSetValueEx, kInjected, 40, sweep), values);
}

// Every other registry call. The outcome depends on which call the fault
// hit, and each outcome has its one registry state:
// - passed over: everything registered;
// - the open of a key that exists fails, or the close of the key held
//   before it (which fails that open): the key is opened for reading instead
//   and its value write passed over, so that one key keeps its old value;
// - the script's root block fails (a key neither opened nor created,
//   DISP_E_EXCEPTION): its undo removes everything the block names, the
//   stale entries too;
// - closes failing from some call on: the block fails, and its undo stops
//   at its first removal (the key cannot be closed before it is deleted):
//   nothing is removed, the stale entries stay;
// - in the type library's registration: no type library;
// - the ProductInfoCLSID write's own failure: reported, nothing else lost.
TEST_F(RegistrationSweepTest, RegisterServerRegistryCalls) {
  std::vector<Lines> keptOldValue{full_};
  for (int i = 0; i < static_cast<int>(ScriptValues().size()); ++i) {
    Lines lines = ValueNotWritten(full_, i);
    if (lines.size() == full_.size()) keptOldValue.push_back(lines);
  }
  ASSERT_EQ(keptOldValue.size(), 3u);  // ZepProd.ZepProd and its CurVer
  Lines written = full_;
  written.insert(written.end(), before_.begin(), before_.end());
  written = Sorted(written);
  written.erase(std::unique(written.begin(), written.end()), written.end());
  for (FaultCategory category : kRegistryCategories) {
    FaultSweep<HRESULT> sweep = RegistrationRuns();
    sweep.check = [&](const FaultRun& run, HRESULT result) {
      const Lines left = Dump();
      if (run.failures == 0) {
        EXPECT_EQ(result, S_OK);
        CheckState(State::kFull);
      } else if (result == S_OK) {
        EXPECT_TRUE(IsOneOf(left, keptOldValue));
      } else if (result == DISP_E_EXCEPTION && category == kFaultRegCloseKey &&
                 run.persistent) {
        EXPECT_TRUE(std::includes(written.begin(), written.end(), left.begin(), left.end()));
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "ZepProd.ZepProd\\CurVer"));
      } else if (result == DISP_E_EXCEPTION) {
        CheckState(State::kUndone);
      } else if (result == TYPE_E_REGISTRYACCESS) {
        CheckState(State::kNoTypeLibrary);
      } else {
        EXPECT_EQ(category, kFaultRegSetValue);
        EXPECT_EQ(result, FromError(kInjected));
        CheckState(State::kNoProductInfo);
      }
    };
    SweepFaults(category, kInjected, 60, sweep);
  }
}

// Unregistration under each registry call failing: always S_OK. A failed
// value deletion changes nothing, since the key goes with all its values,
// and so does a failed query of a default value, which only makes a key
// look as if it had a named value: its block is walked, and it goes all the
// same. For the other calls nothing that the script does not name is
// touched, and a clean unregistration afterwards leaves exactly what it
// leaves without the failure.
TEST_F(RegistrationSweepTest, UnregisterServerRegistryCalls) {
  for (FaultCategory category : kRegistryCategories) {
    FaultSweep<HRESULT> sweep = UnregistrationSweep();
    sweep.check = [&](const FaultRun&, HRESULT result) {
      EXPECT_EQ(result, S_OK);
      Lines left = Dump();
      Lines unregistered = StateLines(State::kUnregistered);
      if (category == kFaultRegDeleteValue || category == kFaultRegQueryValueEx) {
        EXPECT_TRUE(SameLines(left, unregistered));
      }
      EXPECT_TRUE(std::includes(full_.begin(), full_.end(), left.begin(), left.end()));
      EXPECT_TRUE(std::includes(left.begin(), left.end(), unregistered.begin(),
                                unregistered.end()));
      EXPECT_EQ(InModule([] { return UnregisterServer(&serverModule); }), S_OK);
      EXPECT_TRUE(SameLines(Dump(), unregistered));
    };
    SweepFaults(category, kInjected, 60, sweep);
  }
}

}  // namespace

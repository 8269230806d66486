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
#include <cctype>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/server_module.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "product/product_info.h"
#include "registrar/registration_walk.h"
#include "registration/server_registration.h"
#include "server/class_table.h"
#include "tests/registration/expected_entries.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_registry.h"

using zeprtl::kernel::FaultArm;
using zeprtl::kernel::FaultCategory;
using zeprtl::kernel::FaultReset;
using zeprtl::kernel::HeapLiveBlocks;
using zeprtl::kernel::kFaultFileLoad;
using zeprtl::kernel::kFaultHeap;
using zeprtl::kernel::kFaultRegCloseKey;
using zeprtl::kernel::kFaultRegCreateKeyEx;
using zeprtl::kernel::kFaultRegDeleteKey;
using zeprtl::kernel::kFaultRegDeleteValue;
using zeprtl::kernel::kFaultRegEnumKeyEx;
using zeprtl::kernel::kFaultRegEnumValue;
using zeprtl::kernel::kFaultRegOpenKeyEx;
using zeprtl::kernel::kFaultRegQueryInfoKey;
using zeprtl::kernel::kFaultRegQueryValue;
using zeprtl::kernel::kFaultRegQueryValueEx;
using zeprtl::kernel::kFaultRegSetValue;
using zeprtl::kernel::kFaultRegSetValueEx;
using zeprtl::kernel::kFaultResourceFind;
using zeprtl::kernel::kFaultResourceLoad;
using zeprtl::kernel::kFaultTaskMemory;
using zeprtl::kernel::TaskMemoryLiveBlocks;

namespace {

using Lines = std::vector<std::string>;

const std::string kClassKey = std::string("HKCR\\") + kClassPath;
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
    for (const std::string& prefix : prefixes)
      drop = drop || StartsWith(line, prefix);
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
  kFull,           // everything registered
  kUntouched,      // as before, plus the ProductInfoCLSID key
  kUndone,         // the script's root block undone, plus ProductInfoCLSID
  kNoTypeLibrary,  // classes and ProductInfoCLSID, no type library
  kNoProductInfo,  // classes and type library, no ProductInfoCLSID
  kBefore,         // exactly as before (unregistration)
  kUnregistered,   // the script's entries gone (unregistration)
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
    ASSERT_TRUE(
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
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
    SetString(HKEY_CLASSES_ROOT, "ZepProd.ZepProd\\CurVer", "",
              "ZepProd.ZepProd.0");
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
    ASSERT_EQ(DumpKey(HKEY_CLASSES_ROOT, "HKCR", kClassPath),
              ExpectedClassEntries(ZEPRTL_TEST_LIBRARY));
    ASSERT_EQ(
        DumpKey(HKEY_CLASSES_ROOT, "HKCR", "ZepProd.ZepProd"),
        (Lines{"HKCR\\ZepProd.ZepProd",
               "HKCR\\ZepProd.ZepProd @ = S'ZepProd Class'",
               "HKCR\\ZepProd.ZepProd\\CurVer",
               "HKCR\\ZepProd.ZepProd\\CurVer @ = S'ZepProd.ZepProd.1'"}));
    productInfo_ = {key, key + "\\ProductInfoCLSID",
                    key + "\\ProductInfoCLSID @ = S'" + kClassText + "'"};
    ASSERT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "TypeLib"));
  }

  // The value lines of the script in the order the walk writes them.
  Lines ScriptValues() const {
    const std::string key = kClassKey;
    return {
        "HKCR\\ZepProd.ZepProd.1 @ = S'ZepProd Class'",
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
    HRESULT result =
        LoadTypeLib(reinterpret_cast<const WCHAR*>(wide.c_str()), &library);
    FaultReset();
    if (library != nullptr) library->Release();
    return result;
  }

  void CheckState(State state) {
    EXPECT_TRUE(SameLines(Dump(), StateLines(state)));
  }

  // Registration over the stale entries; the caller adds the check.
  FaultSweep<HRESULT> RegistrationRuns() {
    FaultSweep<HRESULT> sweep;
    sweep.prepare = [this] {
      FreshRegistry();
      StaleRegistration();
    };
    sweep.operation = [this] {
      return InModule([] { return RegisterServer(&serverModule); });
    };
    return sweep;
  }

  // Registration runs checked against `expected` for each failing run.
  FaultSweep<HRESULT> RegistrationSweep(
      std::function<Expected(const FaultRun&)> expected) {
    FaultSweep<HRESULT> sweep = RegistrationRuns();
    sweep.check = [this, expected](const FaultRun& run, HRESULT result) {
      Expected want =
          run.failures == 0 ? Expected{S_OK, State::kFull} : expected(run);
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
        return Expected{run.n <= 3 ? DISP_E_EXCEPTION : E_OUTOFMEMORY,
                        State::kUntouched};
      }));
  EXPECT_EQ(runs, 4);
}

// Task memory: the path in UTF-16 (1), its copy with quotes doubled for the
// script (2), the pair's name and value (3, 4: the pair is lost;
// persistent, the next allocation, the path for the load, fails too), the
// path for the load (5), the script text (6), the expansion's output (7),
// the marker lookup's name (8) and the value put in (9); then the type
// library's UTF-16 path (10): a transient failure falls back to the ".tlb"
// beside the library, a persistent one fails that too.
TEST_F(RegistrationSweepTest, RegisterServerTaskMemory) {
  int runs = SweepFaults<HRESULT>(
      kFaultTaskMemory, ERROR_NOT_ENOUGH_MEMORY, 15,
      RegistrationSweep([](const FaultRun& run) {
        if (run.n == 10) {
          return Expected{run.persistent ? E_OUTOFMEMORY : SecondLoad(run, 0),
                          State::kNoTypeLibrary};
        }
        bool pairLost = (run.n == 3 || run.n == 4) && !run.persistent;
        return Expected{pairLost ? DISP_E_EXCEPTION : E_OUTOFMEMORY,
                        State::kUntouched};
      }));
  EXPECT_EQ(runs, 10);
}

// File loads, resource lookups and resource loads: the script's (1) gives
// the platform error as an HRESULT before anything is written; the type
// library's (2) gives the result of the second load, from the ".tlb" path.
TEST_F(RegistrationSweepTest, RegisterServerFilesAndResources) {
  for (FaultCategory category :
       {kFaultFileLoad, kFaultResourceFind, kFaultResourceLoad}) {
    int runs = SweepFaults<HRESULT>(
        category, kInjected, 5, RegistrationSweep([](const FaultRun& run) {
          if (run.n == 1)
            return Expected{FromError(kInjected), State::kUntouched};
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
      {kFaultTaskMemory, ERROR_NOT_ENOUGH_MEMORY, 9},
      {kFaultFileLoad, kInjected, 1},
      {kFaultResourceFind, kInjected, 1},
      {kFaultResourceLoad, kInjected, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        SweepFaults<HRESULT>(c.category, c.error, 12, UnregistrationSweep()),
        c.runs)
        << "category " << c.category;
  }
}

const FaultCategory kRegistryCategories[] = {
    kFaultRegOpenKeyEx,    kFaultRegCreateKeyEx, kFaultRegCloseKey,
    kFaultRegQueryValueEx, kFaultRegDeleteValue, kFaultRegDeleteKey,
    kFaultRegEnumKeyEx,    kFaultRegEnumValue,   kFaultRegQueryInfoKey,
    kFaultRegQueryValue,   kFaultRegSetValue};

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
    for (int i = run.n - 1; i < last && i < values; ++i)
      lines = ValueNotWritten(lines, i);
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
        EXPECT_TRUE(std::includes(written.begin(), written.end(), left.begin(),
                                  left.end()));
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

// The unregister direction of the walk, applied by rule to a registry held
// as dump lines, with one registry function failing as a sweep run fails it:
// each call of that function is counted, and the Nth (or, persistent, the
// Nth and every later one) fails. It follows the walk's rules call by call:
// - a key line's key is opened beneath its block's key; a failed open, or a
//   failed close of the key the block held before (which fails the open and
//   leaves the new key held), makes the key absent: its line and block touch
//   nothing;
// - a present key without sub-keys and without values other than a
//   non-empty default (each probe a key information query, one that fails
//   answering "none"; a single value is looked at by a query of the default
//   value, one that fails counting as another value) is released and deleted at
//   once; one with sub-keys has its block walked, then is released and
//   deleted if no sub-key is left; a "ForceRemove" line's key that keeps
//   sub-keys goes with them (the tree removal below); a "NoRemove" mark keeps
//   every later key of its block from being deleted;
// - a value line deletes its value from its block's present key;
// - a release that fails stops the walk (KeyNotClosed): the keys every level
//   still holds are released, and nothing more changes;
// - a deletion that fails, or of a key that still has sub-keys, leaves it.
// The tree removal follows the first sub-key of each key down to one without
// any, removes it beneath its parent and starts again from the top; a failed
// open or deletion stops it, a failed enumeration ends a descent there.
class UnregisterModel {
 public:
  struct ScriptLine {
    std::string name;
    bool value = false;
    bool noRemove = false;
    bool forceRemove = false;
    bool hasBlock = false;
    std::vector<ScriptLine> block;
  };

  UnregisterModel(Lines registry, const FaultRun& run)
      : lines_(std::move(registry)), run_(run) {}

  Lines Walk(const std::string& root, const std::vector<ScriptLine>& script) {
    levels_.push_back(Level(root));
    (void)WalkBlock(script);
    while (!levels_.empty()) {
      Release(levels_.back());
      levels_.pop_back();
    }
    return Sorted(lines_);
  }
  int failures() const { return failures_; }

 private:
  struct Level {
    explicit Level(std::string key) : blockKey(std::move(key)) {}
    std::string blockKey;
    std::string held;     // the key the level's current key holds
    std::string current;  // the current line's key
    bool keyAbsent = false;
    bool noRemove = false;
    bool forceLine = false;
  };

  bool Fails(FaultCategory category) {
    const int call = ++calls_[category];
    if (category != run_.category) return false;
    const bool fails = run_.persistent ? call >= run_.n : call == run_.n;
    failures_ += fails ? 1 : 0;
    return fails;
  }

  bool Exists(const std::string& key) const {
    return std::find(lines_.begin(), lines_.end(), key) != lines_.end();
  }
  static std::string Upper(std::string text) {
    for (char& c : text)
      c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
  }
  // The sub-keys of `key`, in the order the registry enumerates them.
  std::vector<std::string> Children(const std::string& key) const {
    std::vector<std::string> children;
    const std::string prefix = key + "\\";
    for (const std::string& line : lines_) {
      if (StartsWith(line, prefix) &&
          line.find_first_of("\\ ", prefix.size()) == std::string::npos) {
        children.push_back(line);
      }
    }
    std::sort(children.begin(), children.end(),
              [](const std::string& a, const std::string& b) {
                return Upper(a) < Upper(b);
              });
    return children;
  }
  std::vector<std::string> ValuesOf(const std::string& key) const {
    std::vector<std::string> values;
    for (const std::string& line : lines_) {
      if (StartsWith(line, key + " @ = ") || StartsWith(line, key + " ["))
        values.push_back(line);
    }
    return values;
  }
  void RemoveKey(const std::string& key) {
    Lines kept;
    for (const std::string& line : lines_) {
      if (line != key && !StartsWith(line, key + " ")) kept.push_back(line);
    }
    lines_ = kept;
  }
  void Release(Level& level) {
    if (!level.held.empty()) (void)Fails(kFaultRegCloseKey);
    level.held.clear();
  }

  bool ProbeSubkeys(const std::string& key) {
    return !Fails(kFaultRegQueryInfoKey) && !Children(key).empty();
  }
  bool ProbeValuesOtherThanNonEmptyDefault(const std::string& key) {
    if (Fails(kFaultRegQueryInfoKey)) return false;
    const std::vector<std::string> values = ValuesOf(key);
    if (values.size() != 1) return values.size() >= 2;
    return Fails(kFaultRegQueryValueEx) ||
           !StartsWith(values[0], key + " @ = ");
  }
  bool Delete(const std::string& key) {
    if (Fails(kFaultRegDeleteKey) || !Children(key).empty()) return false;
    RemoveKey(key);
    return true;
  }

  // False when the walk stops.
  bool WalkBlock(const std::vector<ScriptLine>& block) {
    for (const ScriptLine& line : block) {
      Level& level = levels_.back();
      level.forceLine = line.forceRemove;
      level.noRemove = level.noRemove || line.noRemove;
      const std::string key = level.blockKey + "\\" + line.name;
      if (line.value) {
        if (!Fails(kFaultRegDeleteValue)) {
          const std::string value = level.blockKey + " [" + line.name + "] = ";
          lines_.erase(std::remove_if(lines_.begin(), lines_.end(),
                                      [&](const std::string& l) {
                                        return StartsWith(l, value);
                                      }),
                       lines_.end());
        }
        continue;
      }
      level.current = key;
      level.keyAbsent = Fails(kFaultRegOpenKeyEx) || !Exists(key);
      if (!level.keyAbsent) {
        const bool closeFailed =
            !level.held.empty() && Fails(kFaultRegCloseKey);
        level.held = key;
        level.keyAbsent = closeFailed;
      }
      if (level.keyAbsent) continue;  // its block is absent too
      if (!ProbeSubkeys(key) && !ProbeValuesOtherThanNonEmptyDefault(key)) {
        if (!RemoveCurrent(level)) return false;
        continue;
      }
      if (line.hasBlock) {
        levels_.push_back(Level(key));
        if (!WalkBlock(line.block)) return false;
        Release(levels_.back());
        levels_.pop_back();
      }
      if (!RemovalStep(levels_.back())) return false;
    }
    return true;
  }

  bool RemovalStep(Level& level) {
    if (ProbeSubkeys(level.current))
      return !level.forceLine || RemoveTree(level);
    return RemoveCurrent(level);
  }
  bool ReleaseCurrent(Level& level) {
    const bool failed = Fails(kFaultRegCloseKey);
    level.held.clear();
    return !failed;
  }
  bool RemoveCurrent(Level& level) {
    if (!ReleaseCurrent(level)) return false;
    if (!level.noRemove) (void)Delete(level.current);
    return true;
  }
  bool RemoveTree(Level& level) {
    if (!ReleaseCurrent(level)) return false;
    const std::string name =
        level.current.substr(level.current.rfind('\\') + 1);
    if (!level.noRemove && IsRemovableName(name.c_str()))
      DeleteTree(level.current);
    return true;
  }

  // A tree goes whole or not at all: a failure part-way leaves it as it was.
  void DeleteTree(const std::string& top) {
    const Lines before = lines_;
    if (!DeleteTreeKeys(top)) lines_ = before;
  }
  bool DeleteTreeKeys(const std::string& top) {
    if (Fails(kFaultRegOpenKeyEx) || !Exists(top)) return false;
    for (;;) {
      std::string above;
      std::string current;
      std::string key = top;
      int depth = 0;
      while (!Fails(kFaultRegEnumKeyEx) && !Children(key).empty()) {
        const std::string child = Children(key)[0];
        ++depth;
        if (!above.empty()) (void)Fails(kFaultRegCloseKey);
        above = current;
        current.clear();
        if (Fails(kFaultRegOpenKeyEx)) {
          if (!above.empty()) (void)Fails(kFaultRegCloseKey);
          (void)Fails(kFaultRegCloseKey);  // the top key
          return false;
        }
        current = key = child;
      }
      if (depth == 0) break;
      (void)Fails(kFaultRegCloseKey);  // the key without sub-keys
      const bool deleted = Delete(key);
      if (!above.empty()) (void)Fails(kFaultRegCloseKey);
      if (!deleted) {
        (void)Fails(kFaultRegCloseKey);  // the top key
        return false;
      }
    }
    (void)Fails(kFaultRegCloseKey);  // the top key
    return Delete(top);
  }

  Lines lines_;
  const FaultRun run_;
  std::map<FaultCategory, int> calls_;
  int failures_ = 0;
  std::deque<Level> levels_;
};

// The product's script, as the walk reads it.
std::vector<UnregisterModel::ScriptLine> ProductScript() {
  using L = UnregisterModel::ScriptLine;
  auto key = [](const char* name, std::vector<L> block = {},
                bool hasBlock = false) {
    L line;
    line.name = name;
    line.block = std::move(block);
    line.hasBlock = hasBlock || !line.block.empty();
    return line;
  };
  L value;
  value.name = "ThreadingModel";
  value.value = true;
  L programmable = key("Programmable");
  programmable.forceRemove = true;
  L classKey = key(kClassText, {key("ProgID"), key("VersionIndependentProgID"),
                                programmable, key("InprocServer32", {value})});
  classKey.forceRemove = true;
  L clsid = key("CLSID", {classKey});
  clsid.noRemove = true;
  return {key("ZepProd.ZepProd.1", {key("CLSID")}),
          key("ZepProd.ZepProd", {key("CurVer")}), clsid};
}

// Unregistration under each registry call failing: always S_OK, and the
// registry exactly as the walk's rules leave it for that failure, its
// number of failures met as the rules count them.
TEST_F(RegistrationSweepTest, UnregisterServerRegistryCalls) {
  ASSERT_TRUE(SameLines(
      UnregisterModel(full_, FaultRun{kFaultRegOpenKeyEx, 0, false, 0})
          .Walk("HKCR", ProductScript()),
      StateLines(State::kUnregistered)));
  for (FaultCategory category : kRegistryCategories) {
    Lines registered;
    FaultSweep<HRESULT> sweep = UnregistrationSweep();
    const std::function<void()> prepare = sweep.prepare;
    sweep.prepare = [&] {
      prepare();
      registered = Dump();
    };
    sweep.check = [&](const FaultRun& run, HRESULT result) {
      EXPECT_EQ(result, S_OK);
      UnregisterModel model(registered, run);
      const Lines expected = model.Walk("HKCR", ProductScript());
      EXPECT_TRUE(SameLines(Dump(), expected));
      EXPECT_EQ(run.failures, model.failures());
    };
    SweepFaults(category, kInjected, 80, sweep);
  }
}

}  // namespace

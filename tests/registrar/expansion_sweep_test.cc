// The replacement map and script expansion with each allocation failing in
// turn: a pair that cannot be added leaves the map as it was, and an
// expansion that runs out of memory gives E_OUTOFMEMORY and no text; nothing
// is left allocated either way.

#include <optional>
#include <set>
#include <string>

#include "tests/registrar/registrar_fixture.h"
#include "tests/support/fault_sweep.h"

using zeprtl::kernel::FaultCategory;
using zeprtl::kernel::HeapLiveBlocks;
using zeprtl::kernel::kFaultHeap;
using zeprtl::kernel::kFaultTaskMemory;
using zeprtl::kernel::TaskMemoryLiveBlocks;

namespace {

// More pairs than the array's first capacity, so that it grows once.
constexpr int kPairs = ReplacementMap::kInitialCapacity + 2;

std::u16string PairName(int i) { return u"Name" + std::u16string(1, u'A' + i); }
std::u16string PairValue(int i) {
  return u"value " + std::u16string(1, u'a' + i);
}

class ExpansionSweepTest : public RegistrarTest {
 protected:
  // A fresh module for each run, so that the heap's creation is always the
  // first heap allocation.
  void Restart() {
    EXPECT_EQ(StopModule(&serverModule), S_OK);
    ASSERT_EQ(StartServerModule(serverClassTable, nullptr), S_OK);
  }
  static LONG LiveBlocks() {
    HANDLE heap = serverModule.heapHandle.load();
    return heap == nullptr ? 0 : HeapLiveBlocks(heap);
  }
};

// The pairs that a heap failure at call `n` (transient or persistent) keeps
// out of the map, from the order of the map's heap allocations: the heap's
// creation (1) and the array (2), which the constructor makes, lost together
// keep every pair out; then each pair's record, and before the pair that
// finds the array full, the array's growth.
std::set<int> LostToHeap(int n, bool persistent) {
  std::set<int> lost;
  if (n <= 2) {
    for (int i = 0; i < kPairs; ++i) lost.insert(i);
    return lost;
  }
  int call = 2;
  for (int i = 0; i < kPairs; ++i) {
    bool fails = false;
    for (int step = 0; step < (i == ReplacementMap::kInitialCapacity ? 2 : 1);
         ++step) {
      ++call;
      fails = fails || call == n || (persistent && call > n);
    }
    if (fails) lost.insert(i);
  }
  return lost;
}

// Each pair copies its name and its value into task memory: call `n` failing
// loses pair (n - 1) / 2, and persistent, every later one too.
std::set<int> LostToTaskMemory(int n, bool persistent) {
  std::set<int> lost;
  for (int i = (n - 1) / 2; i < (persistent ? kPairs : (n - 1) / 2 + 1); ++i) {
    lost.insert(i);
  }
  return lost;
}

TEST_F(ExpansionSweepTest, MapAdd) {
  for (FaultCategory category : {kFaultHeap, kFaultTaskMemory}) {
    HRESULT results[kPairs];
    LONG counts[kPairs];
    LONG capacities[kPairs];
    LONG tasks = 0;
    std::optional<ReplacementMap> map;
    FaultSweep<HRESULT> sweep;
    sweep.prepare = [&] {
      Restart();
      tasks = TaskMemoryLiveBlocks();
    };
    sweep.operation = [&] {
      map.emplace();
      for (int i = 0; i < kPairs; ++i) {
        results[i] = map->Add(PairName(i).c_str(), PairValue(i).c_str());
        counts[i] = map->Count();
        capacities[i] = map->Capacity();
      }
      return S_OK;
    };
    sweep.check = [&](const FaultRun& run, HRESULT) {
      std::set<int> lost;
      if (run.failures != 0) {
        lost = category == kFaultHeap ? LostToHeap(run.n, run.persistent)
                                      : LostToTaskMemory(run.n, run.persistent);
      }
      LONG count = 0;
      for (int i = 0; i < kPairs; ++i) {
        SCOPED_TRACE(testing::Message() << "pair " << i);
        bool isLost = lost.count(i) != 0;
        EXPECT_EQ(results[i], isLost ? E_OUTOFMEMORY : S_OK);
        if (!isLost) ++count;
        EXPECT_EQ(counts[i], count);  // a failed add leaves the count
        // The array doubles when a pair finds it full, and only then.
        EXPECT_EQ(capacities[i], count > ReplacementMap::kInitialCapacity
                                     ? 2 * ReplacementMap::kInitialCapacity
                                     : ReplacementMap::kInitialCapacity);
        // What was added is found; what was not, is not.
        const std::u16string wideName = PairName(i);
        const std::string name(wideName.begin(), wideName.end());
        const WCHAR* value = nullptr;
        EXPECT_EQ(map->Lookup(name.c_str(), &value), S_OK);
        EXPECT_EQ(value != nullptr, !isLost);
        if (value != nullptr) {
          EXPECT_EQ(std::u16string(value), PairValue(i));
        }
      }
      map->Clear();
      map.reset();
      EXPECT_EQ(LiveBlocks(), 0);
      EXPECT_EQ(TaskMemoryLiveBlocks(), tasks);
    };
    SweepFaults(category, ERROR_NOT_ENOUGH_MEMORY, 40, sweep);
  }
}

// Expansion of a text whose output outgrows its first buffer, with a map
// built beforehand: the output (1), each lookup's converted names (one for
// "MODULE", two for "Long"), each value put in (two) and the output's
// growths (two) all fail as E_OUTOFMEMORY.
TEST_F(ExpansionSweepTest, Expand) {
  const std::u16string longValue(200, u'v');
  ReplacementMap map;
  ASSERT_EQ(map.Add(u"Module", u"/srv/lib.so"), S_OK);
  ASSERT_EQ(map.Add(u"Long", longValue.c_str()), S_OK);
  const std::string text = "HKCR { '%MODULE%' = s '%Long%' 100%% }";
  const std::string expected =
      "HKCR { '/srv/lib.so' = s '" + std::string(200, 'v') + "' 100% }";
  LONG tasks = 0;
  char* expanded = nullptr;
  FaultSweep<HRESULT> sweep;
  sweep.prepare = [&] { tasks = TaskMemoryLiveBlocks(); };
  sweep.operation = [&] {
    ScriptParser parser(map);
    expanded = reinterpret_cast<char*>(1);
    return ExpandScript(parser, text.c_str(), &expanded);
  };
  sweep.check = [&](const FaultRun& run, HRESULT result) {
    EXPECT_EQ(result, run.failures == 0 ? S_OK : E_OUTOFMEMORY);
    EXPECT_EQ(expanded != nullptr, result == S_OK);
    if (expanded != nullptr) {
      EXPECT_EQ(std::string(expanded), expected);
    }
    CoTaskMemFree(expanded);
    EXPECT_EQ(TaskMemoryLiveBlocks(), tasks);
  };
  EXPECT_EQ(SweepFaults(kFaultTaskMemory, ERROR_NOT_ENOUGH_MEMORY, 20, sweep),
            8);
  EXPECT_EQ(SweepFaults(kFaultHeap, ERROR_NOT_ENOUGH_MEMORY, 2, sweep), 0);
  map.Clear();
}

}  // namespace

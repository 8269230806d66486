// The replacement map and script expansion.

#include <optional>
#include <string>

#include "tests/registrar/registrar_fixture.h"

using zeprtl::kernel::FaultArm;
using zeprtl::kernel::FaultCategory;
using zeprtl::kernel::FaultReset;
using zeprtl::kernel::kFaultHeap;
using zeprtl::kernel::kFaultTaskMemory;
using zeprtl::kernel::TaskMemoryLiveBlocks;

namespace {

struct ExpandCase {
  const char* name;
  std::string text;
  HRESULT expected;
  std::string expanded;
};

class ExpansionTest : public RegistrarTest {
 protected:
  void SetUp() override {
    RegistrarTest::SetUp();
    map_.emplace();  // on the module heap of this test's module
    ASSERT_EQ(map_->Add(u"Module", u"/srv/lib.so"), S_OK);
    ASSERT_EQ(map_->Add(u"MODULE", u"second"), S_OK);
    ASSERT_EQ(map_->Add(u"Empty", u""), S_OK);
    ASSERT_EQ(map_->Add(u"Percent", u"50%x%"), S_OK);
    ASSERT_EQ(map_->Add(std::u16string(31, u'N').c_str(), u"thirty-one"), S_OK);
  }
  void TearDown() override {
    map_->Clear();
    map_.reset();
    RegistrarTest::TearDown();
  }
  std::optional<ReplacementMap> map_;
};

TEST_F(ExpansionTest, Cases) {
  const ExpandCase cases[] = {
      {"no marker", "HKCR { A }", S_OK, "HKCR { A }"},
      {"empty text", "", S_OK, ""},
      {"doubled percent, also at the end", "100%% %%", S_OK, "100% %"},
      {"any case, the first pair added wins", "<%module%>", S_OK,
       "</srv/lib.so>"},
      {"empty value", "[%Empty%]", S_OK, "[]"},
      {"a value is not expanded again", "%Percent%", S_OK, "50%x%"},
      {"31-byte name", "%" + std::string(31, 'N') + "%", S_OK, "thirty-one"},
      {"32-byte name", "%" + std::string(32, 'N') + "%", E_FAIL, ""},
      {"percent at the very end", "abc%", DISP_E_EXCEPTION, ""},
      {"no closing percent", "%Module", DISP_E_EXCEPTION, ""},
      {"name not in the map", "%Nope%", DISP_E_EXCEPTION, ""},
  };
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptParser parser(*map_);
    char dummy = 0;
    char* result = &dummy;  // set to null first
    LONG before = TaskMemoryLiveBlocks();
    HRESULT hr = ExpandScript(parser, c.text.c_str(), &result);
    EXPECT_EQ(hr, c.expected);
    if (hr != S_OK) {
      EXPECT_EQ(result, nullptr);
      EXPECT_EQ(TaskMemoryLiveBlocks(), before);
      continue;
    }
    EXPECT_EQ(std::string(result), c.expanded);
    CoTaskMemFree(result);
  }
}

TEST_F(ExpansionTest, DoubleByteTextComesOutUnchanged932) {
  if (GetACP() != 932) GTEST_SKIP() << "runs in code page 932";
  // The second byte of "\x81\x93" is "%": it must not start a marker.
  std::string text = "\x95\x5C\x81\x93%Module%\x82\xA0";
  ScriptParser parser(*map_);
  char* result = nullptr;
  ASSERT_EQ(ExpandScript(parser, text.c_str(), &result), S_OK);
  EXPECT_EQ(std::string(result), "\x95\x5C\x81\x93/srv/lib.so\x82\xA0");
  CoTaskMemFree(result);
}

TEST_F(ExpansionTest, OutOfMemoryLeavesNothingBehind) {
  for (int successes = 0; successes < 8; ++successes) {
    SCOPED_TRACE(successes);
    ScriptParser parser(*map_);
    char* result = nullptr;
    LONG before = TaskMemoryLiveBlocks();
    FaultArm(kFaultTaskMemory, successes, 1, ERROR_NOT_ENOUGH_MEMORY);
    HRESULT hr = ExpandScript(parser, "a %Module% b", &result);
    FaultReset();
    if (hr == S_OK) {
      EXPECT_EQ(std::string(result), "a /srv/lib.so b");
      CoTaskMemFree(result);
    } else {
      // No memory is reported as such, also where a stored name could not
      // be converted for its comparison: never as a name not in the map.
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      EXPECT_EQ(result, nullptr);
    }
    EXPECT_EQ(TaskMemoryLiveBlocks(), before);
  }
}

// The value stored under `name`, or null; the lookup must not fail.
const WCHAR* Find(const ReplacementMap& map, const char* name) {
  const WCHAR* value = nullptr;
  EXPECT_EQ(map.Lookup(name, &value), S_OK);
  return value;
}

TEST_F(ExpansionTest, LookupWithoutMemoryToCompareFails) {
  const WCHAR* value = u"not cleared";
  FaultArm(kFaultTaskMemory, 0, 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(map_->Lookup("Module", &value), E_OUTOFMEMORY);
  FaultReset();
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(map_->Lookup("Nope", &value), S_OK);
  EXPECT_EQ(value, nullptr);
}

// A marker name too long to look up keeps its E_FAIL, and the observer is
// told which marker and where; one of 31 bytes is looked up as usual.
TEST_F(ExpansionTest, LongMarkerNamesAreToldToTheObserver) {
  const std::string longName(32, 'N');
  const std::string text = "ab %" + longName + "% cd";
  FailureRecorder recorder;
  ScriptParser parser(*map_);
  parser.observer = &recorder;
  char* result = nullptr;
  EXPECT_EQ(ExpandScript(parser, text.c_str(), &result), E_FAIL);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(recorder.ids,
            std::vector<ScriptErrorId>{ScriptErrorId::MarkerNameTooLong});
  EXPECT_EQ(recorder.tokens, std::vector<std::string>{longName});
  EXPECT_EQ(parser.cursor, text.c_str() + 4);  // the name's first character

  const std::string fits = "%" + std::string(31, 'N') + "%";
  ASSERT_EQ(ExpandScript(parser, fits.c_str(), &result), S_OK);
  EXPECT_EQ(recorder.ids.size(), 1u);
  CoTaskMemFree(result);
}

TEST_F(ExpansionTest, MapGrowsClearsAndRefillsWithoutLeaks) {
  ReplacementMap map;
  LONG tasksBefore = TaskMemoryLiveBlocks();
  for (int i = 0; i < 25; ++i) {
    std::u16string name =
        u"N" + std::u16string(1, static_cast<char16_t>(u'a' + i));
    ASSERT_EQ(map.Add(name.c_str(), u"v"), S_OK);
  }
  EXPECT_EQ(map.Count(), 25);
  EXPECT_EQ(map.Capacity(), 40);
  EXPECT_NE(Find(map, "nY"), nullptr);
  EXPECT_EQ(map.Clear(), S_OK);
  EXPECT_EQ(Find(map, "Na"), nullptr);
  EXPECT_EQ(TaskMemoryLiveBlocks(), tasksBefore);
  ASSERT_EQ(map.Add(u"Again", u"x"), S_OK);
  EXPECT_EQ(std::u16string(Find(map, "AGAIN")), u"x");
  map.Clear();
}

TEST_F(ExpansionTest, FailedAdditionLeavesTheMapAsItWas) {
  ReplacementMap map;
  LONG tasksBefore = TaskMemoryLiveBlocks();
  // A failed addition leaves the map as it was, with nothing allocated:
  // the pair record, the name, the value, and the array's growth.
  const struct {
    FaultCategory category;
    int successes;
    int pairsBefore;
  } faults[] = {{kFaultHeap, 0, 0},
                {kFaultTaskMemory, 0, 0},
                {kFaultTaskMemory, 1, 0},
                {kFaultHeap, 1, 10}};
  for (const auto& fault : faults) {
    for (int i = map.Count(); i < fault.pairsBefore; ++i) {
      ASSERT_EQ(map.Add(u"Fill", u"x"), S_OK);
    }
    LONG tasks = TaskMemoryLiveBlocks();
    LONG capacity = map.Capacity();
    FaultArm(fault.category, fault.successes, 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(map.Add(u"Name", u"Value"), E_OUTOFMEMORY);
    FaultReset();
    EXPECT_EQ(map.Count(), fault.pairsBefore);
    EXPECT_EQ(map.Capacity(), capacity);
    EXPECT_EQ(TaskMemoryLiveBlocks(), tasks);
  }
  map.Clear();
  EXPECT_EQ(TaskMemoryLiveBlocks(), tasksBefore);
}

}  // namespace

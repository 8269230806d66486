// Enumeration by index with the handle's cursor in play: indexes in order,
// jumps, the same index twice, and keys or values added and removed between
// two calls by the same handle, another handle and another process, in one
// file and in the merged classes view; and the work per entry, counted in
// SQLite's steps, which must not grow with the number of entries.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/faults.h"
#include "platform/platform.h"
#include "tests/support/temp_hives.h"
#include "tests/support/temp_registry.h"

namespace {

// Runs `work` in a forked child, which answers with its result (0: success);
// the child opens the registry files afresh, as another process does.
LONG InOtherProcess(const std::function<LONG()>& work) {
  const pid_t child = fork();
  if (child == 0) _exit(work() == ERROR_SUCCESS ? 0 : 1);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return ERROR_INVALID_FUNCTION;
  return WEXITSTATUS(status) == 0 ? ERROR_SUCCESS : ERROR_INVALID_FUNCTION;
}

LONG AddKey(HKEY parent, const std::string& name) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) rc = RegCloseKey(key);
  return rc;
}

LONG AddValue(HKEY key, const std::string& name) {
  return RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>("x"), 2);
}

// The name at `index` of `key`'s sub-keys or values, or "none" when the
// index is past the last, or the error.
std::string NameAt(HKEY key, bool values, DWORD index) {
  char name[256];
  DWORD chars = sizeof(name);
  const LONG rc = values ? RegEnumValueA(key, index, name, &chars, nullptr,
                                         nullptr, nullptr, nullptr)
                         : RegEnumKeyExA(key, index, name, &chars, nullptr,
                                         nullptr, nullptr, nullptr);
  if (rc == ERROR_NO_MORE_ITEMS) return "none";
  return rc == ERROR_SUCCESS ? std::string(name, chars)
                             : "error " + std::to_string(rc);
}

// One step of an enumeration table: read index `index` and expect `name`,
// or add or remove `name` between two reads.
struct Step {
  enum Kind { kRead, kAdd, kRemove } kind;
  DWORD index;
  const char* name;
};

// Who makes a table's changes; in a batch, every call of the table, reads
// and changes, runs in one transaction.
enum class Changer {
  kThisHandle,
  kOtherHandle,
  kOtherProcess,
  kThisHandleInABatch,
  kOtherHandleInABatch
};
constexpr Changer kChangers[] = {
    Changer::kThisHandle, Changer::kOtherHandle, Changer::kOtherProcess,
    Changer::kThisHandleInABatch, Changer::kOtherHandleInABatch};

const char* ChangerName(Changer changer) {
  switch (changer) {
    case Changer::kThisHandle:
      return "this handle";
    case Changer::kOtherHandle:
      return "another handle";
    case Changer::kOtherProcess:
      return "another process";
    case Changer::kThisHandleInABatch:
      return "this handle in a batch";
    case Changer::kOtherHandleInABatch:
      return "another handle in a batch";
  }
  return "";
}

std::string ChangerTestName(const ::testing::TestParamInfo<Changer>& info) {
  std::string name;
  for (const char* c = ChangerName(info.param); *c != '\0'; ++c) {
    if (*c != ' ') name += name.empty() || c[-1] != ' ' ? *c : *c - 32;
  }
  return name;
}

// Sub-keys b, d, f, h to start with. Each change lands where a cursor left
// standing would answer wrongly: before it (an index shifts up) or at it.
constexpr Step kSubKeySteps[] = {
    {Step::kRead, 0, "b"},    {Step::kRead, 1, "d"},    {Step::kRead, 2, "f"},
    {Step::kRead, 2, "f"},  // the same index
    {Step::kRead, 0, "b"},  // back
    {Step::kRead, 3, "h"},  // forward
    {Step::kRead, 4, "none"}, {Step::kRead, 5, "none"}, {Step::kRead, 1, "d"},
    {Step::kAdd, 0, "c"},     {Step::kRead, 2, "d"},    {Step::kRead, 3, "f"},
    {Step::kRemove, 0, "c"},  {Step::kRead, 4, "none"}, {Step::kRead, 2, "f"},
    {Step::kRemove, 0, "f"},  {Step::kRead, 2, "h"},    {Step::kRead, 2, "h"},
    {Step::kAdd, 0, "a"},     {Step::kRead, 3, "h"},    {Step::kRead, 0, "a"},
    {Step::kRead, 1, "b"},
};

// Values b, d, f, h to start with, in creation order: a value added goes
// last, so removing one before the cursor is what shifts the indexes.
constexpr Step kValueSteps[] = {
    {Step::kRead, 0, "b"},    {Step::kRead, 1, "d"},
    {Step::kRead, 2, "f"},    {Step::kRead, 2, "f"},
    {Step::kRead, 0, "b"},    {Step::kRead, 3, "h"},
    {Step::kRead, 4, "none"}, {Step::kRead, 1, "d"},
    {Step::kRead, 2, "f"},    {Step::kRemove, 0, "d"},
    {Step::kRead, 3, "none"}, {Step::kRead, 2, "h"},
    {Step::kAdd, 0, "c"},     {Step::kRead, 3, "c"},
    {Step::kRead, 4, "none"}, {Step::kRemove, 0, "b"},
    {Step::kRead, 0, "f"},    {Step::kRead, 1, "h"},
    {Step::kRead, 2, "c"},    {Step::kRead, 3, "none"},
};

class EnumerationTest : public ::testing::TestWithParam<Changer> {
 protected:
  // Makes HKCU\Software\List with sub-keys or values b, d, f, h; opens
  // `list_` and `other_` on it.
  void MakeList(bool values) {
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kPath, 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &list_, nullptr),
              ERROR_SUCCESS);
    // Values list in the order they were made, sub-keys in name order.
    for (const char* name : {"b", "d", "f", "h"}) {
      ASSERT_EQ(values ? AddValue(list_, name) : AddKey(list_, name),
                ERROR_SUCCESS);
    }
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_CURRENT_USER, kPath, 0, KEY_ALL_ACCESS, &other_),
        ERROR_SUCCESS);
  }

  void TearDown() override {
    if (list_ != nullptr) RegCloseKey(list_);
    if (other_ != nullptr) RegCloseKey(other_);
  }

  LONG Change(bool values, const Step& step) {
    const bool add = step.kind == Step::kAdd;
    const std::string name = step.name;
    auto change = [values, add, name](HKEY key) -> LONG {
      if (values)
        return add ? AddValue(key, name) : RegDeleteValueA(key, name.c_str());
      return add ? AddKey(key, name) : RegDeleteKeyA(key, name.c_str());
    };
    switch (GetParam()) {
      case Changer::kThisHandle:
      case Changer::kThisHandleInABatch:
        return change(list_);
      case Changer::kOtherHandle:
      case Changer::kOtherHandleInABatch:
        return change(other_);
      case Changer::kOtherProcess:
        return InOtherProcess([&] {
          HKEY own = nullptr;
          LONG rc =
              RegOpenKeyExA(HKEY_CURRENT_USER, kPath, 0, KEY_ALL_ACCESS, &own);
          return rc == ERROR_SUCCESS ? change(own) : rc;
        });
    }
    return ERROR_INVALID_FUNCTION;
  }

  template <size_t N>
  void Run(bool values, const Step (&steps)[N]) {
    MakeList(values);
    const bool batch = GetParam() == Changer::kThisHandleInABatch ||
                       GetParam() == Changer::kOtherHandleInABatch;
    if (batch) ASSERT_EQ(ZeprtlRegBeginBatch(), ERROR_SUCCESS);
    for (size_t i = 0; i < N; ++i) {
      const Step& step = steps[i];
      SCOPED_TRACE("step " + std::to_string(i) + ", changes by " +
                   ChangerName(GetParam()));
      if (step.kind == Step::kRead) {
        EXPECT_EQ(NameAt(list_, values, step.index), step.name);
      } else {
        ASSERT_EQ(Change(values, step), ERROR_SUCCESS);
      }
    }
    if (batch) EXPECT_EQ(ZeprtlRegEndBatch(TRUE), ERROR_SUCCESS);
  }

  static constexpr char kPath[] = "Software\\List";
  TempRegistry registry_;
  HKEY list_ = nullptr;
  HKEY other_ = nullptr;
};

TEST_P(EnumerationTest, SubKeysAnswerAsAWalkFromTheFirstWould) {
  Run(false, kSubKeySteps);
}

TEST_P(EnumerationTest, ValuesAnswerAsAWalkFromTheFirstWould) {
  Run(true, kValueSteps);
}

INSTANTIATE_TEST_SUITE_P(Changes, EnumerationTest,
                         ::testing::ValuesIn(kChangers), ChangerTestName);

// A key deleted between two calls of an enumeration in order is gone for
// the next call: deleted by this process, or by another, or inside a batch,
// where the call before had just found it.
TEST(DeletedKeyEnumerationTest, TheNextCallFindsTheKeyDeleted) {
  TempRegistry registry;
  const struct {
    const char* name;
    bool batch;
    bool otherProcess;
  } kCases[] = {{"this process", false, false},
                {"another process", false, true},
                {"in a batch", true, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const bool batch = c.batch;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Doomed", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const char* name : {"a", "b", "c"})
      ASSERT_EQ(AddValue(key, name), ERROR_SUCCESS);
    if (batch) ASSERT_EQ(ZeprtlRegBeginBatch(), ERROR_SUCCESS);
    EXPECT_EQ(NameAt(key, true, 0), "a");
    EXPECT_EQ(NameAt(key, true, 1), "b");
    auto remove = [] {
      return RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Doomed");
    };
    EXPECT_EQ(c.otherProcess ? InOtherProcess(remove) : remove(),
              ERROR_SUCCESS);
    EXPECT_EQ(NameAt(key, true, 2), "error 1018");  // ERROR_KEY_DELETED
    EXPECT_EQ(NameAt(key, false, 0), "error 1018");
    if (batch) EXPECT_EQ(ZeprtlRegEndBatch(TRUE), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
}

// A predefined root keeps its cursor like a handle: HKEY_CURRENT_USER's
// sub-keys, with one added between two reads through the root itself.
TEST(RootEnumerationTest, ARootAnswersAsAWalkFromTheFirstWould) {
  TempRegistry registry;
  for (const char* name : {"b", "d", "f"})
    ASSERT_EQ(AddKey(HKEY_CURRENT_USER, name), ERROR_SUCCESS);
  EXPECT_EQ(NameAt(HKEY_CURRENT_USER, false, 0), "b");
  EXPECT_EQ(NameAt(HKEY_CURRENT_USER, false, 1), "d");
  ASSERT_EQ(AddKey(HKEY_CURRENT_USER, "a"), ERROR_SUCCESS);
  EXPECT_EQ(NameAt(HKEY_CURRENT_USER, false, 2), "d");
  EXPECT_EQ(NameAt(HKEY_CURRENT_USER, false, 3), "f");
  EXPECT_EQ(NameAt(HKEY_CURRENT_USER, false, 4), "none");
}

// ---------------------------------------------------------------------------
// The merged classes view
// ---------------------------------------------------------------------------

// Where a merged-view table's change is made.
enum class Copy { kUser, kMachine };

struct MergedStep {
  Step::Kind kind;
  DWORD index;
  const char* name;
  Copy copy;  // of a change
};

// To start with, the user's classes hold b, D and h and the machine's d and
// f: the view lists b, D (the user's spelling of the name both hold), f, h.
constexpr MergedStep kMergedSteps[] = {
    {Step::kRead, 0, "b", Copy::kUser},
    {Step::kRead, 1, "D", Copy::kUser},
    {Step::kRead, 2, "f", Copy::kUser},
    {Step::kRead, 2, "f", Copy::kUser},
    {Step::kRead, 3, "h", Copy::kUser},
    {Step::kRead, 4, "none", Copy::kUser},
    {Step::kRead, 0, "b", Copy::kUser},
    {Step::kRead, 3, "h", Copy::kUser},
    {Step::kRead, 1, "D", Copy::kUser},
    {Step::kAdd, 0, "c", Copy::kMachine},
    {Step::kRead, 2, "D", Copy::kUser},
    {Step::kRead, 3, "f", Copy::kUser},
    {Step::kRemove, 0, "D", Copy::kUser},  // the machine's d shows again
    {Step::kRead, 4, "h", Copy::kUser},
    {Step::kRead, 2, "d", Copy::kUser},
    {Step::kAdd, 0, "F", Copy::kUser},  // over the machine's f
    {Step::kRead, 3, "F", Copy::kUser},
    {Step::kRemove, 0, "b", Copy::kUser},
    {Step::kRead, 4, "none", Copy::kUser},
    {Step::kRead, 3, "h", Copy::kUser},
};

class MergedEnumerationTest : public ::testing::TestWithParam<Changer> {
 protected:
  static std::string CopyPath(Copy copy) {
    return copy == Copy::kUser ? "Software\\Classes\\List"
                               : "SOFTWARE\\Classes\\List";
  }
  static HKEY CopyRoot(Copy copy) {
    return copy == Copy::kUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  }

  // A change of one copy, made through a handle of its own (this process's
  // "other handle"), or in another process; the view's own handle sees it
  // only through the files.
  static LONG Change(const MergedStep& step) {
    const std::string name = step.name;
    const Copy copy = step.copy;
    auto change = [name, copy, &step]() -> LONG {
      HKEY key = nullptr;
      LONG rc =
          RegCreateKeyExA(CopyRoot(copy), CopyPath(copy).c_str(), 0, nullptr, 0,
                          KEY_ALL_ACCESS, nullptr, &key, nullptr);
      if (rc != ERROR_SUCCESS) return rc;
      rc = step.kind == Step::kAdd ? AddKey(key, name)
                                   : RegDeleteKeyA(key, name.c_str());
      RegCloseKey(key);
      return rc;
    };
    return GetParam() == Changer::kOtherProcess ? InOtherProcess(change)
                                                : change();
  }

  TempHives hives_;
};

TEST_P(MergedEnumerationTest, SubKeysAnswerAsAWalkFromTheFirstWould) {
  for (Copy copy : {Copy::kUser, Copy::kMachine}) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(CopyRoot(copy), CopyPath(copy).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // A vector, not an initializer_list: the arrays behind the lists of a
    // conditional expression end with it, before the loop reads them.
    const std::vector<const char*> names =
        copy == Copy::kUser ? std::vector<const char*>{"h", "D", "b"}
                            : std::vector<const char*>{"f", "d"};
    for (const char* name : names) ASSERT_EQ(AddKey(key, name), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  HKEY view = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "List", 0, KEY_READ, &view),
            ERROR_SUCCESS);
  for (size_t i = 0; i < sizeof(kMergedSteps) / sizeof(kMergedSteps[0]); ++i) {
    const MergedStep& step = kMergedSteps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ", changes by " +
                 ChangerName(GetParam()));
    if (step.kind == Step::kRead) {
      EXPECT_EQ(NameAt(view, false, step.index), step.name);
    } else {
      ASSERT_EQ(Change(step), ERROR_SUCCESS);
    }
  }
  RegCloseKey(view);
}

INSTANTIATE_TEST_SUITE_P(Changes, MergedEnumerationTest,
                         ::testing::Values(Changer::kOtherHandle,
                                           Changer::kOtherProcess),
                         ChangerTestName);

// ---------------------------------------------------------------------------
// Work per entry
// ---------------------------------------------------------------------------

// SQLite's steps per entry of a whole enumeration of `key`, in order.
double StepsPerEntry(HKEY key, bool values, DWORD entries) {
  const uint64_t before = zeprtl::registry::StatementSteps();
  for (DWORD index = 0; index < entries; ++index) {
    if (NameAt(key, values, index) == "none") {
      ADD_FAILURE() << "ended at " << index;
      return 0;
    }
  }
  EXPECT_EQ(NameAt(key, values, entries), "none");
  return static_cast<double>(zeprtl::registry::StatementSteps() - before) /
         entries;
}

// Fills `path` beneath `root` with `count` sub-keys (or values) k0, k1, ...,
// in one batch.
void Fill(HKEY root, const std::string& path, bool values, DWORD count,
          DWORD first = 0) {
  ASSERT_EQ(ZeprtlRegBeginBatch(), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  for (DWORD i = first; i < first + count; ++i) {
    const std::string name = "k" + std::to_string(i);
    ASSERT_EQ(values ? AddValue(key, name) : AddKey(key, name), ERROR_SUCCESS);
  }
  RegCloseKey(key);
  ASSERT_EQ(ZeprtlRegEndBatch(TRUE), ERROR_SUCCESS);
}

// A walk from the first entry for each index would take ten times the steps
// per entry at 20,000 entries as at 2,000; a cursor takes the same.
constexpr DWORD kFew = 2000;
constexpr DWORD kMany = 20000;
constexpr double kMostGrowth = 1.25;

TEST(EnumerationWorkTest, StepsPerEntryDoNotGrowWithTheEntries) {
  TempRegistry registry;
  for (bool values : {false, true}) {
    SCOPED_TRACE(values ? "values" : "sub-keys");
    const std::string few = values ? "Software\\FewValues" : "Software\\Few";
    const std::string many = values ? "Software\\ManyValues" : "Software\\Many";
    Fill(HKEY_CURRENT_USER, few, values, kFew);
    Fill(HKEY_CURRENT_USER, many, values, kMany);
    HKEY small = nullptr;
    HKEY large = nullptr;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_CURRENT_USER, few.c_str(), 0, KEY_READ, &small),
        ERROR_SUCCESS);
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_CURRENT_USER, many.c_str(), 0, KEY_READ, &large),
        ERROR_SUCCESS);
    const double perFew = StepsPerEntry(small, values, kFew);
    const double perMany = StepsPerEntry(large, values, kMany);
    EXPECT_GT(perFew, 0);
    EXPECT_LE(perMany, perFew * kMostGrowth) << perFew << " then " << perMany;
    RegCloseKey(small);
    RegCloseKey(large);
  }
}

// The merged view, with about half the entries in each copy and a tenth of
// the names in both.
TEST(EnumerationWorkTest, MergedStepsPerEntryDoNotGrowWithTheEntries) {
  TempHives hives;
  double perEntry[2] = {};
  const DWORD counts[2] = {kFew, kMany};
  for (int i = 0; i < 2; ++i) {
    const std::string name = "List" + std::to_string(i);
    const DWORD half = counts[i] / 2;
    Fill(HKEY_CURRENT_USER, "Software\\Classes\\" + name, false, half);
    Fill(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\" + name, false,
         half + half / 10, half - half / 10);
    HKEY view = nullptr;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_READ, &view),
        ERROR_SUCCESS);
    perEntry[i] = StepsPerEntry(view, false, 2 * half);
    RegCloseKey(view);
  }
  EXPECT_GT(perEntry[0], 0);
  EXPECT_LE(perEntry[1], perEntry[0] * kMostGrowth)
      << perEntry[0] << " then " << perEntry[1];
}

}  // namespace

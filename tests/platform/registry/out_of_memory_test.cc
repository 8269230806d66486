// Registry calls with each allocation failing in turn, transient and
// persistent. A write of a new three-level path either succeeds with the
// whole path made or fails with ERROR_OUTOFMEMORY and makes no part of it,
// in one file and through the merged classes of the hives layout; a call
// that fails while opening a new file leaves the next call to open it anew;
// a read that fails while the store remembers its walk remembers nothing
// wrong.

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/platform/kernel/failing_new.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_hives.h"
#include "tests/support/temp_registry.h"

namespace {

// Where a case writes: `path` beneath `root`, whose keys then lie at
// `copyPath` beneath `copyRoot` (the same place, but for the classes root).
struct Place {
  const char* name;
  bool hives;  // the hives layout, else one file
  HKEY root;
  const char* path;
  HKEY copyRoot;
  const char* copyPath;
};

const Place kPlaces[] = {
    {"one file", false, HKEY_CURRENT_USER, "Software\\A\\B\\C",
     HKEY_CURRENT_USER, "Software\\A\\B\\C"},
    {"merged classes", true, HKEY_CLASSES_ROOT, "A\\B\\C", HKEY_LOCAL_MACHINE,
     "SOFTWARE\\Classes\\A\\B\\C"},
};

// A call that writes the path; it closes any handle it was given.
struct Write {
  const char* name;
  LONG (*call)(HKEY root, const char* path);
};

const Write kWrites[] = {
    {"RegCreateKeyExA",
     [](HKEY root, const char* path) {
       HKEY key = nullptr;
       DWORD disposition = 0;
       const LONG rc =
           RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &key, &disposition);
       if (rc == ERROR_SUCCESS) {
         EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
         EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
       } else {
         EXPECT_EQ(key, nullptr);
       }
       return rc;
     }},
    {"RegSetValueA",
     [](HKEY root, const char* path) {
       return RegSetValueA(root, path, REG_SZ, "made", 4);
     }},
};

std::string LastProblem() {
  char problem[512] = "";
  (void)ZeprtlRegLastProblem(problem, sizeof(problem));
  return problem;
}

LONG DeleteTree(HKEY root, const std::string& path) {
  const std::u16string wide(path.begin(), path.end());
  return RegDeleteTreeW(root, wide.c_str());
}

// The paths of each key along `path`: its first name, its first two names,
// and so on to the whole path.
std::vector<std::string> Levels(const std::string& path) {
  std::vector<std::string> levels;
  for (size_t end = path.find('\\'); end != std::string::npos;
       end = path.find('\\', end + 1)) {
    levels.push_back(path.substr(0, end));
  }
  levels.push_back(path);
  return levels;
}

// The keys of `path` beneath `root` that exist, as "1", "12", "123"... by
// level: "" when none does.
std::string ExistingLevels(HKEY root, const std::string& path) {
  std::string found;
  int level = 0;
  for (const std::string& prefix : Levels(path)) {
    ++level;
    if (KeyExists(root, prefix)) found += std::to_string(level);
  }
  return found;
}

TEST(RegistryOutOfMemoryTest, AWriteOfANewPathMakesAllOrNothing) {
  for (const Place& place : kPlaces) {
    for (const Write& write : kWrites) {
      SCOPED_TRACE(testing::Message() << write.name << ", " << place.name);
      std::unique_ptr<TempRegistry> file;
      std::unique_ptr<TempHives> hives;
      if (place.hives) {
        hives = std::make_unique<TempHives>();
      } else {
        file = std::make_unique<TempRegistry>();
      }
      // The new path is the last three levels of the copy's; the levels
      // above it stay.
      const std::vector<std::string> levels = Levels(place.copyPath);
      const std::string top = levels[levels.size() - 3];
      if (levels.size() > 3)
        CreateKey(place.copyRoot, levels[levels.size() - 4]);
      std::string all;
      for (size_t level = 1; level <= levels.size(); ++level)
        all += std::to_string(level);
      int refused = 0;
      SweepCalls("allocation", 2000, [&](int n, bool persistent) {
        const bool left = KeyExists(place.copyRoot, top);
        EXPECT_EQ(DeleteTree(place.copyRoot, top),
                  left ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        LONG rc;
        int failed;
        {
          FailingNew failing(n - 1, persistent ? kPersistentFailures : 1);
          rc = write.call(place.root, place.path);
          failed = failing.Failed();
        }
        const std::string made = ExistingLevels(place.copyRoot, place.copyPath);
        if (rc == ERROR_SUCCESS) {
          EXPECT_EQ(made, all);
          EXPECT_TRUE(KeyExists(place.root, place.path));
        } else {
          ++refused;
          EXPECT_EQ(rc, ERROR_OUTOFMEMORY) << LastProblem();
          EXPECT_EQ(made, all.substr(0, all.size() - 3)) << "a part was made";
        }
        EXPECT_TRUE(failed != 0 || rc == ERROR_SUCCESS);
        return failed;
      });
      EXPECT_GT(refused, 0);
    }
  }
}

// The first call of a process on a new file opens it, with each allocation
// failing in turn: a call that fails leaves no half-open file behind, and
// the next call opens it afresh and succeeds.
TEST(RegistryOutOfMemoryTest, AFailedOpenOfANewFileIsMadeAgainByTheNextCall) {
  TempRegistry registry;
  // The process builds its code page on first use and stops when it cannot;
  // it is built before the sweep.
  ASSERT_EQ(RegSetValueA(HKEY_CURRENT_USER, "Software\\Zep", REG_SZ, "x", 1),
            ERROR_SUCCESS);
  int refused = 0;
  SweepCalls("allocation", 2000, [&](int n, bool persistent) {
    ZeprtlRegReset();
    for (const char* suffix : {"", "-wal", "-shm"})
      (void)unlink((registry.path() + suffix).c_str());
    LONG rc;
    int failed;
    {
      FailingNew failing(n - 1, persistent ? kPersistentFailures : 1);
      rc = RegSetValueA(HKEY_CURRENT_USER, "Software\\Zep", REG_SZ, "x", 1);
      failed = failing.Failed();
    }
    if (failed == 0) {
      EXPECT_EQ(rc, ERROR_SUCCESS) << LastProblem();
      return 0;
    }
    ++refused;
    EXPECT_TRUE(rc == ERROR_OUTOFMEMORY || rc == ERROR_SUCCESS) << rc;
    EXPECT_EQ(RegSetValueA(HKEY_CURRENT_USER, "Software\\Zep", REG_SZ, "y", 1),
              ERROR_SUCCESS)
        << LastProblem();
    return failed;
  });
  EXPECT_GT(refused, 0);
}

// The default value of `name` beneath `parent` is its own name.
bool ReadsAsItself(HKEY parent, const std::string& name) {
  char text[64] = "";
  LONG size = sizeof(text);
  return RegQueryValueA(parent, name.c_str(), text, &size) == ERROR_SUCCESS &&
         name == text;
}

// Reads of keys with long names, each with every allocation failing in turn,
// among siblings with short names that the store remembers from their own
// reads: a read that fails while the store remembers its walk leaves no
// memory that leads a name to another key, so every sibling still reads as
// itself after each run. The siblings outnumber the store's slots, so that a
// long name's slot holds a short one when it is first read.
TEST(RegistryOutOfMemoryTest, AFailedReadRemembersNoWalkWrong) {
  TempRegistry registry;
  constexpr int kSiblings = 2048;
  HKEY parent = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Many", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &parent, nullptr),
            ERROR_SUCCESS);
  std::vector<std::string> siblings;
  for (int i = 0; i < kSiblings; ++i)
    siblings.push_back("k" + std::to_string(i));
  std::vector<std::string> longNames;
  for (int i = 0; i < 2; ++i)
    longNames.push_back("a-key-whose-name-is-far-longer-than-its-siblings-" +
                        std::to_string(i));
  ASSERT_EQ(ZeprtlRegBeginBatch(), ERROR_SUCCESS);
  for (const auto* names : {&siblings, &longNames}) {
    for (const std::string& name : *names) {
      ASSERT_EQ(RegSetValueA(parent, name.c_str(), REG_SZ, name.c_str(), 0),
                ERROR_SUCCESS);
    }
  }
  ASSERT_EQ(ZeprtlRegEndBatch(TRUE), ERROR_SUCCESS);
  ZeprtlRegReset();  // forgets the walks of the writes, closes `parent`
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Many", 0, KEY_READ, &parent),
      ERROR_SUCCESS);
  // Of the siblings that share a slot, the one read last holds it, and would
  // read another key were the slot left half-written: each pass reads them in
  // the order opposite to the pass before, so that it reads that one first.
  bool backwards = false;
  auto wrongSiblings = [&] {
    backwards = !backwards;
    int wrong = 0;
    for (size_t i = 0; i < siblings.size(); ++i) {
      const std::string& name =
          siblings[backwards ? siblings.size() - 1 - i : i];
      wrong += !ReadsAsItself(parent, name);
    }
    return wrong;
  };
  ASSERT_EQ(wrongSiblings(), 0);
  int refused = 0;
  // The Nth allocation alone failing, N = 1, 2, ... until a read meets none.
  for (const std::string& name : longNames) {
    for (int n = 1, failed = 1; failed != 0; ++n) {
      SCOPED_TRACE(testing::Message() << name << ", allocation " << n);
      ASSERT_LE(n, 100) << "still meeting failures";
      bool read;
      {
        FailingNew failing(n - 1, 1);
        read = ReadsAsItself(parent, name);
        failed = failing.Failed();
      }
      refused += !read;
      EXPECT_TRUE(read || failed != 0);
      EXPECT_EQ(wrongSiblings(), 0);
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
}

}  // namespace

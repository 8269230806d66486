// Several zeprtl processes of every writing kind at once on one registry, in
// the one-file layout and in the two hives: every command exits 0 (a change
// that committed is never reported as failed) and the registry ends exactly
// as the commands say. Writers killed at random moments lose no change
// whose command exited 0, and leave a sound file.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/child_process.h"
#include "tests/support/registry_dump.h"
#include "tests/support/registry_state.h"
#include "tests/support/temp_hives.h"
#include "tests/support/temp_registry.h"
#include "tests/support/tool_runner.h"

namespace {

typedef std::vector<std::string> Args;
typedef std::vector<std::string> Lines;

// The registry of one test run: one file, or the two hives.
class Layout {
 public:
  explicit Layout(bool hives) {
    if (hives) {
      hives_ = std::make_unique<TempHives>();
    } else {
      one_ = std::make_unique<TempRegistry>();
    }
  }
  const std::string& folder() const {
    return hives_ ? hives_->folder() : one_->folder();
  }
  // The files whose soundness the tests check.
  std::vector<std::string> files() const {
    if (hives_) return {hives_->machine(), hives_->user()};
    return {one_->path()};
  }

 private:
  std::unique_ptr<TempRegistry> one_;
  std::unique_ptr<TempHives> hives_;
};

// Runs the tool once in the test's process, for setting up and for states to
// compare with.
ToolResult RunOnce(const Layout& layout, const Args& args) {
  ToolResult result = RunTool(layout.folder(), args);
  ZeprtlRegReset();  // see what the tool wrote
  return result;
}

// Runs each list of commands in a process of its own, the commands of one
// list one after another; every list starts at once, released together.
// Returns each command's result, by list.
std::vector<std::vector<ToolResult>> RunTogether(
    const Layout& layout, const std::vector<std::vector<Args>>& lists) {
  int release[2];
  std::vector<std::vector<ToolResult>> results(lists.size());
  if (pipe2(release, O_CLOEXEC) != 0) return results;
  std::vector<pid_t> children;
  for (size_t list = 0; list < lists.size(); ++list) {
    const std::string folder = layout.folder() + "/list" + std::to_string(list);
    (void)mkdir(folder.c_str(), 0700);
    const pid_t child = fork();
    if (child < 0) {
      ADD_FAILURE() << "cannot start process " << list;
      break;
    }
    if (child == 0) {
      close(release[1]);
      char ignored;
      while (read(release[0], &ignored, 1) > 0) {
      }
      for (size_t i = 0; i < lists[list].size(); ++i) {
        const std::string place = folder + "/" + std::to_string(i);
        (void)mkdir(place.c_str(), 0700);
        const ToolResult result = RunTool(place, lists[list][i]);
        WriteFile(place + "/status", std::to_string(result.status));
      }
      _exit(0);
    }
    children.push_back(child);
  }
  close(release[0]);
  close(release[1]);  // every child sees the end of the pipe now
  for (size_t list = 0; list < children.size(); ++list) {
    int ended = 0;
    EXPECT_EQ(waitpid(children[list], &ended, 0), children[list]);
    const std::string folder = layout.folder() + "/list" + std::to_string(list);
    for (size_t i = 0; i < lists[list].size(); ++i) {
      const std::string place = folder + "/" + std::to_string(i);
      ToolResult result;
      const std::string exitStatus = ReadFile(place + "/status");
      result.status = exitStatus.empty() ? -1 : std::stoi(exitStatus);
      result.out = ReadFile(place + "/stdout");
      result.err = ReadFile(place + "/stderr");
      results[list].push_back(result);
    }
  }
  ZeprtlRegReset();  // see what the tools wrote
  return results;
}

// Every command of every list exited 0.
void ExpectAllSucceeded(const std::vector<std::vector<Args>>& lists,
                        const std::vector<std::vector<ToolResult>>& results) {
  for (size_t list = 0; list < lists.size(); ++list) {
    ASSERT_EQ(results[list].size(), lists[list].size());
    for (size_t i = 0; i < lists[list].size(); ++i) {
      const ToolResult& result = results[list][i];
      if (result.status == 0) continue;
      ADD_FAILURE() << "list " << list << " command " << i << " ("
                    << lists[list][i][0] << ") exited " << result.status << ": "
                    << result.err;
    }
  }
}

void ExpectSoundFiles(const Layout& layout) {
  for (const std::string& file : layout.files()) {
    SCOPED_TRACE(file);
    EXPECT_EQ(IntegrityVerdict(file), "ok");
  }
}

// `count` copies of `args`.
std::vector<Args> Repeated(const Args& args, int count) {
  return std::vector<Args>(count, args);
}

constexpr bool kLayouts[] = {false, true};  // hives?
std::string LayoutName(bool hives) { return hives ? "hives" : "one file"; }

// ---------------------------------------------------------------------------
// Every writing kind at once
// ---------------------------------------------------------------------------

constexpr int kCommands = 5;  // per process

// Every root after one registration of the server into fresh files,
// machine-wide, and for the user too when `forUser`.
Lines Registered(bool hives, bool forUser) {
  Layout layout(hives);
  EXPECT_EQ(RunOnce(layout, {"register", ZEPRTL_TEST_LIBRARY}).status, 0);
  if (forUser) {
    EXPECT_EQ(
        RunOnce(layout, {"register", "--user", ZEPRTL_TEST_LIBRARY}).status, 0);
  }
  return DumpAllRoots();
}

// Three processes register the server again and again while two read it,
// each reader in one snapshot. (`info` and `reg query` read call by call,
// and may meet the class key between the registration script's removal and
// its making again; `info` reads beside writers of other keys below.)
TEST(ConcurrentWritersTest, RegistrationsBesideReaders) {
  for (bool hives : kLayouts) {
    SCOPED_TRACE(LayoutName(hives));
    const Lines registered = Registered(hives, false);
    Layout layout(hives);
    ASSERT_EQ(RunOnce(layout, {"register", ZEPRTL_TEST_LIBRARY}).status, 0);
    const Args registration = {"register", ZEPRTL_TEST_LIBRARY};
    const std::vector<std::vector<Args>> lists = {
        Repeated(registration, kCommands), Repeated(registration, kCommands),
        Repeated(registration, kCommands), Repeated({"classes"}, kCommands),
        Repeated({"reg", "export", "HKCR\\CLSID"}, kCommands)};
    ASSERT_NO_FATAL_FAILURE(
        ExpectAllSucceeded(lists, RunTogether(layout, lists)));
    EXPECT_EQ(DumpAllRoots(), registered);
    ExpectSoundFiles(layout);
  }
}

// Registrations and unregistrations interleaved, in three processes that
// each end with a registration, beside readers. Each command is one
// transaction, so whichever commits last leaves the full registration; in
// the hives one of them registers for the user.
TEST(ConcurrentWritersTest, RegistrationsAndUnregistrationsInterleaved) {
  for (bool hives : kLayouts) {
    SCOPED_TRACE(LayoutName(hives));
    const Lines registered = Registered(hives, hives);
    Layout layout(hives);
    std::vector<std::vector<Args>> lists;
    for (int writer = 0; writer < 3; ++writer) {
      const bool forUser = hives && writer == 2;
      std::vector<Args> commands;
      for (int i = 0; i < kCommands; ++i) {
        const bool last = i + 1 == kCommands;
        Args args = {i % 2 == 0 || last ? "register" : "unregister"};
        if (forUser) args.push_back("--user");
        args.push_back(ZEPRTL_TEST_LIBRARY);
        commands.push_back(args);
      }
      lists.push_back(commands);
    }
    lists.push_back(Repeated({"classes"}, kCommands));
    lists.push_back(Repeated({"reg", "export", "HKCR"}, kCommands));
    ASSERT_NO_FATAL_FAILURE(
        ExpectAllSucceeded(lists, RunTogether(layout, lists)));
    EXPECT_EQ(DumpAllRoots(), registered);
    ExpectSoundFiles(layout);
  }
}

// The registry's root for writer `w`: the user's and the machine's take
// turns, so that in the hives both files are written at once.
struct WriterRoot {
  HKEY key;
  const char* name;      // in the tool's key paths, scripts and dumps
  const char* fullName;  // in .reg files
};
WriterRoot RootOf(int writer) {
  if (writer % 2 == 0) return {HKEY_CURRENT_USER, "HKCU", "HKEY_CURRENT_USER"};
  return {HKEY_LOCAL_MACHINE, "HKLM", "HKEY_LOCAL_MACHINE"};
}

// The commands of writer `w` on its own key Software\ZepW<w>: per round a
// key added, a key imported, a key made by a script, and every second
// round the added key deleted again. Writes the files the commands read.
std::vector<Args> KeyCommands(const Layout& layout, int writer) {
  const WriterRoot root = RootOf(writer);
  const std::string own =
      std::string(root.name) + "\\Software\\ZepW" + std::to_string(writer);
  const std::string script =
      layout.folder() + "/writer" + std::to_string(writer) + ".rgs";
  WriteFile(script, std::string(root.name) + " { Software { ZepW" +
                        std::to_string(writer) + " { S%N% = s '%N%' } } }");
  std::vector<Args> commands;
  for (int i = 0; i < kCommands; ++i) {
    const std::string n = std::to_string(i);
    const std::string imported =
        layout.folder() + "/writer" + std::to_string(writer) + "-" + n + ".reg";
    WriteFile(imported, "Windows Registry Editor Version 5.00\n\n[" +
                            std::string(root.fullName) + "\\Software\\ZepW" +
                            std::to_string(writer) + "\\I" + n + "]\n\"v\"=\"" +
                            n + "\"\n");
    commands.push_back({"reg", "add", own + "\\A" + n, "--value", "v", "--type",
                        "REG_SZ", "--data", n});
    commands.push_back({"reg", "import", imported});
    commands.push_back({"script", "apply", script, "-D", "N=" + n});
    if (i % 2 == 1) commands.push_back({"reg", "delete", own + "\\A" + n});
  }
  return commands;
}

// What KeyCommands leaves beneath Software\ZepW<w>, as DumpKey gives it.
Lines KeysLeft(int writer) {
  const std::string own = std::string(RootOf(writer).name) +
                          "\\Software\\ZepW" + std::to_string(writer);
  Lines lines = {own};
  for (int i = 0; i < kCommands; ++i) {
    const std::string n = std::to_string(i);
    if (i % 2 == 0) {
      lines.push_back(own + "\\A" + n);
      lines.push_back(own + "\\A" + n + " [v] = S'" + n + "'");
    }
    lines.push_back(own + "\\I" + n);
    lines.push_back(own + "\\I" + n + " [v] = S'" + n + "'");
    lines.push_back(own + "\\S" + n);
    lines.push_back(own + "\\S" + n + " @ = S'" + n + "'");
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(ConcurrentWritersTest, AddDeleteImportAndScriptOnDisjointKeys) {
  constexpr int kWriters = 4;
  for (bool hives : kLayouts) {
    SCOPED_TRACE(LayoutName(hives));
    Layout layout(hives);
    ASSERT_EQ(RunOnce(layout, {"register", ZEPRTL_TEST_LIBRARY}).status, 0);
    ASSERT_EQ(RunOnce(layout, {"reg", "add", "HKCU\\Software"}).status, 0);
    const Lines before = DumpAllRoots();
    std::vector<std::vector<Args>> lists;
    for (int w = 0; w < kWriters; ++w) lists.push_back(KeyCommands(layout, w));
    lists.push_back(Repeated({"info"}, kCommands));
    lists.push_back(Repeated({"classes"}, kCommands));
    ASSERT_NO_FATAL_FAILURE(
        ExpectAllSucceeded(lists, RunTogether(layout, lists)));
    for (int w = 0; w < kWriters; ++w) {
      SCOPED_TRACE("writer " + std::to_string(w));
      const WriterRoot root = RootOf(w);
      EXPECT_EQ(
          DumpKey(root.key, root.name, "Software\\ZepW" + std::to_string(w)),
          KeysLeft(w));
    }
    // Nothing else changed: the registration the readers read is whole.
    Lines others;
    for (const std::string& line : DumpAllRoots()) {
      if (line.find("\\ZepW") == std::string::npos) others.push_back(line);
    }
    EXPECT_EQ(others, before);
    ExpectSoundFiles(layout);
  }
}

// ---------------------------------------------------------------------------
// Writers killed at random moments
// ---------------------------------------------------------------------------

// Writers of single keys and of imports of three keys run three at a time;
// a seeded choice of them is killed at a seeded moment within its run.
TEST(ConcurrentWritersTest, KilledWritersLoseNoChangeThatExitedZero) {
  constexpr int kRounds = 10;
  constexpr int kAtOnce = 3;
  constexpr long kLongestWaitMicroseconds = 40000;
  std::mt19937 seeded(20261217);
  for (bool hives : kLayouts) {
    SCOPED_TRACE(LayoutName(hives));
    Layout layout(hives);
    ASSERT_EQ(RunOnce(layout, {"reg", "add", "HKCU\\Software\\Kill"}).status,
              0);
    ASSERT_EQ(RunOnce(layout, {"reg", "add", "HKLM\\Software\\Kill"}).status,
              0);
    struct Change {
      std::string root;  // HKCU or HKLM
      std::string name;
      bool imported = false;  // three keys NAME-0..2, else one key NAME
      bool exitedZero = false;
    };
    std::vector<Change> changes;
    for (int round = 0; round < kRounds; ++round) {
      std::vector<std::unique_ptr<ChildProcess>> children;
      std::vector<long> waits;
      for (int slot = 0; slot < kAtOnce; ++slot) {
        Change change;
        change.root = slot % 2 == 0 ? "HKCU" : "HKLM";
        change.name = "R" + std::to_string(round) + "W" + std::to_string(slot);
        change.imported = seeded() % 2 == 0;
        Args argv = {ZEPRTL_TEST_TOOL};
        if (change.imported) {
          const std::string file = layout.folder() + "/" + change.name + ".reg";
          std::string text = "Windows Registry Editor Version 5.00\n";
          const std::string longRoot = change.root == "HKCU"
                                           ? "HKEY_CURRENT_USER"
                                           : "HKEY_LOCAL_MACHINE";
          for (int k = 0; k < 3; ++k) {
            text += "\n[" + longRoot + "\\Software\\Kill\\" + change.name +
                    "-" + std::to_string(k) + "]\n\"v\"=\"" + change.name +
                    "\"\n";
          }
          WriteFile(file, text);
          argv.insert(argv.end(), {"reg", "import", file});
        } else {
          argv.insert(
              argv.end(),
              {"reg", "add", change.root + "\\Software\\Kill\\" + change.name,
               "--value", "v", "--data", change.name});
        }
        // Two in three are killed, the rest run to their end.
        waits.push_back(
            seeded() % 3 == 0
                ? -1
                : static_cast<long>(seeded() % kLongestWaitMicroseconds));
        children.push_back(std::make_unique<ChildProcess>(
            argv, std::vector<std::string>{}, layout.folder(), change.name));
        ASSERT_TRUE(children.back()->started());
        changes.push_back(change);
      }
      const long start = MonotonicMicroseconds();
      std::vector<int> order(kAtOnce);
      for (int slot = 0; slot < kAtOnce; ++slot) order[slot] = slot;
      std::sort(order.begin(), order.end(),
                [&](int a, int b) { return waits[a] < waits[b]; });
      for (int slot : order) {
        Change& change = changes[changes.size() - kAtOnce + slot];
        ChildOutcome outcome;
        if (waits[slot] < 0) {
          outcome = children[slot]->Wait();
        } else {
          const long due = start + waits[slot] - MonotonicMicroseconds();
          if (due > 0) SleepMicroseconds(due);
          outcome = children[slot]->Kill();
        }
        change.exitedZero = outcome.status == 0;
        EXPECT_TRUE(outcome.killed || outcome.status == 0) << outcome.err;
      }
    }
    ZeprtlRegReset();
    ExpectSoundFiles(layout);
    int kept = 0;
    for (const Change& change : changes) {
      SCOPED_TRACE(change.root + " " + change.name);
      const HKEY root =
          change.root == "HKCU" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
      const std::string key = "Software\\Kill\\" + change.name;
      Lines expected;
      if (change.imported) {
        for (int k = 0; k < 3; ++k) {
          const std::string one = key + "-" + std::to_string(k);
          expected.push_back(change.root + "\\" + one);
          expected.push_back(change.root + "\\" + one + " [v] = S'" +
                             change.name + "'");
        }
      } else {
        expected = {change.root + "\\" + key,
                    change.root + "\\" + key + " [v] = S'" + change.name + "'"};
      }
      Lines found;
      for (const std::string& part :
           change.imported ? Lines{key + "-0", key + "-1", key + "-2"}
                           : Lines{key}) {
        const Lines lines = DumpKey(root, change.root, part);
        found.insert(found.end(), lines.begin(), lines.end());
      }
      // Whole when its command exited 0. An import is one transaction, so
      // a killed one is whole or absent; `reg add` makes its key and sets
      // its value in two calls, and may be killed between them.
      if (change.exitedZero) {
        EXPECT_EQ(found, expected) << "exited 0";
        ++kept;
      } else if (change.imported && !found.empty()) {
        EXPECT_EQ(found, expected) << "a killed import";
      }
    }
    EXPECT_GT(kept, 0);
  }
}

}  // namespace

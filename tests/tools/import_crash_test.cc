// `zeprtl reg import` killed with SIGKILL leaves the registry sound and as it
// was before the import, or, when the kill came after the import's one
// transaction was committed, exactly as the whole import leaves it.
//
// The kills come two ways. By registry call: the real tool runs with
// registry_call_kill preloaded and ends itself at its Nth registry call, for
// N = 1, 2, ... until a run makes fewer calls than N and so completes. By
// time: at even steps across the time one whole import takes; where such a
// kill lands varies, so it is checked only against the two states allowed.

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/registry_dump.h"
#include "tests/support/registry_state.h"
#include "tests/support/temp_registry.h"

namespace {

using Lines = std::vector<std::string>;

constexpr int kNewKeys = 12;
// More registry calls than the import makes.
constexpr int kCallLimit = 1000;
// The kill moments by time: this many even steps across one whole import.
constexpr int kTimeSteps = 10;

const char kBase[] = "Software\\CrashImport";

// Removes a key, changes a value and removes another, and adds a dozen keys
// with two values each.
std::string ImportFile() {
  std::string text = "Windows Registry Editor Version 5.00\n\n";
  text += "[-HKEY_CURRENT_USER\\Software\\CrashImport\\Old]\n\n";
  text += "[HKEY_CURRENT_USER\\Software\\CrashImport\\Keep]\n";
  text += "\"Gone\"=-\n\"Changed\"=\"after\"\n\n";
  for (int i = 0; i < kNewKeys; ++i) {
    text += "[HKEY_CURRENT_USER\\Software\\CrashImport\\New\\Key" +
            std::to_string(i) + "]\n@=\"value " + std::to_string(i) +
            "\"\n\"Number\"=dword:0000000" + std::to_string(i % 10) + "\n\n";
  }
  return text;
}

// The sorted dump of every root that the whole import makes of `before`.
Lines AfterImport(const Lines& before) {
  const std::string base = std::string("HKCU\\") + kBase;
  Lines after;
  for (const std::string& line : before) {
    if (line.rfind(base + "\\Old", 0) == 0) continue;
    if (line == base + "\\Keep [Gone] = S'old'") continue;
    after.push_back(line == base + "\\Keep [Changed] = S'before'"
                        ? base + "\\Keep [Changed] = S'after'"
                        : line);
  }
  after.push_back(base + "\\New");
  for (int i = 0; i < kNewKeys; ++i) {
    const std::string key = base + "\\New\\Key" + std::to_string(i);
    after.push_back(key);
    after.push_back(key + " @ = S'value " + std::to_string(i) + "'");
    after.push_back(key + " [Number] = D" + std::to_string(i % 10));
  }
  std::sort(after.begin(), after.end());
  return after;
}

class ImportCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = registry_.folder() + "/import.reg";
    WriteFile(file_, ImportFile());
    path_ = registry_.folder() + "/killed.db";
    ASSERT_NO_FATAL_FAILURE(Prepare());
    before_ = Contents();
    after_ = AfterImport(before_);
  }

  // Makes the registry file hold the state before the import.
  void Prepare() {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      (void)remove((path_ + suffix).c_str());
    }
    UseRegistryFile(path_);
    const std::string base = kBase;
    SetString(HKEY_CURRENT_USER, base + "\\Keep", "Gone", "old");
    SetString(HKEY_CURRENT_USER, base + "\\Keep", "Changed", "before");
    SetString(HKEY_CURRENT_USER, base + "\\Old\\Deep", "", "deep");
    SetString(HKEY_CURRENT_USER, base + "\\Old", "Name", "old");
    ZeprtlRegReset();  // closed: the file alone holds the registry
  }

  // Starts the tool's import with registry_call_kill preloaded, killing it
  // at registry call `killAt` (0: never).
  std::unique_ptr<ChildProcess> StartImport(int killAt) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The preloaded library comes before the sanitizer's runtime in the
    // list of libraries, which AddressSanitizer refuses unless told.
    const std::string asanOptions =
        std::string("ASAN_OPTIONS=") +
        (asan != nullptr ? std::string(asan) + ":" : "") +
        "verify_asan_link_order=0";
    auto tool = std::make_unique<ChildProcess>(
        std::vector<std::string>{ZEPRTL_TEST_TOOL, "--registry", path_, "reg",
                                 "import", file_},
        std::vector<std::string>{
            std::string("LD_PRELOAD=") + ZEPRTL_TEST_REGISTRY_CALL_KILL,
            asanOptions,
            "ZEPRTL_TEST_KILL_AT_REGISTRY_CALL=" + std::to_string(killAt)},
        registry_.folder(), "import");
    EXPECT_TRUE(tool->started());
    return tool;
  }

  // The registry file after the tool ended: sound, and its keys and values,
  // sorted.
  Lines Check() {
    EXPECT_EQ(IntegrityVerdict(path_), "ok");
    return Contents();
  }

  Lines Contents() {
    UseRegistryFile(path_);
    Lines lines = DumpAllRoots();
    ZeprtlRegReset();
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  TempRegistry registry_;
  std::string file_;
  std::string path_;
  Lines before_;
  Lines after_;
};

TEST_F(ImportCrashTest, KillAtEachRegistryCall) {
  int callsBeforeCommit = 0;
  bool committed = false;
  for (int n = 1; n <= kCallLimit; ++n) {
    SCOPED_TRACE("killed at registry call " + std::to_string(n));
    ASSERT_NO_FATAL_FAILURE(Prepare());
    const ChildOutcome outcome = StartImport(n)->Wait();
    if (!outcome.killed) {
      // Fewer calls than n: this run went through to its end.
      ASSERT_EQ(outcome.status, 0) << outcome.err;
      ASSERT_EQ(Check(), after_);
      break;
    }
    // The flush after the commit is a registry call too: a kill there finds
    // the whole import done. Before the commit, nothing of it is there.
    const Lines state = Check();
    if (state == after_) {
      committed = true;
      continue;
    }
    ASSERT_FALSE(committed) << "the import came undone after its commit";
    ASSERT_EQ(state, before_);
    callsBeforeCommit = n;
  }
  // At least one call for each key and value the file names.
  EXPECT_GT(callsBeforeCommit, 3 * kNewKeys);
}

TEST_F(ImportCrashTest, KillAtTimePoints) {
  long duration = 0;
  for (int run = 0; run < 2; ++run) {
    ASSERT_NO_FATAL_FAILURE(Prepare());
    const long start = MonotonicMicroseconds();
    const ChildOutcome completed = StartImport(0)->Wait();
    const long elapsed = MonotonicMicroseconds() - start;
    duration = run == 0 ? elapsed : std::min(duration, elapsed);
    ASSERT_EQ(completed.status, 0) << completed.err;
    ASSERT_EQ(Check(), after_);
  }
  for (int step = 0; step < kTimeSteps; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step) + " of " +
                 std::to_string(kTimeSteps));
    ASSERT_NO_FATAL_FAILURE(Prepare());
    std::unique_ptr<ChildProcess> tool = StartImport(0);
    SleepMicroseconds(duration * step / kTimeSteps);
    const ChildOutcome outcome = tool->Kill();
    EXPECT_TRUE(outcome.killed || outcome.status == 0) << outcome.err;
    const Lines state = Check();
    EXPECT_TRUE(state == before_ || state == after_)
        << "neither the state before the import nor the state after it";
  }
}

}  // namespace

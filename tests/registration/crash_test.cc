// A registration killed with SIGKILL at any moment leaves a sound registry
// from which the next registration gives exactly the full registration.
//
// The kills come two ways. By registry call: a small program loads the
// server and calls DllRegisterServer, and ends itself at its Nth registry
// call, for N = 1, 2, ... until a run makes fewer calls than N and so
// completes. By time: the real `zeprtl register` is killed at even steps
// across the time one whole run takes; where the kill lands varies from run
// to run, so everything checked must hold wherever it lands.

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/registration/crash_fixture.h"

namespace {

// The registry a killed registration starts from.
struct StartState {
  const char* name;
  bool registered;  // an earlier registration is in place
};
constexpr StartState kStartStates[] = {
    {"NoRegistryFile", false},
    {"EarlierRegistration", true},
};
void PrintTo(const StartState& state, std::ostream* out) { *out << state.name; }

// More registry calls than one registration makes.
constexpr int kCallLimit = 1000;
// The kill moments by time: this many even steps across one whole run.
constexpr int kTimeSteps = 10;

class RegistrationCrashTest : public CrashFixture,
                              public ::testing::WithParamInterface<StartState> {
 protected:
  // Makes the registry file `path` hold the start state.
  void Prepare(const std::string& path) {
    RemoveFile(path);
    if (GetParam().registered) CopyRegistered(path);
  }

  // Runs the real tool's registration into `path`, killed after
  // `microseconds` unless it has ended by then.
  ChildOutcome RegisterWithToolKilledAfter(const std::string& path,
                                           long microseconds) {
    ChildProcess tool(
        {ZEPRTL_TEST_TOOL, "--registry", path, "register", ZEPRTL_TEST_LIBRARY},
        {}, registry_->folder(), "tool");
    EXPECT_TRUE(tool.started());
    SleepMicroseconds(microseconds);
    return tool.Kill();
  }
};

TEST_P(RegistrationCrashTest, KillAtEachRegistryCall) {
  const std::string path = File("killed");
  int calls = 0;
  for (int n = 1; n <= kCallLimit; ++n) {
    SCOPED_TRACE("killed at registry call " + std::to_string(n));
    Prepare(path);
    ChildProcess child(
        {ZEPRTL_TEST_REGISTERING_CHILD, ZEPRTL_TEST_LIBRARY, "register"},
        {"ZEPRTL_REGISTRY=" + path,
         "ZEPRTL_TEST_KILL_AT_REGISTRY_CALL=" + std::to_string(n)},
        registry_->folder(), "child");
    ASSERT_TRUE(child.started());
    const ChildOutcome outcome = child.Wait();
    if (!outcome.killed) {
      // Fewer calls than n: this run went through to its end.
      ASSERT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(outcome.out, "register 0x00000000\n");
      UseRegistryFile(path);
      EXPECT_EQ(DumpAllRoots(), registered_);
      calls = n - 1;
      break;
    }
    ASSERT_NO_FATAL_FAILURE(CheckRecovers(path));
  }
  // The sweep ended with a complete run, after as many kills as the
  // registration makes registry calls (the script alone makes dozens).
  EXPECT_GT(calls, 20);
}

TEST_P(RegistrationCrashTest, KillAtTimePoints) {
  // Whole runs, to spread the kill moments over the shorter of two (the
  // first one also warms the caches).
  const std::string path = File("timed");
  long duration = 0;
  for (int run = 0; run < 2; ++run) {
    Prepare(path);
    const long start = MonotonicMicroseconds();
    ChildProcess whole(
        {ZEPRTL_TEST_TOOL, "--registry", path, "register", ZEPRTL_TEST_LIBRARY},
        {}, registry_->folder(), "tool");
    const ChildOutcome completed = whole.Wait();
    const long elapsed = MonotonicMicroseconds() - start;
    duration = run == 0 ? elapsed : std::min(duration, elapsed);
    ASSERT_EQ(completed.status, 0) << completed.err;
    ASSERT_NO_FATAL_FAILURE(CheckRecovers(path));
  }
  for (int step = 0; step < kTimeSteps; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step) + " of " +
                 std::to_string(kTimeSteps));
    Prepare(path);
    const ChildOutcome outcome =
        RegisterWithToolKilledAfter(path, duration * step / kTimeSteps);
    // Killed, or ended on its own just before the kill.
    EXPECT_TRUE(outcome.killed || outcome.status == 0) << outcome.err;
    ASSERT_NO_FATAL_FAILURE(CheckRecovers(path));
  }
}

INSTANTIATE_TEST_SUITE_P(From, RegistrationCrashTest,
                         ::testing::ValuesIn(kStartStates),
                         [](const ::testing::TestParamInfo<StartState>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

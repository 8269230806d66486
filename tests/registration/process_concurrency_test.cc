// Four processes register and unregister the server at the same time, all in
// one registry file. Each call succeeds or fails with one of the results a
// registration can meet when another process changes the same keys between
// two of its registry calls; the registry stays sound, and once they have
// all ended one registration gives exactly the full registration and the
// unregistration after it removes exactly what a clean one removes.

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/registration/crash_fixture.h"

namespace {

constexpr int kProcesses = 4;
constexpr int kCycles = 5;  // registrations and unregistrations per process

// The results a call may give while other processes work on the same keys.
struct NamedResult {
  HRESULT value;
  const char* name;
};
constexpr NamedResult kAcceptedResults[] = {
    {S_OK, "S_OK"},
    // The script engine's failure: another process removed a key that this
    // registration had just opened or created, so a write below it failed.
    {DISP_E_EXCEPTION, "DISP_E_EXCEPTION"},
};

// The name of `value` among the accepted results, or "".
std::string AcceptedName(HRESULT value) {
  for (const NamedResult& result : kAcceptedResults) {
    if (result.value == value) return result.name;
  }
  return "";
}

using ProcessConcurrencyTest = CrashFixture;

TEST_F(ProcessConcurrencyTest, FourProcessesRegisterAndUnregisterAtOnce) {
  // The registry file exists before the processes start: several processes
  // making a new file at once is not what this test is about.
  const std::string path = File("shared");
  ASSERT_NO_FATAL_FAILURE(OpenRegistryFile(path));
  ZeprtlRegReset();
  int start[2];
  ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < kProcesses; ++i) {
    children.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{ZEPRTL_TEST_REGISTERING_CHILD,
                                 ZEPRTL_TEST_LIBRARY, "cycle",
                                 std::to_string(kCycles)},
        std::vector<std::string>{"ZEPRTL_REGISTRY=" + path},
        registry_->folder(), "cycle" + std::to_string(i), start[0]));
    ASSERT_TRUE(children.back()->started());
  }
  close(start[0]);
  close(start[1]);  // every child sees the end of its input now

  for (int i = 0; i < kProcesses; ++i) {
    SCOPED_TRACE("process " + std::to_string(i));
    const ChildOutcome outcome = children[i]->Wait();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::istringstream lines(outcome.out);
    std::string call;
    unsigned value = 0;
    int calls = 0;
    while (lines >> call >> std::hex >> value) {
      ++calls;
      const HRESULT result = static_cast<HRESULT>(value);
      EXPECT_NE(AcceptedName(result), "")
          << call << " gave 0x" << std::hex << value;
      // Unregistration reports success whatever its script met.
      if (call == "unregister") {
        EXPECT_EQ(result, S_OK);
      }
    }
    EXPECT_EQ(calls, 2 * kCycles) << outcome.out;
  }

  ASSERT_EQ(IntegrityVerdict(path), "ok");
  UseRegistryFile(path);
  ASSERT_EQ(registerServer_(), S_OK);
  EXPECT_EQ(DumpAllRoots(), registered_);
  ASSERT_EQ(unregisterServer_(), S_OK);
  EXPECT_EQ(DumpAllRoots(), unregistered_);
}

}  // namespace

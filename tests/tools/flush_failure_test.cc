// A writing command whose flush fails after its change committed: it fails
// (status 1) with one line saying that the change is committed, and the
// change is in the registry. The log's syncs fail in the tool through a
// preloaded fdatasync (log_syncs_preload).

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/child_process.h"
#include "tests/support/database_watcher.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_registry.h"

namespace {

TEST(FlushFailureTest, CommittedChangeIsReportedAsCommitted) {
  TempRegistry registry;
  SetString(HKEY_CURRENT_USER, "Software\\Before", "", "x");
  ChildOutcome outcome;
  {
    // The log holds a transaction already and stays (the watcher's
    // connection keeps it): the command's commit only appends to it, which
    // syncs nothing, and the flush is the first to sync it.
    DatabaseWatcher watcher(registry.path());
    ZeprtlRegReset();
    // The preloaded library comes before the sanitizer's runtime in the
    // list of libraries, which AddressSanitizer refuses unless told.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions =
        std::string("ASAN_OPTIONS=") +
        (asan != nullptr ? std::string(asan) + ":" : "") +
        "verify_asan_link_order=0";
    ChildProcess tool({ZEPRTL_TEST_TOOL, "reg", "add", "HKCU\\Software\\Made",
                       "--value", "v", "--data", "committed"},
                      {"LD_PRELOAD=" ZEPRTL_TEST_LOG_SYNCS_PRELOAD, asanOptions,
                       "ZEPRTL_TEST_FAIL_LOG_SYNCS=1"},
                      registry.folder(), "add");
    ASSERT_TRUE(tool.started());
    outcome = tool.Wait();
  }
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "zeprtl: registry database " + registry.path() +
                ": the changes made are committed but may not be on disk yet"
                " (the flush failed: disk I/O error)\n");
  EXPECT_EQ(
      DumpKey(HKEY_CURRENT_USER, "HKCU", "Software\\Made"),
      (std::vector<std::string>{"HKCU\\Software\\Made",
                                "HKCU\\Software\\Made [v] = S'committed'"}));
}

}  // namespace

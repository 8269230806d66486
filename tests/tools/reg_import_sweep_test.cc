// `zeprtl reg import`, run in this process, with each registry call failing
// in turn. An import is all or nothing: a failure gives exit status 1, one
// line on standard error and the registry exactly as before; a run that
// meets no failure, or only a key that cannot be closed, imports everything.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <CLI/CLI.hpp>

#include "platform/platform.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/reg_import_sweep.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_registry.h"
#include "tests/support/tool_runner.h"
#include "tools/commands.h"
#include "tools/reg/reg_command.h"

using zeprtl::kernel::FaultCategory;
using zeprtl::kernel::kFaultRegCloseKey;

namespace {

using Lines = std::vector<std::string>;

class RegImportSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file lives beside a registry that outlives the fresh ones.
    files_ = std::make_unique<TempRegistry>();
    file_ = files_->folder() + "/sweep.reg";
    WriteFile(file_, kImportSweepRegFile);
    Prepare();
    before_ = Dump();
    ASSERT_EQ(Import().status, 0);
    imported_ = Dump();
    ASSERT_NE(imported_, before_);
  }

  // A fresh registry, as the import finds it.
  void Prepare() {
    registry_.reset();
    registry_ = std::make_unique<TempRegistry>();
    PrepareImportSweepRegistry();
  }

  // Runs `zeprtl reg import FILE` through the tool's own command table.
  ToolResult Import() {
    CLI::App app;
    CommandContext context;
    AddRegCommand(app, context);
    const char* argv[] = {"zeprtl", "reg", "import", file_.c_str()};
    testing::internal::CaptureStderr();
    app.parse(4, argv);
    return {context.exitCode, "", testing::internal::GetCapturedStderr()};
  }

  static Lines Dump() { return DumpRegistry(HKEY_CURRENT_USER, "HKCU"); }

  std::unique_ptr<TempRegistry> files_;
  std::unique_ptr<TempRegistry> registry_;
  std::string file_;
  Lines before_;
  Lines imported_;
};

TEST_F(RegImportSweepTest, EachRegistryCallFailing) {
  ToolResult last;
  FaultSweep<int> sweep;
  sweep.prepare = [this] { Prepare(); };
  sweep.operation = [&] {
    last = Import();
    return last.status;
  };
  sweep.check = [&](const FaultRun& run, int status) {
    bool whole = run.failures == 0 || run.category == kFaultRegCloseKey;
    EXPECT_EQ(status, whole ? 0 : 1);
    EXPECT_EQ(Dump(), whole ? imported_ : before_);
    if (whole) {
      EXPECT_EQ(last.err, "");
    } else {
      EXPECT_EQ(last.err.find("zeprtl reg: "), 0u) << last.err;
      EXPECT_EQ(last.err.find('\n'), last.err.size() - 1) << last.err;
    }
  };
  int failing = 0;
  for (FaultCategory category : kSweptRegistryCategories) {
    failing += SweepFaults(category, ERROR_REGISTRY_IO_FAILED, 40, sweep);
  }
  EXPECT_GT(failing, 0);
}

}  // namespace

// `zeprtl reg import`, the whole tool run in this process, with the Nth
// allocation through operator new failing, N = 1, 2, ... until a run meets
// no failure. Every failing run gives exit status 1, one printable line on
// standard error and the registry exactly as before, with no registry batch
// left open; nothing leaks (the sanitizer build checks) and nothing crashes.
//
// This program replaces the global operator new and delete; the failure is
// armed only while the tool runs.

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/reg_import_sweep.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_registry.h"
#include "tests/support/tool_runner.h"
#include "tools/commands.h"

namespace {

std::atomic<bool> armed{false};
std::atomic<long> allocations{0};  // counted while armed
std::atomic<long> failAt{0};       // the allocation that fails
std::atomic<long> failures{0};

void* Allocate(std::size_t size) {
  if (armed.load() && ++allocations == failAt.load()) {
    ++failures;
    throw std::bad_alloc();
  }
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace {

using Lines = std::vector<std::string>;

class RegImportMemorySweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = registry_.folder() + "/sweep.reg";
    WriteFile(file_, kImportSweepRegFile);
    PrepareImportSweepRegistry();
  }

  // The tool, as its main runs it, with allocation `n` failing (0: none).
  ToolResult Import(long n) {
    std::vector<std::string> args{"zeprtl", "reg", "import", file_};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    allocations = 0;
    failAt = n;
    failures = 0;
    armed = true;
    const int status = RunZeprtl(static_cast<int>(args.size()), argv.data());
    armed = false;
    return {status, "", testing::internal::GetCapturedStderr()};
  }

  static Lines Dump() { return DumpRegistry(HKEY_CURRENT_USER, "HKCU"); }

  TempRegistry registry_;
  std::string file_;
};

bool OnePrintableLine(const std::string& text) {
  if (text.empty() || text.back() != '\n') return false;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

TEST_F(RegImportMemorySweepTest, EachAllocationFailing) {
  const Lines before = Dump();
  constexpr long kLimit = 20000;
  long n = 1;
  for (; n <= kLimit; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " failing");
    const ToolResult run = Import(n);
    if (failures == 0) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      break;
    }
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(OnePrintableLine(run.err)) << run.err;
    // Read through the tool's own connection: no batch of it is left open.
    EXPECT_EQ(ZeprtlRegEndBatch(FALSE),
              static_cast<LONG>(ERROR_INVALID_FUNCTION));
    ASSERT_EQ(Dump(), before);
  }
  EXPECT_LE(n, kLimit) << "still meeting failures";
  EXPECT_GT(n, 1);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Sweep\\Second\\Deep"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Stale"));
}

}  // namespace

// Kernel services that must not fail for want of memory: they answer as
// usual while every allocation of the calling thread fails, and no C++
// exception leaves them.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"
#include "tests/platform/kernel/failing_new.h"

namespace {

TEST(OutOfMemoryTest, ComparisonAndModulePathNeedNoMemory) {
  char expected[4096] = {};
  const DWORD length = GetModuleFileNameA(nullptr, expected, sizeof(expected));
  ASSERT_GT(length, 15u) << "a path this short fits without an allocation";
  // The code page is built once per process, on first use; its tables are
  // not what this test is about.
  (void)lstrcmpiA("a", "b");

  int same = 1, less = 0, greater = 0;
  DWORD copied = 0;
  char path[4096] = {};
  bool threw = false;
  {
    FailingNew failing(0, 1 << 30);
    try {
      same = lstrcmpiA("Software\\Ombrix\\Corvexa For Plotwise",
                       "SOFTWARE\\OMBRIX\\CORVEXA FOR PLOTWISE");
      less = lstrcmpiA("InprocServer32 and more text", "ProgID and more text");
      greater = lstrcmpiA("ZepProd.ZepProd.1 long name", "ZepProd.ZepProd");
      copied = GetModuleFileNameA(nullptr, path, sizeof(path));
    } catch (...) {
      threw = true;
    }
  }
  ASSERT_FALSE(threw) << "an exception left a kernel service";
  EXPECT_EQ(same, 0);
  EXPECT_LT(less, 0);
  EXPECT_GT(greater, 0);
  EXPECT_EQ(copied, length);
  EXPECT_STREQ(path, expected);
}

}  // namespace

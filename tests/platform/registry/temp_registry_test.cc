// The tests' own registry helper: it works only in a folder it made, so a
// failure to make one can never turn its clean-up loose on a shared folder.

#include "tests/support/temp_registry.h"

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

TEST(TempRegistryTest, MakesAndRemovesAFolderOfItsOwn) {
  TempRegistry outer;
  std::string folder;
  {
    TempRegistry inner(outer.folder());
    folder = inner.folder();
    EXPECT_EQ(folder.rfind(outer.folder() + "/zeprtl-registry-test-", 0), 0u);
    EXPECT_EQ(inner.path(), folder + "/registry.db");
    EXPECT_TRUE(Exists(folder));
  }
  EXPECT_FALSE(Exists(folder));
}

TEST(TempRegistryDeathTest, MissingBaseFolderStopsTheTestAndRemovesNothing) {
  TempRegistry outer;
  const std::string bystander = outer.folder() + "/bystander";
  std::ofstream(bystander) << "kept";
  const std::string missing = outer.folder() + "/missing";
  EXPECT_DEATH({ TempRegistry registry(missing); },
               "TempRegistry: cannot make a temporary folder in " + missing);
  EXPECT_TRUE(Exists(bystander));
  EXPECT_FALSE(Exists(missing));
}

}  // namespace

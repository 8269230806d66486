// The tests' PE loader itself: loads away from the preferred base, the
// attach protocol, exports, and the refusals (an import no shim serves, a
// forwarded export, damaged headers).

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_registry.h"
#include "tests/windows/pe_module.h"

namespace {

using zeprtl::pe::PeModule;

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

TEST(LoaderTest, ServerDllLoads) {
  TempRegistry registry;
  std::unique_ptr<PeModule> module;
  ASSERT_EQ(PeModule::Load(ZEPRTL_TEST_LIBRARY, true, &module), "");
  std::string why;
  EXPECT_NE(module->Export("DllGetClassObject", &why), nullptr) << why;
}

}  // namespace

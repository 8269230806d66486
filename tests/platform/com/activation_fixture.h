// A registry of the test's own into which the real server has registered
// itself, and the calling thread initialised for activation.

#ifndef ZEPRTL_TESTS_PLATFORM_COM_ACTIVATION_FIXTURE_H_
#define ZEPRTL_TESTS_PLATFORM_COM_ACTIVATION_FIXTURE_H_

#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "product/product_info.h"
#include "tests/support/temp_registry.h"

// True iff the file at `path` is loaded in this process now.
inline bool IsLoaded(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return false;
  dlclose(library);
  return true;
}

class ActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterServer();
    ASSERT_FALSE(IsLoaded(ZEPRTL_TEST_LIBRARY));
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(ZEPRTL_TEST_LIBRARY))
        << "a test left an object alive";
  }

  // Registers the server into the test's registry through its own export,
  // then unloads it again.
  static void RegisterServer() {
    void* library = dlopen(ZEPRTL_TEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto registerServer = reinterpret_cast<DllRegisterServerFunction>(
        dlsym(library, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    EXPECT_EQ(registerServer(), S_OK);
    ASSERT_EQ(dlclose(library), 0);
  }

  TempRegistry registry_;
};

#endif  // ZEPRTL_TESTS_PLATFORM_COM_ACTIVATION_FIXTURE_H_

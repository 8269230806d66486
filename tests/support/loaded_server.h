// The real server library loaded the way a host loads it, with its exports,
// and a registry of its own for the test.

#ifndef ZEPRTL_TESTS_SUPPORT_LOADED_SERVER_H_
#define ZEPRTL_TESTS_SUPPORT_LOADED_SERVER_H_

#include <dlfcn.h>

#include <memory>

#include <gtest/gtest.h>

#include "platform/faults.h"
#include "platform/platform.h"
#include "product/product_info.h"
#include "tests/support/temp_registry.h"

class LoadedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = std::make_unique<TempRegistry>();
    library_ = dlopen(ZEPRTL_TEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    getClassObject_ = reinterpret_cast<DllGetClassObjectFunction>(
        dlsym(library_, "DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<DllCanUnloadNowFunction>(
        dlsym(library_, "DllCanUnloadNow"));
    registerServer_ = reinterpret_cast<DllRegisterServerFunction>(
        dlsym(library_, "DllRegisterServer"));
    unregisterServer_ = reinterpret_cast<DllUnregisterServerFunction>(
        dlsym(library_, "DllUnregisterServer"));
    ASSERT_NE(getClassObject_, nullptr);
    ASSERT_NE(canUnloadNow_, nullptr);
    ASSERT_NE(registerServer_, nullptr);
    ASSERT_NE(unregisterServer_, nullptr);
  }
  void TearDown() override {
    zeprtl::kernel::FaultReset();
    if (library_ != nullptr) {
      EXPECT_EQ(dlclose(library_), 0);
    }
    registry_.reset();
  }

  // The class object of ZepProd, or null.
  IClassFactory* Factory() {
    void* out = nullptr;
    EXPECT_EQ(getClassObject_(CLSID_ZepProd, IID_IClassFactory, &out), S_OK);
    return static_cast<IClassFactory*>(out);
  }

  // A standalone instance answering `iid`, or null.
  template <typename Interface>
  Interface* Create(REFIID iid) {
    IClassFactory* factory = Factory();
    if (factory == nullptr) return nullptr;
    void* out = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, iid, &out), S_OK);
    factory->Release();
    return static_cast<Interface*>(out);
  }

  std::unique_ptr<TempRegistry> registry_;
  void* library_ = nullptr;
  DllGetClassObjectFunction getClassObject_ = nullptr;
  DllCanUnloadNowFunction canUnloadNow_ = nullptr;
  DllRegisterServerFunction registerServer_ = nullptr;
  DllUnregisterServerFunction unregisterServer_ = nullptr;
};

#endif  // ZEPRTL_TESTS_SUPPORT_LOADED_SERVER_H_

// The real server library loaded the way a host loads it, with its exports,
// and a registry of its own for the test. Built with ZEPRTL_TEST_DLL, the
// same tests load the Windows DLL of their width through the tests' PE
// loader instead (tests/windows/), and call it through the same pointers.

#ifndef ZEPRTL_TESTS_SUPPORT_LOADED_SERVER_H_
#define ZEPRTL_TESTS_SUPPORT_LOADED_SERVER_H_

#include <dlfcn.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/faults.h"
#include "platform/platform.h"
#include "product/product_info.h"
#include "tests/support/temp_registry.h"
#ifdef ZEPRTL_TEST_DLL
#include "tests/windows/dll_server.h"
#endif

class LoadedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = std::make_unique<TempRegistry>();
#ifdef ZEPRTL_TEST_DLL
    const std::string why = zeprtl::pe::LoadDllServer(ZEPRTL_TEST_LIBRARY);
    ASSERT_EQ(why, "");
    loadedDll_ = true;
    getClassObject_ = zeprtl::pe::DllServerGetClassObject;
    canUnloadNow_ = zeprtl::pe::DllServerCanUnloadNow;
    registerServer_ = zeprtl::pe::DllServerRegisterServer;
    unregisterServer_ = zeprtl::pe::DllServerUnregisterServer;
#else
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
#endif
    ASSERT_NE(getClassObject_, nullptr);
    ASSERT_NE(canUnloadNow_, nullptr);
    ASSERT_NE(registerServer_, nullptr);
    ASSERT_NE(unregisterServer_, nullptr);
  }
  void TearDown() override {
    zeprtl::kernel::FaultReset();
#ifdef ZEPRTL_TEST_DLL
    if (loadedDll_) zeprtl::pe::UnloadDllServer();
#endif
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
  bool loadedDll_ = false;
  DllGetClassObjectFunction getClassObject_ = nullptr;
  DllCanUnloadNowFunction canUnloadNow_ = nullptr;
  DllRegisterServerFunction registerServer_ = nullptr;
  DllUnregisterServerFunction unregisterServer_ = nullptr;
};

#endif  // ZEPRTL_TESTS_SUPPORT_LOADED_SERVER_H_

// Running modules: the real server library loaded by a relative name, its
// entry point and its file name.

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

std::string DirectoryOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

std::string BaseNameOf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

TEST(ModuleTest, RelativeLoadGivesAnAbsoluteStableFileName) {
  const std::string library = ZEPRTL_TEST_LIBRARY;
  char previous[PATH_MAX];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(DirectoryOf(library).c_str()), 0);
  const std::string relative = "./" + BaseNameOf(library);
  void* handle = dlopen(relative.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_EQ(chdir(previous), 0);  // the name was fixed at load time
  ASSERT_NE(handle, nullptr) << dlerror();

  void* exported = dlsym(handle, "DllCanUnloadNow");
  ASSERT_NE(exported, nullptr);
  auto canUnloadNow = reinterpret_cast<HRESULT (*)()>(exported);
  EXPECT_EQ(canUnloadNow(), S_OK);  // a fresh module holds no locks
  auto getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(
      dlsym(handle, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  const CLSID unknownClass = {
      0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  void* out = &out;
  EXPECT_EQ(getClassObject(unknownClass, IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(getClassObject(unknownClass, IID_IClassFactory, nullptr),
            E_POINTER);

  HMODULE module = nullptr;
  ASSERT_TRUE(
      GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(exported), &module));
  char path[PATH_MAX];
  DWORD length = GetModuleFileNameA(module, path, sizeof(path));
  EXPECT_EQ(std::string(path),
            DirectoryOf(library) + "/" + BaseNameOf(library));
  EXPECT_EQ(length, static_cast<DWORD>(std::string(path).size()));
  EXPECT_EQ(path[0], '/');

  // A buffer too small: the path cut and terminated, the size as result.
  char small[6];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(module, small, sizeof(small)), sizeof(small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(small), std::string(path).substr(0, 5));

  // Only the server's four functions are exported.
  EXPECT_EQ(dlsym(handle, "StartModule"), nullptr);
  EXPECT_EQ(dlsym(handle, "serverModule"), nullptr);
  EXPECT_EQ(dlclose(handle), 0);
  // Unloading ran the entry point's detach: the handle is gone.
  EXPECT_EQ(GetModuleFileNameA(module, path, sizeof(path)), 0u);
}

TEST(ModuleTest, ForgedHandleIsRefused) {
  char path[64];
  int local = 0;
  HMODULE forged = reinterpret_cast<HMODULE>(&local);
  EXPECT_EQ(GetModuleFileNameA(forged, path, sizeof(path)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(DisableThreadLibraryCalls(forged));
  HMODULE found = nullptr;
  EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                  reinterpret_cast<LPCSTR>(&local), &found));
}

}  // namespace

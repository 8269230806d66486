// The resources of the cross-built ZEPRTL.DLL files, 32-bit and 64-bit, read
// with the platform's PE resource reader and compared byte for byte with the
// same resources read from libzeprtl.so: the registry script, the string
// table, the version block and the type library. The 64-bit library carries
// the type library compiled for 64-bit Windows, so its TYPELIB is compared
// with that compilation instead. A DLL is skipped only when its cross
// toolchain is not installed; the build is told the DLL paths.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/platform.h"
#include "tests/support/file_bytes.h"

namespace {

struct WindowsDll {
  const char* name;
  const char* path;     // "" when the toolchain is missing
  const char* missing;  // why there is no DLL
  const char* typeLibraryFile;
  SYSKIND systemKind;
};

// Names a case by its width, not by its bytes.
void PrintTo(const WindowsDll& dll, std::ostream* out) { *out << dll.name; }

const WindowsDll kDlls[] = {
    {"Win32", ZEPRTL_WIN32_DLL, ZEPRTL_WIN32_MISSING, ZEPRTL_TLB_FILE,
     SYS_WIN32},
    {"Win64", ZEPRTL_WIN64_DLL, ZEPRTL_WIN64_MISSING, ZEPRTL_WIN64_TLB_FILE,
     SYS_WIN64},
};

// {2B8F6D13-3D5B-4F68-B1A2-5E9D0C3F4A17}, ZEPRTLLib.
const GUID kLibraryId = {0x2B8F6D13,
                         0x3D5B,
                         0x4F68,
                         {0xB1, 0xA2, 0x5E, 0x9D, 0x0C, 0x3F, 0x4A, 0x17}};

// The bytes of a resource of `module`, or "" with a test failure naming it.
std::string Resource(HMODULE module, LPCSTR name, LPCSTR type) {
  HRSRC resource = FindResourceA(module, name, type);
  EXPECT_NE(resource, nullptr) << "error " << GetLastError();
  if (resource == nullptr) return std::string();
  HGLOBAL loaded = LoadResource(module, resource);
  EXPECT_NE(loaded, nullptr) << "error " << GetLastError();
  if (loaded == nullptr) return std::string();
  return std::string(static_cast<const char*>(LockResource(loaded)),
                     SizeofResource(module, resource));
}

std::string String(HMODULE module, UINT id) {
  char buffer[1024];
  int length = LoadStringA(module, id, buffer, sizeof(buffer));
  return std::string(buffer, static_cast<size_t>(length));
}

class WindowsDllTest : public testing::TestWithParam<WindowsDll> {
 protected:
  void SetUp() override {
    const WindowsDll& dll = GetParam();
    if (std::string(dll.path).empty()) GTEST_SKIP() << dll.missing;
    dll_ = LoadLibraryExA(dll.path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(dll_, nullptr) << dll.path << ": error " << GetLastError();
    library_ =
        LoadLibraryExA(ZEPRTL_TEST_LIBRARY, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(library_, nullptr) << "error " << GetLastError();
  }
  void TearDown() override {
    if (dll_ != nullptr) {
      EXPECT_TRUE(FreeLibrary(dll_));
    }
    if (library_ != nullptr) {
      EXPECT_TRUE(FreeLibrary(library_));
    }
  }

  // The same resource from the DLL and from libzeprtl.so: equal and present.
  void ExpectSameResource(LPCSTR name, LPCSTR type) {
    std::string fromDll = Resource(dll_, name, type);
    EXPECT_FALSE(fromDll.empty());
    EXPECT_EQ(fromDll, Resource(library_, name, type));
  }

  HMODULE dll_ = nullptr;
  HMODULE library_ = nullptr;
};

TEST_P(WindowsDllTest, RegistryScriptIsTheSameBytes) {
  ExpectSameResource(MAKEINTRESOURCEA(101), "REGISTRY");
  EXPECT_EQ(Resource(dll_, MAKEINTRESOURCEA(101), "REGISTRY").size(), 506u);
}

// Strings 100 and 123 live in the blocks of sixteen numbered 7 and 8.
TEST_P(WindowsDllTest, StringTableIsTheSameBytes) {
  ExpectSameResource(MAKEINTRESOURCEA(7), RT_STRING);
  ExpectSameResource(MAKEINTRESOURCEA(8), RT_STRING);
  EXPECT_EQ(String(dll_, 100), "ZepRtl");
  EXPECT_EQ(String(dll_, 123), String(library_, 123));
  EXPECT_EQ(String(dll_, 123).size(), 418u);
}

TEST_P(WindowsDllTest, VersionBlockIsTheSameBytes) {
  ExpectSameResource(MAKEINTRESOURCEA(1), RT_VERSION);
}

// The type library is the compilation for the DLL's width, byte for byte;
// the 32-bit one is also libzeprtl.so's own.
TEST_P(WindowsDllTest, TypeLibraryIsTheCompilationForItsWidth) {
  const WindowsDll& dll = GetParam();
  std::string fromDll = Resource(dll_, MAKEINTRESOURCEA(1), "TYPELIB");
  std::string compiled = ReadFile(dll.typeLibraryFile);
  ASSERT_FALSE(compiled.empty()) << dll.typeLibraryFile;
  EXPECT_EQ(fromDll, compiled);
  std::string fromLibrary = Resource(library_, MAKEINTRESOURCEA(1), "TYPELIB");
  if (dll.systemKind == SYS_WIN32) {
    EXPECT_EQ(fromDll, fromLibrary);
  } else {
    EXPECT_NE(fromDll, fromLibrary);
  }
}

// Loaded from the DLL's file, the library reports the system kind of the
// DLL's width and the identity of ZEPRTLLib.
TEST_P(WindowsDllTest, TypeLibraryLoadsWithItsSystemKind) {
  const WindowsDll& dll = GetParam();
  std::u16string path(dll.path, dll.path + std::string(dll.path).size());
  ITypeLib* library = nullptr;
  ASSERT_EQ(LoadTypeLib(path.c_str(), &library), S_OK);
  TLIBATTR* attributes = nullptr;
  ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
  EXPECT_EQ(attributes->syskind, dll.systemKind);
  EXPECT_TRUE(IsEqualGUID(attributes->guid, kLibraryId));
  EXPECT_EQ(attributes->wMajorVerNum, 1);
  EXPECT_EQ(attributes->wMinorVerNum, 0);
  EXPECT_EQ(attributes->lcid, 0x0409u);
  library->ReleaseTLibAttr(attributes);
  library->Release();
}

INSTANTIATE_TEST_SUITE_P(Widths, WindowsDllTest, testing::ValuesIn(kDlls),
                         [](const testing::TestParamInfo<WindowsDll>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

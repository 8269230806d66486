// `zeprtl typelib` run as a program: the listing of the product's library
// from its file and from the server library, the error for a file that holds
// none, and registration and its removal.

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/registry_dump.h"
#include "tests/support/temp_registry.h"
#include "tests/support/tool_runner.h"

namespace {

// Runs `zeprtl typelib` as a separate program; each test starts from its own temporary registry.
class TypelibCommandTest : public ::testing::Test {
 protected:
  // Runs the tool with the fixture's registry folder, so the keys it writes land in this test's
  // registry and not in another test's.
  ToolResult Run(const std::vector<std::string>& args) {
    return RunTool(registry_.folder(), args);
  }

  TempRegistry registry_;
};

// The listing without its first line, which names the file.
std::string Body(const std::string& out) {
  // When the output holds no newline, find gives npos and npos + 1 wraps to 0, so the whole text
  // comes back unchanged.
  return out.substr(out.find('\n') + 1);
}

// The library is listed twice, once from its .tlb file and once from the server library that
// carries it. The two listings must match apart from the first line, which names the file.
TEST_F(TypelibCommandTest, DumpListsTheProductLibrary) {
  const ToolResult file = Run({"typelib", "dump", ZEPRTL_PRODUCT_TLB});
  ASSERT_EQ(file.status, 0) << file.err;
  const char* const kLines[] = {
      "  uuid(2B8F6D13-3D5B-4F68-B1A2-5E9D0C3F4A17),\n",
      "  version(1.0),\n",
      "  lcid(0x0409),\n",
      "  helpstring(\"ZepRtl 1.0 Type Library\"),\n",
      "  // system kind win32, library flags 0x0, 2 types\n",
      "library ZEPRTLLib\n",
      "  importlib(\"StdOle2.tlb\"); // {00020430-0000-0000-C000-000000000046} "
      "version 2.0\n",
      "  // type 0: coclass, flags 0x2 (cancreate), version 0.0\n",
      "  coclass ZepProd\n",
      "    [default] interface IZepProd;\n",
      "  // type 1: dispinterface, flags 0x1140 (dual oleautomation "
      "dispatchable), version 0.0\n",
      "  // 0 functions, 7 inherited, table of 7 slots\n",
      "  interface IZepProd : IDispatch\n",
  };
  // Each line is only searched for, so their order is not checked here; the check below covers the
  // one order that matters.
  for (const char* line : kLines) {
    EXPECT_NE(file.out.find(line), std::string::npos) << line << file.out;
  }
  // The coclass must come before the interface, as type 0 comes before type 1 in the listing.
  EXPECT_LT(file.out.find("coclass ZepProd"),
            file.out.find("interface IZepProd :"));

  const ToolResult module = Run({"typelib", "dump", ZEPRTL_TEST_LIBRARY});
  ASSERT_EQ(module.status, 0) << module.err;
  EXPECT_EQ(Body(module.out), Body(file.out));
}

// IDispatch's own table holds 7 slots (0 to 6), so a function's slot number shows where it sits
// after them: Add, in slot 7, is the first one the interface adds.
TEST_F(TypelibCommandTest, DumpShowsFunctionsWithIdsSlotsAndTypes) {
  const ToolResult result = Run({"typelib", "dump", ZEPRTL_CALC_TLB});
  ASSERT_EQ(result.status, 0) << result.err;
  const char* const kLines[] = {
      "    [id(0x00000001)] HRESULT Add([in] long a, [in] long b, "
      "[out, retval] long* sum); // purevirtual, slot 7\n",
      "    [id(0x00000005), propput] HRESULT Total([in] long value); "
      "// purevirtual, slot 12\n",
      "    [id(0x00000008)] HRESULT Swap([in, out] long* a, [in, out] long* "
      "b); "
      "// purevirtual, slot 16\n",
  };
  for (const char* line : kLines) {
    EXPECT_NE(result.out.find(line), std::string::npos) << line << result.out;
  }
}

// A plain text file makes the tool fail with exit status 1. The reason goes to standard error and
// the result line still goes to standard output.
TEST_F(TypelibCommandTest, FileWithoutTypeLibraryIsAClearError) {
  const ToolResult result =
      Run({"typelib", "dump", ZEPRTL_SOURCE_DIR "/README.md"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("not a type library"), std::string::npos)
      << result.err;
  EXPECT_EQ(result.out, "result: 0x80029C4A TYPE_E_CANTLOADLIBRARY\n");
}

// Registering creates the library's version key and its interface key under HKEY_CLASSES_ROOT, and
// unregistering removes both.
TEST_F(TypelibCommandTest, RegisterThenUnregister) {
  const char kVersion[] =
      "TypeLib\\{2B8F6D13-3D5B-4F68-B1A2-5E9D0C3F4A17}\\1.0";
  ToolResult result = Run({"typelib", "register", ZEPRTL_TEST_LIBRARY});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "result: 0x00000000 S_OK\n");
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kVersion));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT,
                        "Interface\\{7C4E2A90-3D5B-4F68-B1A2-5E9D0C3F4A17}"));

  result = Run({"typelib", "unregister", ZEPRTL_TEST_LIBRARY});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kVersion));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT,
                         "Interface\\{7C4E2A90-3D5B-4F68-B1A2-5E9D0C3F4A17}"));

  // A second unregister finds nothing to remove, so it fails with TYPE_E_LIBNOTREGISTERED and exit
  // status 1.
  result = Run({"typelib", "unregister", ZEPRTL_TEST_LIBRARY});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "result: 0x8002801D TYPE_E_LIBNOTREGISTERED\n");
}

// Registration records the path as given, a symbolic link left a link, as a
// server's own registration does, so both stay valid when an upgrade points
// the link at a newer file.
TEST_F(TypelibCommandTest, RegisterRecordsThePathAsGiven) {
  const std::string link = registry_.folder() + "/libalias.so";
  ASSERT_EQ(symlink(ZEPRTL_TEST_LIBRARY, link.c_str()), 0);
  ToolResult result = Run({"typelib", "register", link});
  ASSERT_EQ(result.status, 0) << result.err;
  char path[1024];
  // The size is passed in and updated by the call, so it is set again before the second query.
  LONG size = sizeof(path);
  ASSERT_EQ(
      RegQueryValueA(
          HKEY_CLASSES_ROOT,
          "TypeLib\\{2B8F6D13-3D5B-4F68-B1A2-5E9D0C3F4A17}\\1.0\\409\\win32",
          path, &size),
      ERROR_SUCCESS);
  // The stored path is the link itself, not the file the link points to.
  EXPECT_EQ(std::string(path), link);
  char help[1024];
  size = sizeof(help);
  ASSERT_EQ(RegQueryValueA(
                HKEY_CLASSES_ROOT,
                "TypeLib\\{2B8F6D13-3D5B-4F68-B1A2-5E9D0C3F4A17}\\1.0\\HELPDIR",
                help, &size),
            ERROR_SUCCESS);
  // HELPDIR is the folder of the path as given, that is the link's folder, with a trailing slash.
  EXPECT_EQ(std::string(help), registry_.folder() + "/");
}

}  // namespace

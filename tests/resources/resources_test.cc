// The product's resources read back through the platform's resource calls,
// from the built server library as a running module and as a data file, and
// from the Windows DLL that the cross toolchain links from the same script:
// the registry script's exact bytes, the type library, the string table with
// the legal notice, and the version block.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/file_bytes.h"

namespace {

// Where the resources are read from.
enum class Source { kRunningModule, kElfDataFile, kPeDataFile };

// Gives each instantiation a readable test-name suffix; "Unknown" is returned only for a value
// outside the three enumerators.
std::string SourceName(const testing::TestParamInfo<Source>& info) {
  switch (info.param) {
    case Source::kRunningModule:
      return "RunningModule";
    case Source::kElfDataFile:
      return "ElfDataFile";
    case Source::kPeDataFile:
      return "PeDataFile";
  }
  return "Unknown";
}

// The server library, loaded once for the whole program and kept loaded, so
// that its instance handle stays valid.
HMODULE RunningServerModule() {
  // The lambda runs once, on the first call; its result is cached, including a failure, so every
  // later call returns nullptr without retrying. The library is never closed, which keeps its
  // image mapped for the whole program.
  static HMODULE module = [] {
    void* library = dlopen(ZEPRTL_TEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return HMODULE{nullptr};
    // The exported function serves only as an address inside the library's image, from which
    // GetModuleHandleExA finds the module handle.
    void* exported = dlsym(library, "DllCanUnloadNow");
    HMODULE found = nullptr;
    if (exported == nullptr ||
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(exported), &found)) {
      return HMODULE{nullptr};
    }
    return found;
  }();
  return module;
}

class ProductResourcesTest : public testing::TestWithParam<Source> {
 protected:
  // The running-module case shares the cached handle across tests, while each data-file case opens
  // a fresh handle that TearDown frees.
  void SetUp() override {
    switch (GetParam()) {
      case Source::kRunningModule:
        module_ = RunningServerModule();
        break;
      case Source::kElfDataFile:
        module_ = LoadLibraryExA(ZEPRTL_TEST_LIBRARY, nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE);
        break;
      case Source::kPeDataFile:
        // An empty path means the PE DLL was not built; GTEST_SKIP returns from SetUp, so the
        // assertion below is not reached.
        if (std::string(ZEPRTL_TEST_PE_DLL).empty()) {
          GTEST_SKIP() << "no mingw-w64 cross toolchain: no test DLL";
        }
        module_ = LoadLibraryExA(ZEPRTL_TEST_PE_DLL, nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE);
        break;
    }
    // The platform error code is streamed so that a failed load says why.
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    // The running module's handle was taken with UNCHANGED_REFCOUNT and is shared, so freeing it
    // would drop a reference this test never took.
    if (module_ != nullptr && GetParam() != Source::kRunningModule) {
      EXPECT_TRUE(FreeLibrary(module_));
    }
  }

  // The bytes of a resource, or "" with a test failure.
  std::string Resource(LPCSTR name, LPCSTR type) {
    // Finds, loads and locks the resource, then sizes it with SizeofResource, so embedded NULs are
    // kept. On failure the empty result makes the caller's comparisons fail instead of
    // dereferencing null.
    HRSRC resource = FindResourceA(module_, name, type);
    EXPECT_NE(resource, nullptr) << GetLastError();
    if (resource == nullptr) return std::string();
    HGLOBAL loaded = LoadResource(module_, resource);
    EXPECT_NE(loaded, nullptr) << GetLastError();
    if (loaded == nullptr) return std::string();
    return std::string(static_cast<const char*>(LockResource(loaded)),
                       SizeofResource(module_, resource));
  }

  std::string String(UINT id) {
    char buffer[1024];
    // LoadStringA returns the characters copied without the terminator, and 0 for a missing id,
    // which yields "". By the cutting rule tested below, at most 1023 characters fit in this
    // buffer.
    int length = LoadStringA(module_, id, buffer, sizeof(buffer));
    return std::string(buffer, static_cast<size_t>(length));
  }

  HMODULE module_ = nullptr;
};

TEST_P(ProductResourcesTest, RegistryScriptIsItsExactBytes) {
  std::string script = Resource(MAKEINTRESOURCEA(101), "REGISTRY");
  // Comparing against the source file's bytes shows the resource compiler added no terminator and
  // converted no line endings.
  EXPECT_EQ(script.size(), 506u);
  EXPECT_EQ(script, ReadFile(ZEPRTL_SOURCE_DIR "/resources/zeprtl.rgs"));
  EXPECT_EQ(script.find('\0'), std::string::npos);
  ASSERT_GE(script.size(), 2u);
  EXPECT_EQ(script.substr(script.size() - 2), "\r\n");
  // Every line ends in CRLF and is indented by one tab per open brace.
  int depth = 0;
  size_t start = 0;
  // Walks each '\n'-terminated line; start moves one past the newline, so any text after the last
  // newline is left out of the walk.
  for (size_t end = script.find('\n'); end != std::string::npos;
       start = end + 1, end = script.find('\n', start)) {
    std::string line = script.substr(start, end - start);
    SCOPED_TRACE(line);
    // An empty line would mean a bare "\n" with no preceding "\r".
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\r');
    line.pop_back();
    size_t tabs = line.find_first_not_of('\t');
    ASSERT_NE(tabs, std::string::npos);
    std::string content = line.substr(tabs);
    // A closing brace steps out before the check and an opening brace steps in after it, so both
    // braces sit at the outer depth: "{" at 0 tabs, its body at 1, "}" back at 0.
    if (content == "}") --depth;
    EXPECT_EQ(tabs, static_cast<size_t>(depth));
    EXPECT_EQ(content.find_first_of("\r\t"), std::string::npos);
    if (content == "{") ++depth;
  }
  // start equal to the size proves the script ends in a newline with nothing unterminated after
  // it.
  EXPECT_EQ(start, script.size());
  EXPECT_EQ(depth, 0);
  // Both identifier forms the walk relies on.
  EXPECT_NE(script.find("CLSID = s '{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}'"),
            std::string::npos);
  EXPECT_NE(
      script.find("ForceRemove {7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17} = s"),
      std::string::npos);
  EXPECT_NE(script.find("InprocServer32 = s '%MODULE%'"), std::string::npos);
}

// The running module reads its resources in place, in its own loaded image.
TEST(RunningModuleTest, ReadsResourcesInItsOwnMemory) {
  HMODULE module = RunningServerModule();
  ASSERT_NE(module, nullptr);
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(101), "REGISTRY");
  ASSERT_NE(resource, nullptr);
  // The pointer returned by LockResource points into the module's mapped image.
  void* data = LockResource(LoadResource(module, resource));
  ASSERT_NE(data, nullptr);
  Dl_info where;
  Dl_info library;
  // RTLD_NOLOAD returns a handle only if the library is already loaded, taking one extra
  // reference, which is closed below.
  void* opened = dlopen(ZEPRTL_TEST_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(opened, nullptr);
  ASSERT_NE(dladdr(data, &where), 0);
  ASSERT_NE(dladdr(dlsym(opened, "DllCanUnloadNow"), &library), 0);
  // An equal base address means the resource data lies in the same loaded object as the exported
  // function, so it was read in place rather than copied.
  EXPECT_EQ(where.dli_fbase, library.dli_fbase);
  dlclose(opened);  // drops only the reference NOLOAD took
}

TEST_P(ProductResourcesTest, TypeLibraryIsTheCompiledLibrary) {
  std::string library = Resource(MAKEINTRESOURCEA(1), "TYPELIB");
  // "MSFT" is the leading magic of a compiled type library.
  EXPECT_EQ(library.substr(0, 4), "MSFT");
  EXPECT_EQ(library, ReadFile(ZEPRTL_TLB_FILE));
}

TEST_P(ProductResourcesTest, TypeNamesIgnoreCaseAndErrorsNameWhatIsMissing) {
  // Type names match without regard to case, and the "#101" string form names the same integer id.
  EXPECT_NE(FindResourceA(module_, MAKEINTRESOURCEA(101), "registry"), nullptr);
  EXPECT_NE(FindResourceA(module_, "#101", "Registry"), nullptr);
  // A missing name and a missing type give distinct last-error codes.
  EXPECT_EQ(FindResourceA(module_, MAKEINTRESOURCEA(102), "REGISTRY"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FindResourceA(module_, MAKEINTRESOURCEA(101), "SCRIPT"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

TEST_P(ProductResourcesTest, ModuleNameString) {
  EXPECT_EQ(String(100), "ZepRtl");
}

// The notice: 418 ASCII characters in nine lines separated by line feeds: the
// copyright line naming the maker, an empty line, six lines of warning, and
// the empty ninth line after the final line feed; no line over 71.
TEST_P(ProductResourcesTest, LegalNoticeHasItsStructure) {
  std::string notice = String(123);
  EXPECT_EQ(notice.size(), 418u);
  EXPECT_EQ(notice.find('\r'), std::string::npos);
  for (char c : notice) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << static_cast<int>(c);
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = notice.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(notice.substr(start, end - start));
  }
  // The piece after the last newline is pushed even when empty, so eight line feeds give nine
  // lines, the last of them empty.
  lines.push_back(notice.substr(start));
  ASSERT_EQ(lines.size(), 9u);
  // rfind with position 0 returning 0 is a starts-with test.
  EXPECT_EQ(lines[0].rfind("Copyright", 0), 0u);
  EXPECT_NE(lines[0].find("Ombrix"), std::string::npos);
  EXPECT_TRUE(lines[1].empty());
  for (int i = 2; i < 8; ++i) EXPECT_FALSE(lines[i].empty()) << i;
  EXPECT_TRUE(lines[8].empty());
  size_t longest = 0;
  for (const std::string& line : lines)
    longest = std::max(longest, line.size());
  EXPECT_EQ(longest, 71u);
}

TEST_P(ProductResourcesTest, LegalNoticeIsCutAtEveryCapacity) {
  const std::string notice = String(123);
  ASSERT_EQ(notice.size(), 418u);
  // Capacities from 0 to 419 cover every cut point plus the full string with its terminator.
  for (int capacity = 0; capacity <= static_cast<int>(notice.size()) + 1;
       ++capacity) {
    SCOPED_TRACE(capacity);
    // The 0x7F sentinel and the 8 spare bytes make any write past the capacity visible.
    std::vector<char> buffer(notice.size() + 8, '\x7F');
    int copied = LoadStringA(module_, 123, buffer.data(), capacity);
    if (capacity == 0) {
      EXPECT_EQ(copied, 0);
      EXPECT_EQ(buffer[0], '\x7F');  // nothing written
      continue;
    }
    // A capacity of n holds n-1 characters plus a NUL: capacity 1 copies 0, capacity 418 copies
    // 417, and capacity 419 copies all 418.
    int expected = std::min(capacity - 1, static_cast<int>(notice.size()));
    ASSERT_EQ(copied, expected);
    EXPECT_EQ(std::string(buffer.data(), copied), notice.substr(0, copied));
    EXPECT_EQ(buffer[copied], '\0');
    // Nothing past the capacity is touched.
    for (size_t i = static_cast<size_t>(capacity); i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], '\x7F') << i;
    }
  }
}

TEST_P(ProductResourcesTest, MissingStringsLoadNothing) {
  // Ids around the two defined strings, zero, and values at and beyond the 16-bit range.
  for (UINT id : {0u, 99u, 101u, 122u, 124u, 127u, 128u, 0xFFFFu, 0x10000u}) {
    SCOPED_TRACE(id);
    char buffer[16] = "unchanged";
    EXPECT_EQ(LoadStringA(module_, id, buffer, sizeof(buffer)), 0);
    // Even on a miss the buffer is written, with a NUL at index 0.
    EXPECT_STREQ(buffer, "");
  }
}

// ---------------------------------------------------------------------------
// The version block
// ---------------------------------------------------------------------------

// One node of a VS_VERSIONINFO tree: its key, value bytes and children.
struct VersionNode {
  std::u16string key;
  // Type 1 marks a text value whose valueLength counts 16-bit units, not bytes.
  WORD type = 0;
  WORD valueLength = 0;
  std::string value;  // the raw value bytes
  std::vector<VersionNode> children;
};

// Little-endian read with no bounds check, so callers must ensure offset + 2 fits.
WORD U16At(const std::string& bytes, size_t offset) {
  return static_cast<WORD>(static_cast<BYTE>(bytes[offset]) |
                           (static_cast<BYTE>(bytes[offset + 1]) << 8));
}

// The low word comes first, as in little-endian order.
DWORD U32At(const std::string& bytes, size_t offset) {
  return U16At(bytes, offset) |
         (static_cast<DWORD>(U16At(bytes, offset + 2)) << 16);
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
size_t Align4(size_t value) { return (value + 3) & ~size_t{3}; }

// Parses the node at `offset` (aligned from the start of the data); false
// when it does not fit.
bool ParseVersionNode(const std::string& bytes, size_t offset,
                      VersionNode* node) {
  // The header is three WORDs: total length, value length and type.
  if (offset + 6 > bytes.size()) return false;
  // The length covers the header, the key, the value and all children.
  size_t length = U16At(bytes, offset);
  size_t end = offset + length;
  if (length < 6 || end > bytes.size()) return false;
  node->valueLength = U16At(bytes, offset + 2);
  node->type = U16At(bytes, offset + 4);
  size_t at = offset + 6;
  // The key runs to a 16-bit NUL and is bounded by the node's end.
  for (; at + 2 <= end && U16At(bytes, at) != 0; at += 2) {
    node->key.push_back(static_cast<char16_t>(U16At(bytes, at)));
  }
  // Skips the NUL and pads: the 15-unit key "VS_VERSION_INFO" at offset 6 ends at 36, and 38
  // aligns to 40.
  at = Align4(at + 2);
  // A text value with valueLength 7 takes 14 bytes.
  size_t valueBytes =
      node->type == 1 ? 2u * node->valueLength : node->valueLength;
  if (at + valueBytes > end) return false;
  node->value = bytes.substr(at, valueBytes);
  at = Align4(at + valueBytes);
  // Children fill the rest of the node, each advanced by its own length word and padded to 4; one
  // bad child fails the whole parse.
  while (at < end) {
    VersionNode child;
    if (!ParseVersionNode(bytes, at, &child)) return false;
    at = Align4(at + U16At(bytes, at));
    node->children.push_back(std::move(child));
  }
  return true;
}

// Keeps only the low byte of each unit, so the comparisons that use it hold for ASCII keys.
std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) narrow += static_cast<char>(c);
  return narrow;
}

// A text value without its terminating NUL.
std::string TextValue(const VersionNode& node) {
  // Stops at the first NUL or at the end of the value bytes.
  std::string text;
  for (size_t i = 0; i + 1 < node.value.size(); i += 2) {
    char16_t c = static_cast<char16_t>(U16At(node.value, i));
    if (c == 0) break;
    text += static_cast<char>(c);
  }
  return text;
}

TEST_P(ProductResourcesTest, VersionBlockHasEveryField) {
  std::string block = Resource(MAKEINTRESOURCEA(1), RT_VERSION);
  VersionNode root;
  ASSERT_TRUE(ParseVersionNode(block, 0, &root));
  EXPECT_EQ(Narrow(root.key), "VS_VERSION_INFO");
  // 52 bytes are the thirteen DWORDs of the fixed block; the table below checks twelve of them,
  // skipping offset 4.
  ASSERT_EQ(root.value.size(), 52u);
  struct Fixed {
    size_t offset;
    DWORD value;
    const char* field;
  };
  constexpr Fixed kFixed[] = {
      {0, 0xFEEF04BD, "signature"},
      {8, 0x00010000, "file version MS"},
      {12, 0x006300D1, "file version LS"},
      {16, 0x00010000, "product version MS"},
      {20, 0x00000001, "product version LS"},
      {24, 0x3F, "file flags mask"},
      {28, 0, "file flags"},
      {32, 4, "operating system"},
      {36, 2, "file type"},
      {40, 0, "file subtype"},
      {44, 0, "file date MS"},
      {48, 0, "file date LS"},
  };
  for (const Fixed& f : kFixed)
    EXPECT_EQ(U32At(root.value, f.offset), f.value) << f.field;

  ASSERT_EQ(root.children.size(), 2u);
  const VersionNode& stringInfo = root.children[0];
  EXPECT_EQ(Narrow(stringInfo.key), "StringFileInfo");
  ASSERT_EQ(stringInfo.children.size(), 1u);
  const VersionNode& table = stringInfo.children[0];
  EXPECT_EQ(Narrow(table.key), "040904B0");
  const std::string copyright = String(123).substr(0, String(123).find('\n'));
  const std::pair<const char*, std::string> kStrings[] = {
      {"CompanyName", "Ombrix"},        {"FileDescription", "ZepRtl Module"},
      {"FileVersion", "1, 0, 99, 209"}, {"InternalName", "ZEPRTL"},
      {"LegalCopyright", copyright},    {"OriginalFilename", "ZEPRTL.DLL"},
      {"ProductName", "ZepRtl Module"}, {"ProductVersion", "1, 0, 0, 1"},
      {"OLESelfRegister", ""},
  };
  // The count and the order of the strings are both fixed.
  ASSERT_EQ(table.children.size(), std::size(kStrings));
  for (size_t i = 0; i < std::size(kStrings); ++i) {
    SCOPED_TRACE(kStrings[i].first);
    EXPECT_EQ(Narrow(table.children[i].key), kStrings[i].first);
    EXPECT_EQ(table.children[i].type, 1);
    EXPECT_EQ(TextValue(table.children[i]), kStrings[i].second);
  }
  const VersionNode& varInfo = root.children[1];
  EXPECT_EQ(Narrow(varInfo.key), "VarFileInfo");
  ASSERT_EQ(varInfo.children.size(), 1u);
  EXPECT_EQ(Narrow(varInfo.children[0].key), "Translation");
  // Two little-endian WORDs, 0x0409 and 0x04B0, which match the table key "040904B0".
  EXPECT_EQ(varInfo.children[0].value, std::string("\x09\x04\xB0\x04", 4));
}

// Runs every parameterized test against all three sources, named through SourceName.
INSTANTIATE_TEST_SUITE_P(Sources, ProductResourcesTest,
                         testing::Values(Source::kRunningModule,
                                         Source::kElfDataFile,
                                         Source::kPeDataFile),
                         SourceName);

}  // namespace

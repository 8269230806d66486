// The resource decoders (.res images, PE resource directories, ELF section
// tables, string blocks) and the data-file loads built on them, including a
// table of damaged files that must give errors and never read outside.

#include "platform/kernel/resource_image.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/platform.h"
#include "tests/platform/kernel/resource_builder.h"

using zeprtl::kernel::ElfSection;
using zeprtl::kernel::FaultArm;
using zeprtl::kernel::FaultCategory;
using zeprtl::kernel::FaultCount;
using zeprtl::kernel::FaultReset;
using zeprtl::kernel::FindBlockString;
using zeprtl::kernel::FindElfSection;
using zeprtl::kernel::kFaultFileLoad;
using zeprtl::kernel::kFaultResourceFind;
using zeprtl::kernel::kFaultResourceLoad;
using zeprtl::kernel::kResourceSectionName;
using zeprtl::kernel::ResourceData;
using zeprtl::kernel::ResourceImage;
using zeprtl::kernel::ResourceName;

namespace {

using resource_builder::Bytes;
using resource_builder::Entry;

// Tests the resource decoders and the data-file loads built on them. Inputs come from
// resource_builder: kLookups is run against both a .res image and PE images, so every container
// must answer the same type, name and language choices. DataFileTest writes each built file to a
// TempFile and goes through LoadLibraryExA with LOAD_LIBRARY_AS_DATAFILE, then FindResourceA,
// LoadResource and LoadStringA, as ReadRegistryScript does for REGISTRY 101. The damage tables
// patch a freshly built file at offsets taken from PeLayout or computed from the .res and ELF
// layouts, and expect a given error, never a crash or an out-of-bounds read. TearDown disarms any
// fault a test left armed.
ResourceName IntegerName(WORD value) {
  ResourceName name;
  name.integer = value;
  return name;
}

// Holds the UTF-16 units that a text ResourceName borrows.
struct TextName {
  // Each ASCII byte becomes one UTF-16 unit; `name.text` points into `units`, so a ResourceName
  // copied from here is only usable while this TextName lives.
  explicit TextName(const char* ascii)
      : units(ascii, ascii + std::strlen(ascii)) {
    name.isInteger = false;
    name.text = units.data();
    name.units = units.size();
  }
  std::u16string units;
  ResourceName name;
};

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// "<unreadable>" never equals an expected text, so a failed read shows up as a mismatch.
std::string DataOf(const ResourceImage& image, const BYTE* entry) {
  ResourceData data;
  if (image.Read(entry, &data) != ERROR_SUCCESS) return "<unreadable>";
  return std::string(reinterpret_cast<const char*>(data.data), data.size);
}

// A temporary file holding given bytes, removed at the end of the test.
class TempFile {
 public:
  explicit TempFile(const Bytes& bytes) {
    const char* directory = getenv("TMPDIR");
    path_ = std::string(directory != nullptr ? directory : "/tmp") +
            "/zeprtl-resource-XXXXXX";
    // mkstemp replaces the XXXXXX in `path_` in place, which is why its writable buffer is passed.
    int fd = mkstemp(&path_[0]);
    EXPECT_GE(fd, 0);
    if (fd < 0) return;
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  ~TempFile() { unlink(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// The entries most tests look up.
std::vector<Entry> SampleEntries() {
  // Covers text types and names, one integer type and name in two languages, one in 0x0407 only,
  // and one in 0x0407 and the neutral language 0.
  return {
      {"REGISTRY", 101, 0x0409, Text("script")},
      {"CustomType", "MixedName", 0x0409, Text("named")},
      {6, 7, 0x0407, Text("german")},
      {6, 7, 0x0409, Text("english")},
      {6, 8, 0x0407, Text("only german")},
      {6, 9, 0x0407, Text("german 9")},
      {6, 9, 0x0000, Text("neutral 9")},
  };
}

// Lookups every container must answer alike.
struct LookupCase {
  const char* type;  // null: the integer `typeId`
  WORD typeId;
  const char* name;  // null: the integer `nameId`
  WORD nameId;
  DWORD error;
  const char* data;
};

// The language choice shown: 0x0409 if present, else neutral 0, else the first listed; a text
// "101" is not integer 101, and a prefix of a type name does not match it.
constexpr LookupCase kLookups[] = {
    {"REGISTRY", 0, nullptr, 101, ERROR_SUCCESS, "script"},
    {"registry", 0, nullptr, 101, ERROR_SUCCESS, "script"},  // any case
    {"CUSTOMTYPE", 0, "mixedname", 0, ERROR_SUCCESS, "named"},
    {nullptr, 6, nullptr, 7, ERROR_SUCCESS, "english"},      // 0x0409 first
    {nullptr, 6, nullptr, 8, ERROR_SUCCESS, "only german"},  // else the first
    {nullptr, 6, nullptr, 9, ERROR_SUCCESS, "neutral 9"},    // then neutral
    {"TYPELIB", 0, nullptr, 1, ERROR_RESOURCE_TYPE_NOT_FOUND, nullptr},
    {"REGISTRY", 0, nullptr, 102, ERROR_RESOURCE_NAME_NOT_FOUND, nullptr},
    {"REGISTRY", 0, "101", 0, ERROR_RESOURCE_NAME_NOT_FOUND, nullptr},
    {nullptr, 16, nullptr, 1, ERROR_RESOURCE_TYPE_NOT_FOUND, nullptr},
    {"CUSTOMTYP", 0, "MIXEDNAME", 0, ERROR_RESOURCE_TYPE_NOT_FOUND, nullptr},
};

void CheckLookups(const ResourceImage& image) {
  for (const LookupCase& c : kLookups) {
    SCOPED_TRACE(std::string(c.type != nullptr ? c.type : "#") + " " +
                 (c.name != nullptr ? c.name : std::to_string(c.nameId)));
    // Both TextNames are built even for integer ids so their units outlive `type` and `name` in
    // this iteration.
    TextName typeText(c.type != nullptr ? c.type : "");
    TextName nameText(c.name != nullptr ? c.name : "");
    ResourceName type =
        c.type != nullptr ? typeText.name : IntegerName(c.typeId);
    ResourceName name =
        c.name != nullptr ? nameText.name : IntegerName(c.nameId);
    const BYTE* entry = nullptr;
    // A failed lookup must also leave `entry` null.
    EXPECT_EQ(image.Find(type, name, &entry), c.error);
    if (c.error == ERROR_SUCCESS) {
      EXPECT_EQ(DataOf(image, entry), c.data);
    } else {
      EXPECT_EQ(entry, nullptr);
    }
  }
}

TEST(ResourceImageTest, ResImageAnswersLookups) {
  Bytes res = resource_builder::BuildRes(SampleEntries());
  ResourceImage image;
  ASSERT_EQ(ResourceImage::FromRes(res.data(), res.size(), &image),
            ERROR_SUCCESS);
  CheckLookups(image);
}

class PeImageTest : public testing::TestWithParam<bool> {};

TEST_P(PeImageTest, PeImageAnswersLookups) {
  Bytes pe = resource_builder::BuildPe(SampleEntries(), GetParam(), nullptr);
  ResourceImage image;
  ASSERT_EQ(ResourceImage::FromPe(pe.data(), pe.size(), &image), ERROR_SUCCESS);
  CheckLookups(image);
}

// testing::Bool runs the lookups with false (PE32) and true (PE32+).
INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, PeImageTest, testing::Bool());

TEST(ResourceImageTest, EmptyImageHasNoResources) {
  ResourceImage image;
  const BYTE* entry = nullptr;
  // A default-built image holds nothing: Find says no resource data, and any entry pointer is an
  // invalid handle to Read.
  EXPECT_EQ(image.Find(IntegerName(6), IntegerName(1), &entry),
            static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  ResourceData data;
  EXPECT_EQ(image.Read(reinterpret_cast<const BYTE*>("x"), &data),
            static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ResourceImageTest, ReadRefusesPointersThatAreNoEntry) {
  Bytes res = resource_builder::BuildRes(SampleEntries());
  ResourceImage image;
  ASSERT_EQ(ResourceImage::FromRes(res.data(), res.size(), &image),
            ERROR_SUCCESS);
  ResourceData data;
  // Offsets 0 and 2 fall in the leading empty entry, 33 is one byte past the REGISTRY entry's
  // start at 32, and res.size() is just past the end; Read must refuse each.
  for (size_t offset : {size_t{0}, size_t{2}, size_t{33}, res.size()}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(image.Read(res.data() + offset, &data),
              static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

TEST(ResourceImageTest, ElfSectionIsFoundByName) {
  Bytes res = resource_builder::BuildRes(SampleEntries());
  size_t offset = 0;
  Bytes elf = resource_builder::BuildElf(kResourceSectionName, res, &offset);
  ElfSection section;
  ASSERT_EQ(
      FindElfSection(elf.data(), elf.size(), kResourceSectionName, &section),
      ERROR_SUCCESS);
  // The builder puts the contents right after the 64-byte header, at the address 0x1000 it gives
  // that section.
  EXPECT_EQ(section.offset, offset);
  EXPECT_EQ(section.size, res.size());
  EXPECT_EQ(section.address, 0x1000u);
  EXPECT_EQ(FindElfSection(elf.data(), elf.size(), ".zeprtl", &section),
            static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
}

TEST(ResourceImageTest, StringBlockGivesEachStringByIndex) {
  Bytes block = resource_builder::BuildStringBlock(
      {{0, u"first"}, {4, u"ZepRtl"}, {15, u"last"}});
  ResourceData data{block.data(), static_cast<DWORD>(block.size())};
  struct Case {
    UINT index;
    DWORD error;
    const char* text;
  };
  constexpr Case kCases[] = {
      {0, ERROR_SUCCESS, "first"},
      {4, ERROR_SUCCESS, "ZepRtl"},
      {15, ERROR_SUCCESS, "last"},
      {1, ERROR_RESOURCE_NAME_NOT_FOUND, ""},
      {16, ERROR_RESOURCE_NAME_NOT_FOUND, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.index);
    const BYTE* text = nullptr;
    size_t units = 0;
    ASSERT_EQ(FindBlockString(data, c.index, &text, &units), c.error);
    std::string found;
    // Only the low byte of each little-endian unit is kept, enough for the ASCII test strings.
    for (size_t i = 0; i < units; ++i) found += static_cast<char>(text[2 * i]);
    EXPECT_EQ(found, c.text);
  }
  // A block that ends inside a string, or before its sixteenth length.
  for (size_t cut : {size_t{1}, size_t{5}, block.size() - 1}) {
    SCOPED_TRACE(cut);
    ResourceData truncated{block.data(), static_cast<DWORD>(cut)};
    const BYTE* text = nullptr;
    size_t units = 0;
    EXPECT_EQ(FindBlockString(truncated, 15, &text, &units),
              static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  }
}

// ---------------------------------------------------------------------------
// Data-file loads
// ---------------------------------------------------------------------------

class DataFileTest : public testing::Test {
 protected:
  // Faults armed by a test are not left for the next one.
  void TearDown() override { FaultReset(); }
};

// Loads `bytes` as a data file and reads REGISTRY 101 the way the server does.
// The result is the first error met, or ERROR_SUCCESS with *text.
DWORD ReadRegistryScript(const Bytes& bytes, std::string* text, int* stage) {
  // The file is unlinked only when this function returns, after FreeLibrary has run.
  TempFile file(bytes);
  *stage = 0;
  HMODULE module =
      LoadLibraryExA(file.path(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // A load failure returns at stage 0 with the loader's error.
  if (module == nullptr) return GetLastError();
  DWORD error = ERROR_SUCCESS;
  *stage = 1;
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(101), "REGISTRY");
  HGLOBAL loaded = nullptr;
  if (resource == nullptr) {
    error = GetLastError();
  } else {
    *stage = 2;
    loaded = LoadResource(module, resource);
    if (loaded == nullptr) error = GetLastError();
  }
  if (loaded != nullptr) {
    DWORD size = SizeofResource(module, resource);
    // The locked bytes are copied into `text` before FreeLibrary releases the module.
    text->assign(static_cast<const char*>(LockResource(loaded)), size);
  }
  EXPECT_TRUE(FreeLibrary(module));
  return error;
}

TEST_F(DataFileTest, ReadsPeAndElfFiles) {
  std::vector<Entry> entries = {
      {"REGISTRY", 101, 0x0409, Text("HKCR\r\n{\r\n}\r\n")}};
  Bytes res = resource_builder::BuildRes(entries);
  // The same entry is read from PE32, PE32+ and an ELF file whose section holds the .res image.
  const Bytes files[] = {
      resource_builder::BuildPe(entries, false, nullptr),
      resource_builder::BuildPe(entries, true, nullptr),
      resource_builder::BuildElf(kResourceSectionName, res, nullptr)};
  for (const Bytes& bytes : files) {
    std::string text;
    int stage = 0;
    EXPECT_EQ(ReadRegistryScript(bytes, &text, &stage), ERROR_SUCCESS);
    EXPECT_EQ(text, "HKCR\r\n{\r\n}\r\n");
  }
}

TEST_F(DataFileTest, LoadErrors) {
  SetLastError(0);
  // A missing directory gives ERROR_PATH_NOT_FOUND; a fresh unique name removed again gives
  // ERROR_FILE_NOT_FOUND; a directory gives ERROR_ACCESS_DENIED.
  EXPECT_EQ(LoadLibraryExA("/nonexistent/zeprtl.dll", nullptr,
                           LOAD_LIBRARY_AS_DATAFILE),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  char missing[] = "/tmp/zeprtl-missing-XXXXXX";
  int fd = mkstemp(missing);
  ASSERT_GE(fd, 0);
  close(fd);
  unlink(missing);
  EXPECT_EQ(LoadLibraryExA(missing, nullptr, LOAD_LIBRARY_AS_DATAFILE),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(LoadLibraryExA("/tmp", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Code is never loaded by this call.
  EXPECT_EQ(LoadLibraryExA(ZEPRTL_TEST_LIBRARY, nullptr, 0), nullptr);
  // Without LOAD_LIBRARY_AS_DATAFILE the call is refused with ERROR_NOT_SUPPORTED.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

// "#101" names resource 101; anything but plain decimal digits up to 65535
// is a name of its own, never a number that wrapped around.
TEST_F(DataFileTest, DecimalResourceNamesAreDigitsOnly) {
  HMODULE module =
      LoadLibraryExA(ZEPRTL_TEST_LIBRARY, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  struct Case {
    const char* name;
    bool found;
  };
  // A leading zero is accepted; a sign, a space, no digits or a value past 65535 each make the
  // name its own text, so any match here would mean the number wrapped.
  constexpr Case kCases[] = {
      {"#101", true},
      {"#0101", true},
      {"#-18446744073709551515", false},  // 101 modulo 2^64
      {"#-4294967195", false},            // 101 modulo 2^32
      {"#+101", false},
      {"# 101", false},
      {"#65637", false},  // 101 modulo 2^16
      {"#", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindResourceA(module, c.name, "REGISTRY") != nullptr, c.found);
  }
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(DataFileTest, HandlesAreCheckedAndFreedOnce) {
  HMODULE module =
      LoadLibraryExA(ZEPRTL_TEST_LIBRARY, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(101), "REGISTRY");
  ASSERT_NE(resource, nullptr);
  // A resource handle of one module means nothing to another.
  HMODULE other =
      LoadLibraryExA(ZEPRTL_TEST_LIBRARY, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(other, nullptr);
  // The handle from `module` is refused by `other` with ERROR_INVALID_HANDLE, and its size reads
  // as 0.
  EXPECT_EQ(LoadResource(other, resource), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(SizeofResource(other, resource), 0u);
  // The handles serve resource calls only.
  char path[64];
  EXPECT_EQ(GetModuleFileNameA(other, path, sizeof(path)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(DisableThreadLibraryCalls(other));
  EXPECT_TRUE(FreeLibrary(other));
  EXPECT_TRUE(FreeLibrary(module));
  // A second free is refused; after the free, FindResourceA reports the module as not found.
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCEA(101), "REGISTRY"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(DataFileTest, FaultHooksFailEachStepWithTheArmedError) {
  struct Case {
    FaultCategory category;
    int failingStage;
  };
  // Each category fails at its own stage of ReadRegistryScript: file load at 0, find at 1,
  // resource load at 2.
  constexpr Case kCases[] = {
      {kFaultFileLoad, 0}, {kFaultResourceFind, 1}, {kFaultResourceLoad, 2}};
  Bytes pe = resource_builder::BuildPe({{"REGISTRY", 101, 0x0409, Text("x")}},
                                       false, nullptr);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.category);
    // Zero successes and one failure: the first operation of that category fails with
    // ERROR_NOT_ENOUGH_MEMORY, and the next run proves only one failure was armed.
    FaultArm(c.category, 0, 1, ERROR_NOT_ENOUGH_MEMORY);
    std::string text;
    int stage = -1;
    EXPECT_EQ(ReadRegistryScript(pe, &text, &stage),
              static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(stage, c.failingStage);
    EXPECT_EQ(FaultCount(c.category), 1);
    // The fault was transient: the next run succeeds.
    EXPECT_EQ(ReadRegistryScript(pe, &text, &stage), ERROR_SUCCESS);
    FaultReset();
  }
}

// Strings come out in the ANSI code page, cut at the buffer without splitting
// a double-byte character. Runs under 1252 and, in its own process, 932.
TEST_F(DataFileTest, LoadStringConvertsToTheAnsiCodePage) {
  // Strings 16 and 17: block 2, entries 0 and 1.
  Bytes block = resource_builder::BuildStringBlock(
      {{0, u"caf\u00E9"}, {1, u"\u65E5\u672C\u8A9E"}});
  TempFile file(
      resource_builder::BuildPe({{6, 2, 0x0409, block}}, false, nullptr));
  HMODULE module =
      LoadLibraryExA(file.path(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  struct Case {
    UINT id;
    int capacity;
    const char* text;  // as the code page writes it
  };
  // The capacity counts the terminator: 4 keeps "caf". Under 932 each of the three characters
  // takes two bytes, so a capacity of 6 keeps two of them, and 2 keeps none.
  const Case k1252[] = {{16, 16, "caf\xE9"}, {16, 4, "caf"}, {17, 16, "???"}};
  const Case k932[] = {{16, 16, "caf?"},
                       {17, 16, "\x93\xFA\x96\x7B\x8C\xEA"},
                       {17, 6, "\x93\xFA\x96\x7B"},  // not half of the third
                       {17, 2, ""}};
  bool is932 = GetACP() == 932;
  ASSERT_TRUE(is932 || GetACP() == 1252);
  for (const Case& c :
       is932 ? std::vector<Case>(std::begin(k932), std::end(k932))
             : std::vector<Case>(std::begin(k1252), std::end(k1252))) {
    SCOPED_TRACE(std::to_string(c.id) + " in " + std::to_string(c.capacity));
    char buffer[16];
    // Filling with 0x7F first makes a missing terminator show up in the string compare.
    std::memset(buffer, 0x7F, sizeof(buffer));
    int copied = LoadStringA(module, c.id, buffer, c.capacity);
    EXPECT_EQ(copied, static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(buffer, c.text);
  }
  EXPECT_TRUE(FreeLibrary(module));
}

// A string is converted once per loaded module: loading it again gives the
// same text, a missing one the same error, and a module loaded anew from a
// changed file gives the file's new text.
TEST_F(DataFileTest, LoadStringAnswersAlikeUntilTheModuleIsFreed) {
  auto fileWith = [](const char16_t* text) {
    return resource_builder::BuildPe(
        {{6, 2, 0x0409, resource_builder::BuildStringBlock({{0, text}})}},
        false, nullptr);
  };
  // After the first module is freed, `changed` is renamed over `file`, so the second pass loads
  // the new text from the same path.
  TempFile file(fileWith(u"first"));
  TempFile changed(fileWith(u"second"));
  for (const char* expected : {"first", "second"}) {
    SCOPED_TRACE(expected);
    HMODULE module =
        LoadLibraryExA(file.path(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    // The second pass checks that a string already converted for this module answers the same, as
    // does a missing one.
    for (int load = 0; load < 2; ++load) {
      char buffer[16];
      EXPECT_EQ(LoadStringA(module, 16, buffer, sizeof(buffer)),
                static_cast<int>(std::strlen(expected)));
      EXPECT_STREQ(buffer, expected);
      SetLastError(ERROR_SUCCESS);
      EXPECT_EQ(LoadStringA(module, 17, buffer, sizeof(buffer)), 0);
      EXPECT_EQ(GetLastError(),
                static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
      // Id 17 is an empty slot of block 2 and id 40 lies in block 3, which the file lacks; both
      // report the name missing.
      EXPECT_EQ(LoadStringA(module, 40, buffer, sizeof(buffer)), 0);
      EXPECT_EQ(GetLastError(),
                static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    }
    EXPECT_TRUE(FreeLibrary(module));
    if (std::strcmp(expected, "first") == 0) {
      ASSERT_EQ(rename(changed.path(), file.path()), 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Damaged files: each gives an error at load or at lookup, never a crash or a
// read outside the file (run under AddressSanitizer too).
// ---------------------------------------------------------------------------

using Damage = void (*)(Bytes* file, const resource_builder::PeLayout& layout);

struct DamagedCase {
  const char* name;
  bool is64;
  Damage damage;
  DWORD error;
};

void Truncate(Bytes* file, size_t size) { file->resize(size); }

// Each case damages a one-entry file built anew. In the root directory, +12 holds the count of
// named entries, +16 the first entry's name field and +20 its offset field; in the section header,
// +20 is the raw offset; in the PE header, +6 is the section count; in a data entry, +0 is the RVA
// and +4 the size.
constexpr DamagedCase kDamagedPe[] = {
    {"empty file", false, [](Bytes* f, const auto&) { f->clear(); },
     ERROR_BAD_EXE_FORMAT},
    {"only MZ", false, [](Bytes* f, const auto&) { Truncate(f, 2); },
     ERROR_BAD_EXE_FORMAT},
    {"cut in the PE header", false,
     [](Bytes* f, const auto& l) { Truncate(f, l.peHeader + 10); },
     ERROR_BAD_EXE_FORMAT},
    {"cut in the optional header", true,
     [](Bytes* f, const auto& l) { Truncate(f, l.optionalHeader + 50); },
     ERROR_BAD_EXE_FORMAT},
    {"cut in the section table", false,
     [](Bytes* f, const auto& l) { Truncate(f, l.sectionHeader + 20); },
     ERROR_BAD_EXE_FORMAT},
    {"cut in the resource directory", false,
     [](Bytes* f, const auto& l) { Truncate(f, l.directory + 20); },
     ERROR_BAD_EXE_FORMAT},
    {"cut before the data", true,
     [](Bytes* f, const auto& l) { Truncate(f, l.firstDataEntry + 16); },
     ERROR_BAD_EXE_FORMAT},
    {"PE header offset past the end", false,
     [](Bytes* f, const auto&) {
       // Points the PE header near the top of the 32-bit range, far past the end of the file.
       resource_builder::PutU32(f, 0x3C, 0xFFFFFFF0u);
     },
     ERROR_BAD_EXE_FORMAT},
    {"no PE signature", false,
     [](Bytes* f, const auto& l) { (*f)[l.peHeader] = 'X'; },
     ERROR_BAD_EXE_FORMAT},
    {"unknown optional header magic", false,
     [](Bytes* f, const auto& l) {
       resource_builder::PutU16(f, l.optionalHeader, 0x107);
     },
     ERROR_BAD_EXE_FORMAT},
    {"section count past the file", false,
     [](Bytes* f, const auto& l) {
       resource_builder::PutU16(f, l.peHeader + 6, 0xFFFF);
     },
     ERROR_BAD_EXE_FORMAT},
    {"resource table outside every section", false,
     [](Bytes* f, const auto& l) {
       resource_builder::PutU32(f, l.resourceTableEntry, 0x70000000u);
     },
     ERROR_BAD_EXE_FORMAT},
    {"section raw data past the end", true,
     [](Bytes* f, const auto& l) {
       resource_builder::PutU32(f, l.sectionHeader + 20, 0xFFFFFF00u);
     },
     ERROR_BAD_EXE_FORMAT},
    {"no resource table", false,
     [](Bytes* f, const auto& l) {
       resource_builder::PutU32(f, l.resourceTableEntry, 0);
     },
     ERROR_RESOURCE_DATA_NOT_FOUND},
    {"absurd entry count", false,
     [](Bytes* f, const auto& l) {
       resource_builder::PutU16(f, l.directory + 12, 0xFFFF);
     },
     ERROR_BAD_EXE_FORMAT},
    {"subdirectory offset out of range", true,
     [](Bytes* f, const auto& l) {
       resource_builder::PutU32(f, l.directory + 20, 0xFFFFFFF0u);
     },
     ERROR_BAD_EXE_FORMAT},
    {"type name offset out of range", false,
     [](Bytes* f, const auto& l) {
       resource_builder::PutU32(f, l.directory + 16, 0xFFFFFFF0u);
     },
     ERROR_BAD_EXE_FORMAT},
    {"type name longer than the section", false,
     [](Bytes* f, const auto& l) {
       // Masks off the high bit of REGISTRY's name offset, then sets that name's length to 0xFFFF
       // units.
       uint32_t at =
           resource_builder::GetU32(*f, l.directory + 16) & 0x7FFFFFFF;
       resource_builder::PutU16(f, l.directory + at, 0xFFFF);
     },
     ERROR_BAD_EXE_FORMAT},
    {"type pointing back at the root", false,
     [](Bytes* f, const auto& l) {
       // With high bit and offset 0 the type leads back to the root, where integer name 101 is not
       // found.
       resource_builder::PutU32(f, l.directory + 20, 0x80000000u);
     },
     ERROR_RESOURCE_NAME_NOT_FOUND},
    {"leaf where a directory belongs", false,
     [](Bytes* f, const auto& l) {
       // The high bit cleared makes the root's entry a data-entry offset where a name directory is
       // needed.
       resource_builder::PutU32(f, l.directory + 20, 0);
     },
     ERROR_BAD_EXE_FORMAT},
    {"data outside every section", false,
     [](Bytes* f, const auto& l) {
       resource_builder::PutU32(f, l.firstDataEntry, 0x7FFF0000u);
     },
     ERROR_BAD_EXE_FORMAT},
    {"absurd data size", true,
     [](Bytes* f, const auto& l) {
       resource_builder::PutU32(f, l.firstDataEntry + 4, 0xFFFFFFF0u);
     },
     ERROR_BAD_EXE_FORMAT},
};

TEST_F(DataFileTest, DamagedPeFilesGiveErrors) {
  for (const DamagedCase& c : kDamagedPe) {
    SCOPED_TRACE(c.name);
    resource_builder::PeLayout layout;
    Bytes file = resource_builder::BuildPe(
        {{"REGISTRY", 101, 0x0409, Text("HKCR")}}, c.is64, &layout);
    c.damage(&file, layout);
    std::string text;
    int stage = 0;
    EXPECT_EQ(ReadRegistryScript(file, &text, &stage), c.error);
  }
}

TEST_F(DataFileTest, DirectoryPointingAtItselfEndsInAnError) {
  // Type 6 and name 6 both lead back to the root, whose entries are no
  // leaves: the walk stops at the language level instead of looping.
  resource_builder::PeLayout layout;
  Bytes pe =
      resource_builder::BuildPe({{6, 6, 0x0409, Text("x")}}, false, &layout);
  // The root's first entry (type 6) now leads back to the root; the name level then also gives the
  // root, whose entries are not leaves.
  resource_builder::PutU32(&pe, layout.directory + 20, 0x80000000u);
  ResourceImage image;
  // The image still loads: the loop only shows up at lookup.
  ASSERT_EQ(ResourceImage::FromPe(pe.data(), pe.size(), &image), ERROR_SUCCESS);
  const BYTE* entry = nullptr;
  EXPECT_EQ(image.Find(IntegerName(6), IntegerName(6), &entry),
            static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  EXPECT_EQ(entry, nullptr);
}

// Damage to a .res image inside an ELF section, at offsets of the image.
struct DamagedResCase {
  const char* name;
  size_t offset;  // into the image; the REGISTRY entry starts at 32
  uint32_t value;
  size_t cut;  // the image cut to this size, 0 for not cut
};

// Offset 4 is the leading entry's header size; the REGISTRY entry's data size is at 32 and its
// header size, 48 here, at 36, so 8 is too small and 0x20 ends inside its names. The 11-byte data
// starts at 80, so a cut at 90 ends inside it.
constexpr DamagedResCase kDamagedRes[] = {
    {"no leading empty entry", 4, 0x30, 0},
    {"image cut in an entry header", 0, 0, 40},
    {"image cut in the data", 0, 0, 90},
    {"header size below the minimum", 36, 8, 0},
    {"header size past the end", 36, 0x7FFFFFF0u, 0},
    {"data size past the end", 32, 0xFFFFFFF0u, 0},
    {"header shorter than its names", 36, 0x20, 0},
};

TEST_F(DataFileTest, DamagedResImagesGiveErrors) {
  for (const DamagedResCase& c : kDamagedRes) {
    SCOPED_TRACE(c.name);
    Bytes res = resource_builder::BuildRes(
        {{"REGISTRY", 101, 0x0409, Text("HKCR\r\n{\r\n}\r\n")}});
    // Cut cases are not patched; patch cases keep their full size.
    if (c.cut != 0) res.resize(c.cut);
    if (c.cut == 0) resource_builder::PutU32(&res, c.offset, c.value);
    Bytes elf = resource_builder::BuildElf(kResourceSectionName, res, nullptr);
    std::string text;
    int stage = 0;
    EXPECT_EQ(ReadRegistryScript(elf, &text, &stage),
              static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    // The .res image is checked when the file is loaded, so each damage fails at stage 0.
    EXPECT_EQ(stage, 0);
  }
}

TEST_F(DataFileTest, DamagedElfFilesGiveErrors) {
  Bytes res =
      resource_builder::BuildRes({{"REGISTRY", 101, 0x0409, Text("HKCR")}});
  size_t contents = 0;
  const Bytes good =
      resource_builder::BuildElf(kResourceSectionName, res, &contents);
  // The section table's offset is read from the header field at 0x28.
  size_t table = resource_builder::GetU32(good, 0x28);
  struct Case {
    const char* name;
    size_t offset;
    uint32_t value;
    size_t cut;
    DWORD error;
  };
  // Byte 5 set to 2 marks big-endian data; 0x3A gets a 16-byte entry size with 3 entries; 0x3C
  // keeps 3 entries but a name-table index of 9; table + 128 is the contents section's header,
  // with its offset field 24 bytes in; table + 70 ends inside the second header.
  const Case kCases[] = {
      {"only the magic", 0, 0, 4, ERROR_BAD_EXE_FORMAT},
      {"cut in the header", 0, 0, 40, ERROR_BAD_EXE_FORMAT},
      {"cut in the section table", 0, 0, table + 70, ERROR_BAD_EXE_FORMAT},
      {"big-endian", 5, 0x00010102u, 0, ERROR_BAD_EXE_FORMAT},
      {"section table past the end", 0x28, 0xFFFFFF00u, 0,
       ERROR_BAD_EXE_FORMAT},
      {"section entries too small", 0x3A, 0x00030010u, 0, ERROR_BAD_EXE_FORMAT},
      {"name table index out of range", 0x3C, 0x00090003u, 0,
       ERROR_BAD_EXE_FORMAT},
      {"section contents past the end", table + 128 + 24, 0xFFFFFF00u, 0,
       ERROR_BAD_EXE_FORMAT},
      {"section name past the name table", table + 128, 0x7FFF, 0,
       ERROR_RESOURCE_DATA_NOT_FOUND},
      {"no section table", 0x28, 0, 0, ERROR_RESOURCE_DATA_NOT_FOUND},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes elf = good;
    if (c.cut != 0) elf.resize(c.cut);
    if (c.cut == 0) {
      resource_builder::PutU32(&elf, c.offset, c.value);
      // The high half of the section table offset is zeroed too, so the patched low half alone
      // sets it.
      if (c.offset == 0x28) resource_builder::PutU32(&elf, 0x2C, 0);
    }
    std::string text;
    int stage = 0;
    EXPECT_EQ(ReadRegistryScript(elf, &text, &stage), c.error);
  }
}

}  // namespace

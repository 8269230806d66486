// Damaged type libraries: truncated files, offsets out of range, references
// that lead back to themselves, and a sweep of corrupted words. Each load
// fails with an error or, when the damage is harmless, gives a library that
// can be walked whole; nothing reads outside the file (AddressSanitizer
// builds check that too).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/automation_test_util.h"
#include "tests/support/file_bytes.h"
#include "tests/support/type_lib_walk.h"

namespace {

std::vector<BYTE> ReadBytes(const char* path) {
  const std::string bytes = ReadFile(path);
  return std::vector<BYTE>(bytes.begin(), bytes.end());
}

uint32_t U32(const std::vector<BYTE>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<uint32_t>(b[at + 3]) << 24);
}

void PutU32(std::vector<BYTE>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<BYTE>(v >> (8 * i));
}

// Where segment `n` starts, from the file's own directory.
size_t SegmentOffset(const std::vector<BYTE>& b, int n) {
  const size_t header = 0x54 + ((U32(b, 0x14) & 0x100) != 0 ? 4 : 0);
  return U32(b, header + U32(b, 0x20) * 4 + n * 16);
}

size_t SegmentLength(const std::vector<BYTE>& b, int n) {
  const size_t header = 0x54 + ((U32(b, 0x14) & 0x100) != 0 ? 4 : 0);
  return U32(b, header + U32(b, 0x20) * 4 + n * 16 + 4);
}

class MalformedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Thousands of small files are written: memory-backed when there is such
    // a file system.
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    pattern += "/zeprtl-typelib-XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = pattern;
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Loads `bytes` from a file; walks the library when it loads.
  HRESULT Load(const std::vector<BYTE>& bytes) {
    WriteFile(path_, std::string(bytes.begin(), bytes.end()));
    Ref<ITypeLib> library;
    const HRESULT hr = LoadFile(path_, library.Out());
    if (SUCCEEDED(hr)) {
      WalkTypeLibrary(library.get());
    } else {
      EXPECT_EQ(library.get(), nullptr);
    }
    return hr;
  }

  static bool IsLoadError(HRESULT hr) {
    return hr == TYPE_E_INVDATAREAD || hr == TYPE_E_UNSUPFORMAT ||
           hr == TYPE_E_CIRCULARTYPE || hr == TYPE_E_CANTLOADLIBRARY;
  }

  std::string path_;
};

TEST_F(MalformedTest, EveryTruncationFails) {
  for (const char* file :
       {ZEPRTL_PRODUCT_TLB, ZEPRTL_CALC_TLB, ZEPRTL_KINDS_TLB}) {
    const std::vector<BYTE> whole = ReadBytes(file);
    ASSERT_GT(whole.size(), 0x100u);
    ASSERT_EQ(Load(whole), S_OK);
    for (size_t length = 0; length < whole.size(); ++length) {
      const HRESULT hr =
          Load(std::vector<BYTE>(whole.begin(), whole.begin() + length));
      ASSERT_TRUE(IsLoadError(hr))
          << file << " cut to " << length << ": " << std::hex << hr;
    }
  }
}

TEST_F(MalformedTest, DamageGivesTheMatchingError) {
  const std::vector<BYTE> calc = ReadBytes(ZEPRTL_CALC_TLB);
  const size_t typeInfos = SegmentOffset(calc, 0);
  const size_t typeDescs = SegmentOffset(calc, 9);
  ASSERT_GT(SegmentLength(calc, 9), 0u) << "the test library has pointer types";
  struct Case {
    const char* label;
    size_t at;
    uint32_t value;
    HRESULT expected;
  };
  const Case kCases[] = {
      {"not MSFT", 0, 0x4C544753, TYPE_E_CANTLOADLIBRARY},
      {"unknown format version", 4, 0x00020002, TYPE_E_UNSUPFORMAT},
      {"type count beyond the file", 0x20, 0x10000000, TYPE_E_INVDATAREAD},
      {"library GUID outside its table", 0x08, 0x7FFFFFF0, TYPE_E_INVDATAREAD},
      {"library name outside its table", 0x38, 0x00FFFFFC, TYPE_E_INVDATAREAD},
      {"segment beyond the file", 0x54 + 2 * 4 + 7 * 16,
       static_cast<uint32_t>(calc.size()), TYPE_E_INVDATAREAD},
      {"member block beyond the file", typeInfos + 0x64 + 0x04, 0xFFFFFFF0,
       TYPE_E_INVDATAREAD},
      {"type name outside its table", typeInfos + 0x64 + 0x34, 0x00100000,
       TYPE_E_INVDATAREAD},
      {"base type that is no type", typeInfos + 0x64 + 0x54, 0x00000640,
       TYPE_E_INVDATAREAD},
      {"interface deriving from itself", typeInfos + 0x64 + 0x54, 0x64,
       TYPE_E_CIRCULARTYPE},
      {"pointer type pointing to itself", typeDescs + 4, 0,
       TYPE_E_CIRCULARTYPE},
      {"implemented type outside the table", typeInfos + 0x54, 0x7FFFFFF0,
       TYPE_E_INVDATAREAD},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::vector<BYTE> damaged = calc;
    PutU32(&damaged, c.at, c.value);
    EXPECT_EQ(Load(damaged), c.expected);
  }
}

// An enumeration constant stored in its record's value word (type in bits
// 26-30) with a type that no such word can carry: an object, a string, a
// variant or a decimal would make the loaded constant own the stray bits of
// the word, and clearing it would release them. The load fails instead.
TEST_F(MalformedTest, ImmediateConstantOfAnUncarriedTypeFails) {
  const std::vector<BYTE> kinds = ReadBytes(ZEPRTL_KINDS_TLB);
  // Red = 1 in the test library's enumeration: VT_I4, immediate.
  const uint32_t red = 0x80000000u | (VT_I4 << 26) | 1;
  size_t at = 0;
  while (at + 4 <= kinds.size() && U32(kinds, at) != red) ++at;
  ASSERT_LE(at + 4, kinds.size()) << "the enumeration's first constant";
  constexpr VARTYPE kTypes[] = {VT_DISPATCH, VT_UNKNOWN, VT_VARIANT, VT_DECIMAL,
                                VT_BSTR};
  for (VARTYPE vt : kTypes) {
    SCOPED_TRACE(vt);
    std::vector<BYTE> damaged = kinds;
    PutU32(&damaged, at, 0x80000000u | (uint32_t{vt} << 26) | 0x01B5B5B5u);
    EXPECT_EQ(Load(damaged), TYPE_E_INVDATAREAD);
  }
}

// Every aligned word of the file set to values a damaged file typically
// holds: the load either fails cleanly or gives a library that can be used.
TEST_F(MalformedTest, CorruptedWordsNeverCrash) {
  const uint32_t kValues[] = {0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x00000064,
                              0x0000FFFF};
  for (const char* file : {ZEPRTL_CALC_TLB, ZEPRTL_KINDS_TLB}) {
    const std::vector<BYTE> whole = ReadBytes(file);
    int loaded = 0;
    for (size_t at = 0; at + 4 <= whole.size(); at += 4) {
      for (uint32_t value : kValues) {
        std::vector<BYTE> damaged = whole;
        PutU32(&damaged, at, value);
        const HRESULT hr = Load(damaged);
        ASSERT_TRUE(hr == S_OK || IsLoadError(hr))
            << file << ", word at " << at << ": " << std::hex << hr;
        loaded += hr == S_OK;
      }
    }
    EXPECT_GT(loaded, 0) << "harmless damage still loads";
  }
}

}  // namespace

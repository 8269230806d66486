// The compiled type library (zeprtl.tlb, as widl built it) decoded field by
// field: the library's attributes, the coclass first and the dual interface
// second with their flags and tables, the one import from StdOle2.tlb, and
// the creation stamp fixed by the build so that builds repeat byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/file_bytes.h"

namespace {

// A compiled type library, read with bounds checks (a failed check fails the
// test and reads as 0).
class TypeLibrary {
 public:
  explicit TypeLibrary(std::string bytes) : bytes_(std::move(bytes)) {}

  uint32_t U32(size_t offset) const {
    EXPECT_LE(offset + 4, bytes_.size());
    if (offset + 4 > bytes_.size()) return 0;
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | Byte(offset + i);
    return value;
  }
  uint16_t U16(size_t offset) const {
    return static_cast<uint16_t>(offset + 2 <= bytes_.size()
                                     ? Byte(offset) | (Byte(offset + 1) << 8)
                                     : 0);
  }
  size_t size() const { return bytes_.size(); }

  // Segment `index` of the directory that follows the typeinfo offsets.
  size_t Segment(int index) const {
    size_t directory = 0x54 + 4 * U32(0x20);
    return U32(directory + 16 * index);
  }
  size_t TypeInfo(int index) const {
    return Segment(0) + U32(0x54 + 4 * index);
  }

  std::string Name(uint32_t offset) const {
    size_t record = Segment(7) + offset;
    return Text(record + 12, Byte(record + 8));
  }
  std::string String(uint32_t offset) const {
    size_t record = Segment(8) + offset;
    return Text(record + 2, U16(record));
  }
  std::string Guid(uint32_t offset) const {
    size_t at = Segment(5) + offset;
    char text[40];
    snprintf(text, sizeof(text),
             "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", U32(at),
             U16(at + 4), U16(at + 6), Byte(at + 8), Byte(at + 9),
             Byte(at + 10), Byte(at + 11), Byte(at + 12), Byte(at + 13),
             Byte(at + 14), Byte(at + 15));
    return text;
  }

 private:
  unsigned Byte(size_t offset) const {
    return offset < bytes_.size() ? static_cast<uint8_t>(bytes_[offset]) : 0;
  }
  std::string Text(size_t offset, size_t length) const {
    EXPECT_LE(offset + length, bytes_.size());
    return offset + length <= bytes_.size() ? bytes_.substr(offset, length)
                                            : "";
  }

  std::string bytes_;
};

constexpr uint32_t kNone = 0xFFFFFFFF;

class TypeLibraryTest : public testing::Test {
 protected:
  TypeLibrary library_{ReadFile(ZEPRTL_TLB_FILE)};
};

TEST_F(TypeLibraryTest, LibraryAttributes) {
  ASSERT_GT(library_.size(), 0x54u);
  EXPECT_EQ(library_.U32(0x00), 0x5446534Du);  // "MSFT"
  EXPECT_EQ(library_.U32(0x04), 0x00010002u);
  EXPECT_EQ(library_.Guid(library_.U32(0x08)),
            "2B8F6D13-3D5B-4F68-B1A2-5E9D0C3F4A17");
  EXPECT_EQ(library_.U32(0x0C), 0x0409u);      // locale
  EXPECT_EQ(library_.U32(0x14) & 0xF, 1u);     // 32-bit Windows
  EXPECT_EQ(library_.U32(0x14) & 0x110, 0u);   // no help file or DLL
  EXPECT_EQ(library_.U32(0x18), 0x00000001u);  // version 1.0
  EXPECT_EQ(library_.U32(0x1C), 0u);           // no library flags
  EXPECT_EQ(library_.U32(0x20), 2u);           // two types
  EXPECT_EQ(library_.String(library_.U32(0x24)), "ZepRtl 1.0 Type Library");
  EXPECT_EQ(library_.U32(0x2C), 0u);  // help context
  EXPECT_EQ(library_.Name(library_.U32(0x38)), "ZEPRTLLib");
  EXPECT_EQ(library_.U32(0x3C), kNone);  // help file
}

TEST_F(TypeLibraryTest, CoclassComesFirst) {
  size_t coclass = library_.TypeInfo(0);
  EXPECT_EQ(library_.U32(coclass) & 0xF, 5u);  // TKIND_COCLASS
  EXPECT_EQ(library_.Name(library_.U32(coclass + 0x34)), "ZepProd");
  EXPECT_EQ(library_.Guid(library_.U32(coclass + 0x2C)),
            "7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17");
  EXPECT_EQ(library_.U32(coclass + 0x30), 2u);  // TYPEFLAG_FCANCREATE only
  EXPECT_EQ(library_.U32(coclass + 0x38), 0u);  // version 0.0
  EXPECT_EQ(library_.String(library_.U32(coclass + 0x3C)), "ZepProd Class");
  EXPECT_EQ(library_.U16(coclass + 0x4C), 1u);  // one implemented interface
  // Its one reference: IZepProd (the second type), the default.
  size_t reference = library_.Segment(3) + library_.U32(coclass + 0x54);
  EXPECT_EQ(library_.U32(reference), 0x64u);
  EXPECT_EQ(library_.U32(reference + 4), 1u);  // IMPLTYPEFLAG_FDEFAULT
  EXPECT_EQ(library_.U32(reference + 12), kNone);
}

TEST_F(TypeLibraryTest, DualInterfaceComesSecond) {
  size_t dispatch = library_.TypeInfo(1);
  EXPECT_EQ(library_.U32(dispatch) & 0xF, 4u);  // TKIND_DISPATCH
  EXPECT_EQ(library_.Name(library_.U32(dispatch + 0x34)), "IZepProd");
  EXPECT_EQ(library_.Guid(library_.U32(dispatch + 0x2C)),
            "7C4E2A90-3D5B-4F68-B1A2-5E9D0C3F4A17");
  EXPECT_EQ(library_.U32(dispatch + 0x30),
            0x1140u);  // dual, automation, dispatchable
  EXPECT_EQ(library_.U32(dispatch + 0x38), 0u);
  EXPECT_EQ(library_.String(library_.U32(dispatch + 0x3C)),
            "IZepProd Interface");
  EXPECT_EQ(library_.U16(dispatch + 0x18), 0u);      // no functions of its own
  EXPECT_EQ(library_.U16(dispatch + 0x1A), 0u);      // no variables
  EXPECT_EQ(library_.U16(dispatch + 0x4E), 7u * 4);  // a table of 7 slots
  EXPECT_EQ(library_.U32(dispatch + 0x58),
            0x00070002u);  // 7 inherited, depth 2
  // The base is IDispatch, taken from StdOle2.tlb.
  uint32_t base = library_.U32(dispatch + 0x54);
  ASSERT_EQ(base & 3, 1u);  // an imported type
  size_t import = library_.Segment(1) + (base & ~3u);
  EXPECT_EQ(library_.U16(import + 2) & 0xFF, 1u);  // found by GUID
  EXPECT_EQ(library_.U16(import + 2) >> 8, 3u);    // TKIND_INTERFACE
  EXPECT_EQ(library_.Guid(library_.U32(import + 8)),
            "00020400-0000-0000-C000-000000000046");
  EXPECT_EQ(library_.U32(0x4C), base);  // the library's IDispatch reference
}

TEST_F(TypeLibraryTest, OnlyImportIsIDispatchFromStdOle2) {
  EXPECT_EQ(library_.U32(0x50), 1u);  // one imported type
  size_t file = library_.Segment(2) + library_.U32(library_.Segment(1) + 4);
  EXPECT_EQ(library_.Guid(library_.U32(file)),
            "00020430-0000-0000-C000-000000000046");
  EXPECT_EQ(library_.U16(file + 8), 2u);  // version 2.0
  EXPECT_EQ(library_.U16(file + 10), 0u);
  size_t length = library_.U16(file + 12) >> 2;
  ASSERT_EQ(length, 11u);
  std::string name;
  for (size_t i = 0; i < length; ++i) {
    name += static_cast<char>(library_.U16(file + 14 + i) & 0xFF);
  }
  EXPECT_EQ(name, "StdOle2.tlb");
}

// widl stamps its run time into the library; the build gives it a fixed
// clock, so the stamp is that clock whenever the library is built.
TEST_F(TypeLibraryTest, CreationStampIsTheFixedBuildClock) {
  const std::string kStampGuid = "DE77BA63-517C-11D1-A2DA-0000F8773CE9";
  bool found = false;
  uint32_t link = library_.U32(0x40);
  for (int guard = 0; link != kNone && guard < 16; ++guard) {
    size_t record = library_.Segment(12) + link;
    if (library_.Guid(library_.U32(record)) == kStampGuid) {
      size_t data = library_.Segment(11) + library_.U32(record + 4);
      EXPECT_EQ(library_.U16(data), 19u);  // VT_UI4
      EXPECT_EQ(library_.U32(data + 2),
                static_cast<uint32_t>(ZEPRTL_WIDL_EPOCH));
      found = true;
    }
    link = library_.U32(record + 8);
  }
  EXPECT_TRUE(found);
}

TEST(TypeLibraryBuildTest, EveryCompilationGivesTheSameBytes) {
  std::string first = ReadFile(ZEPRTL_TLB_FILE);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, ReadFile(ZEPRTL_SECOND_TLB_FILE));
  EXPECT_EQ(first, ReadFile(ZEPRTL_LATE_TLB_FILE)) << "widl started late";
}

}  // namespace

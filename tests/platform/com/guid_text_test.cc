// GUID text: StringFromGUID2 and StringFromCLSID write it, CLSIDFromString and
// IIDFromString read it, and malformed text gets the documented answer.

#include <string>

#include <gtest/gtest.h>

#include "platform/faults.h"
#include "platform/platform.h"
#include "tests/support/temp_registry.h"

using zeprtl::kernel::FaultArm;
using zeprtl::kernel::FaultReset;
using zeprtl::kernel::kFaultTaskMemory;
using zeprtl::kernel::TaskMemoryLiveBlocks;

namespace {

// {7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}
constexpr GUID kGuid = {0x7C4E2A91,
                        0x3D5B,
                        0x4F68,
                        {0xB1, 0xA2, 0x5E, 0x9D, 0x0C, 0x3F, 0x4A, 0x17}};
// The text form of kGuid is 38 characters, so it takes 39 units with the terminator.
const char16_t kGuidText[] = u"{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}";

TEST(GuidTextTest, StringFromGuid2CountsUnitsWithTheTerminator) {
  const struct {
    int units;
    int expected;
  } kCases[] = {{0, 0}, {1, 0}, {38, 0}, {39, 39}, {40, 39}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.units);
    OLECHAR text[41];
    // Filling with # means a write of even one unit shows in text[0].
    for (OLECHAR& unit : text) unit = u'#';
    EXPECT_EQ(StringFromGUID2(kGuid, text, c.units), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(text[0], u'#');  // nothing written
    } else {
      EXPECT_EQ(std::u16string(text), kGuidText);
    }
  }
  // A null buffer returns 0 even when the stated room would be enough.
  EXPECT_EQ(StringFromGUID2(kGuid, nullptr, 39), 0);
  OLECHAR text[39];
  ASSERT_EQ(StringFromGUID2(GUID_NULL, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{00000000-0000-0000-0000-000000000000}");
}

TEST(GuidTextTest, StringFromClsidAllocatesTaskMemory) {
  // Live task-memory blocks are counted before and after, so the string StringFromCLSID allocates
  // is shown to be freed by CoTaskMemFree.
  const LONG before = TaskMemoryLiveBlocks();
  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(kGuid, &text), S_OK);
  EXPECT_EQ(std::u16string(text), kGuidText);
  CoTaskMemFree(text);
  EXPECT_EQ(TaskMemoryLiveBlocks(), before);
  EXPECT_EQ(StringFromCLSID(kGuid, nullptr), E_INVALIDARG);
  // Arms a task-memory fault failing with ERROR_NOT_ENOUGH_MEMORY, which StringFromCLSID reports
  // as E_OUTOFMEMORY.
  FaultArm(kFaultTaskMemory, 0, 1, ERROR_NOT_ENOUGH_MEMORY);
  OLECHAR marker[1] = {u'#'};
  // text starts at a marker, so the null check proves the failure cleared it.
  text = marker;
  EXPECT_EQ(StringFromCLSID(kGuid, &text), E_OUTOFMEMORY);
  EXPECT_EQ(text, nullptr);
  // Disarms the fault so that later tests allocate normally.
  FaultReset();
}

TEST(GuidTextTest, ReadsWhatItWritesInEitherCase) {
  const char16_t* const kTexts[] = {
      u"{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}",
      u"{7c4e2a91-3d5b-4f68-b1a2-5e9d0c3f4a17}",
  };
  for (const char16_t* text : kTexts) {
    GUID clsid = GUID_NULL;
    EXPECT_EQ(CLSIDFromString(text, &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, kGuid));
    GUID iid = GUID_NULL;
    EXPECT_EQ(IIDFromString(text, &iid), S_OK);
    EXPECT_TRUE(IsEqualGUID(iid, kGuid));
  }
}

TEST(GuidTextTest, NullTextIsTheNullGuid) {
  GUID guid = kGuid;
  // Null text reads as GUID_NULL with S_OK, while a null result pointer is refused with
  // E_INVALIDARG.
  EXPECT_EQ(CLSIDFromString(nullptr, &guid), S_OK);
  EXPECT_TRUE(IsEqualGUID(guid, GUID_NULL));
  guid = kGuid;
  EXPECT_EQ(IIDFromString(nullptr, &guid), S_OK);
  EXPECT_TRUE(IsEqualGUID(guid, GUID_NULL));
  EXPECT_EQ(CLSIDFromString(kGuidText, nullptr), E_INVALIDARG);
  EXPECT_EQ(IIDFromString(kGuidText, nullptr), E_INVALIDARG);
}

// Malformed text: CO_E_CLASSSTRING from CLSIDFromString, E_INVALIDARG from
// IIDFromString, and the null GUID in the result either way.
TEST(GuidTextTest, MalformedTextIsRefused) {
  TempRegistry registry;  // text without a brace is looked up as a ProgID
  // Each text breaks the form in one way: a missing or extra brace, a group one digit short or
  // long, a misplaced hyphen, a non-hex letter, a sign, a 0x prefix, a space, the wrong bracket,
  // or non-ASCII digits.
  const char16_t* const kTexts[] = {
      u"",
      u"{",
      u"7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17",
      u"{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17",
      u"{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}x",
      u"{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A1}",
      u"{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A177}",
      u"{7C4E2A91-3D5B-4F68-B1A25E9D0C3F4A17-}",
      u"{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A1G}",
      u"{+7C4E2A9-3D5B-4F68-B1A2-5E9D0C3F4A17}",
      u"{0x7C4E2A-3D5B-4F68-B1A2-5E9D0C3F4A17}",
      u"{ 7C4E2A9-3D5B-4F68-B1A2-5E9D0C3F4A17}",
      u"{7C4E2A91--D5B-4F68-B1A2-5E9D0C3F4A17}",
      u"{7C4E2A91-3D5B-4F68-+1A2-5E9D0C3F4A17}",
      u"{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17)",
      u"(7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}",
      u"{7C4E2A91+3D5B-4F68-B1A2-5E9D0C3F4A17}",
      u"{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A\u0661\u0667}",
  };
  for (const char16_t* text : kTexts) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(text)));
    // The result starts at kGuid, so the check shows that even a refusal overwrites it with
    // GUID_NULL.
    GUID clsid = kGuid;
    EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
    EXPECT_TRUE(IsEqualGUID(clsid, GUID_NULL));
    GUID iid = kGuid;
    EXPECT_EQ(IIDFromString(text, &iid), E_INVALIDARG);
    EXPECT_TRUE(IsEqualGUID(iid, GUID_NULL));
  }
}

}  // namespace

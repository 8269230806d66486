// BSTR strings, VARIANTs and their conversions; thread error information.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tests/platform/automation/calc_object.h"
#include "tests/support/automation_test_util.h"

namespace {

// SysAllocStringLen copies exactly the count given, so the embedded NUL survives; SysStringByteLen
// is units times two (3 units give 6 bytes), and one uncounted zero unit follows the last unit.
TEST(BstrTest, LengthPrefixedAndTerminated) {
  const OLECHAR text[] = {u'a', 0, u'b'};
  BSTR s = SysAllocStringLen(text, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(s[1], 0);  // embedded NUL kept
  EXPECT_EQ(s[2], u'b');
  EXPECT_EQ(s[3], 0);  // terminator
  SysFreeString(s);

  BSTR copy = SysAllocString(u"hello");
  EXPECT_EQ(Text(copy), u"hello");
  SysFreeString(copy);
  // With a null source and a length, the test expects a string of that many zero units rather than
  // a failure.
  BSTR zeros = SysAllocStringLen(nullptr, 4);
  EXPECT_EQ(Text(zeros), std::u16string(4, u'\0'));
  SysFreeString(zeros);
  // Null in gives null out, a null BSTR has length zero, and freeing null must be accepted without
  // effect.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

// Counts references, to see what VARIANT functions take and give back.
class Counted final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  // AddRef and Release only count and never delete, because the object lives on the stack; the
  // test reads refs directly.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // Starts at 1 for the stack owner.
  ULONG refs = 1;
};

TEST(VariantTest, CopyIsDeepAndClearReleases) {
  Var source;
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocString(u"text");
  Var copy;
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  ASSERT_EQ(copy.vt, VT_BSTR);
  EXPECT_NE(copy.bstrVal, source.bstrVal);
  EXPECT_EQ(Text(copy.bstrVal), u"text");

  // Reference trace: 1 at creation, 2 after the AddRef for the pointer `unknown` holds, 3 after
  // VariantCopy adds one for `copy`, 2 after clearing `copy`, 1 after clearing `unknown`.
  Counted object;
  Var unknown;
  unknown.vt = VT_UNKNOWN;
  unknown.punkVal = &object;
  object.AddRef();
  ASSERT_EQ(VariantCopy(&copy, &unknown), S_OK);  // replaces the string
  EXPECT_EQ(object.refs, 3u);
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(copy.vt, VT_EMPTY);
  EXPECT_EQ(object.refs, 2u);
  // Clearing sets vt to VT_EMPTY, so the Var destructors at scope end release nothing a second
  // time.
  EXPECT_EQ(VariantClear(&unknown), S_OK);
  EXPECT_EQ(object.refs, 1u);
}

// One row of the table: `number` fills I4, R8 and BOOL sources and `text` fills BSTR sources;
// `resultNumber` is compared directly for BOOL and, for other numeric targets, after converting
// the result to R8; `resultText` is used for BSTR targets.
struct Conversion {
  const char* label;
  VARTYPE from;
  double number;
  const char16_t* text;
  VARTYPE to;
  HRESULT expected;
  double resultNumber;
  const char16_t* resultText;
};

TEST(VariantTest, ChangeTypeConvertsBetweenScalarsAndText) {
  // Reals round half to even (6.5 gives 6, -1.5 gives -2), true is -1 as a number, and the same
  // hex text gives -1 as I2 but 65535 as UI2.
  const Conversion kCases[] = {
      {"I4 to I2", VT_I4, -300, nullptr, VT_I2, S_OK, -300, nullptr},
      {"I4 to I2 overflow", VT_I4, 40000, nullptr, VT_I2, DISP_E_OVERFLOW, 0,
       nullptr},
      {"I4 to UI1 negative", VT_I4, -1, nullptr, VT_UI1, DISP_E_OVERFLOW, 0,
       nullptr},
      {"I4 to UI4", VT_I4, 7, nullptr, VT_UI4, S_OK, 7, nullptr},
      {"R8 to I4 half to even", VT_R8, 6.5, nullptr, VT_I4, S_OK, 6, nullptr},
      {"R8 to I4 negative", VT_R8, -1.5, nullptr, VT_I4, S_OK, -2, nullptr},
      {"R8 to I1 overflow", VT_R8, 128, nullptr, VT_I1, DISP_E_OVERFLOW, 0,
       nullptr},
      {"I4 to R8", VT_I4, 12, nullptr, VT_R8, S_OK, 12, nullptr},
      {"BOOL to I4", VT_BOOL, 1, nullptr, VT_I4, S_OK, -1, nullptr},
      {"I4 to BOOL", VT_I4, 5, nullptr, VT_BOOL, S_OK, VARIANT_TRUE, nullptr},
      {"R8 to BOOL zero", VT_R8, 0, nullptr, VT_BOOL, S_OK, VARIANT_FALSE,
       nullptr},
      {"BSTR to I4", VT_BSTR, 0, u" -12 ", VT_I4, S_OK, -12, nullptr},
      {"BSTR hex to I2", VT_BSTR, 0, u"&HFFFF", VT_I2, S_OK, -1, nullptr},
      {"BSTR hex to UI2", VT_BSTR, 0, u"&HFFFF", VT_UI2, S_OK, 65535, nullptr},
      {"BSTR to R8", VT_BSTR, 0, u"2.5e3", VT_R8, S_OK, 2500, nullptr},
      {"BSTR no number", VT_BSTR, 0, u"x1", VT_R8, DISP_E_TYPEMISMATCH, 0,
       nullptr},
      {"BSTR True to BOOL", VT_BSTR, 0, u"true", VT_BOOL, S_OK, VARIANT_TRUE,
       nullptr},
      {"BSTR 0 to BOOL", VT_BSTR, 0, u"0", VT_BOOL, S_OK, VARIANT_FALSE,
       nullptr},
      {"I4 to BSTR", VT_I4, -42, nullptr, VT_BSTR, S_OK, 0, u"-42"},
      {"R8 to BSTR", VT_R8, 0.1, nullptr, VT_BSTR, S_OK, 0, u"0.1"},
      {"BOOL to BSTR", VT_BOOL, 1, nullptr, VT_BSTR, S_OK, 0, u"-1"},
      {"EMPTY to I4", VT_EMPTY, 0, nullptr, VT_I4, S_OK, 0, nullptr},
      {"EMPTY to BSTR", VT_EMPTY, 0, nullptr, VT_BSTR, S_OK, 0, u""},
      {"NULL to I4", VT_NULL, 0, nullptr, VT_I4, DISP_E_TYPEMISMATCH, 0,
       nullptr},
      {"I4 to UNKNOWN", VT_I4, 1, nullptr, VT_UNKNOWN, DISP_E_TYPEMISMATCH, 0,
       nullptr},
  };
  for (const Conversion& c : kCases) {
    SCOPED_TRACE(c.label);
    Var source;
    source.vt = c.from;
    // EMPTY and NULL rows carry no value, so only these four source types are filled.
    if (c.from == VT_BSTR) source.bstrVal = SysAllocString(c.text);
    if (c.from == VT_I4) source.lVal = static_cast<LONG>(c.number);
    if (c.from == VT_R8) source.dblVal = c.number;
    if (c.from == VT_BOOL)
      source.boolVal = c.number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    Var result;
    result.vt = VT_I4;
    // A failed conversion must leave the destination exactly as it was.
    result.lVal = 99;  // a failure must leave this
    ASSERT_EQ(VariantChangeType(&result, &source, 0, c.to), c.expected);
    if (c.expected != S_OK) {
      EXPECT_EQ(result.vt, VT_I4);
      EXPECT_EQ(result.lVal, 99);
      continue;
    }
    ASSERT_EQ(result.vt, c.to);
    // Left as a plain VARIANT because after conversion it holds only a double, so nothing needs
    // clearing.
    VARIANT asDouble;
    VariantInit(&asDouble);
    switch (c.to) {
      case VT_BSTR:
        EXPECT_EQ(Text(result.bstrVal), c.resultText);
        break;
      case VT_BOOL:
        EXPECT_EQ(result.boolVal, c.resultNumber);
        break;
      default:
        // Numeric results of any width are compared through one conversion to double, e.g. an I2
        // holding -300 becomes -300.0.
        ASSERT_EQ(VariantChangeType(&asDouble, &result, 0, VT_R8), S_OK);
        EXPECT_EQ(asDouble.dblVal, c.resultNumber);
        break;
    }
  }
}

// The least value of each signed type converts, from a signed integer, a
// real and text alike; one less overflows.
TEST(VariantTest, ChangeTypeReachesTheMinimumOfEachSignedType) {
  const struct {
    VARTYPE to;
    int64_t minimum;
  } kTypes[] = {
      {VT_I1, -128},
      {VT_I2, -32768},
      {VT_INT, -2147483647LL - 1},
  };
  const VARTYPE kSources[] = {VT_I8, VT_R8, VT_BSTR};
  for (const auto& type : kTypes) {
    for (VARTYPE from : kSources) {
      // 0 converts the minimum itself and 1 goes one below it, e.g. -128 and -129 for VT_I1.
      for (int64_t below : {0, 1}) {
        const int64_t value = type.minimum - below;
        SCOPED_TRACE(::testing::Message() << "type " << type.to << " from "
                                          << from << ": " << value);
        Var source;
        source.vt = from;
        if (from == VT_I8) source.llVal = value;
        if (from == VT_R8) source.dblVal = static_cast<double>(value);
        if (from == VT_BSTR) {
          // The decimal text holds only digits and a minus sign, so widening each char unit by
          // unit is exact.
          const std::string text = std::to_string(value);
          const std::u16string wide(text.begin(), text.end());
          source.bstrVal = SysAllocString(wide.c_str());
        }
        Var result;
        if (below != 0) {
          EXPECT_EQ(VariantChangeType(&result, &source, 0, type.to),
                    DISP_E_OVERFLOW);
          // On overflow the destination stays as the Var constructor left it.
          EXPECT_EQ(result.vt, VT_EMPTY);
          continue;
        }
        ASSERT_EQ(VariantChangeType(&result, &source, 0, type.to), S_OK);
        ASSERT_EQ(result.vt, type.to);
        // cVal is read through signed char so that -128 stays negative whether plain char is
        // signed or not.
        const int64_t stored = type.to == VT_I1
                                   ? static_cast<signed char>(result.cVal)
                               : type.to == VT_I2 ? result.iVal
                                                  : result.intVal;
        EXPECT_EQ(stored, value);
      }
    }
  }
}

TEST(VariantTest, ChangeTypeInPlaceAndThroughAReference) {
  Var v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"123");
  // Source and destination are the same VARIANT, so the string is freed and replaced by the
  // number.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // frees the string
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 123);

  DOUBLE stored = 7.5;
  Var reference;
  // A by-reference source is read through its pointer; 7.5 rounds half to even, to 8.
  reference.vt = VT_BYREF | VT_R8;
  reference.pdblVal = &stored;
  Var out;
  ASSERT_EQ(VariantChangeType(&out, &reference, 0, VT_I4), S_OK);
  EXPECT_EQ(out.lVal, 8);
  Var alpha;
  Var flag;
  flag.vt = VT_BOOL;
  flag.boolVal = VARIANT_TRUE;
  // VARIANT_ALPHABOOL gives the word form instead of the "-1" that the table expects without the
  // flag.
  ASSERT_EQ(VariantChangeType(&alpha, &flag, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
  EXPECT_EQ(Text(alpha.bstrVal), u"True");
}

TEST(ErrorInfoTest, PerThreadAndClearedBySettingNone) {
  auto* info = new TestErrorInfo(u"s", u"d");
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  // live staying at 1 after this Release shows that SetErrorInfo took its own reference.
  info->Release();  // the thread holds it now
  EXPECT_EQ(TestErrorInfo::live, 1);
  std::thread other([] {
    // Preset to a non-null value, so the check proves that GetErrorInfo writes null on a thread
    // with nothing set.
    IErrorInfo* seen = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(GetErrorInfo(0, &seen), S_FALSE);
    EXPECT_EQ(seen, nullptr);
  });
  other.join();
  // Setting null drops the thread's reference, which was the last one, so the object is destroyed.
  ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
  EXPECT_EQ(TestErrorInfo::live, 0);
  IErrorInfo* none = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);

  info = new TestErrorInfo(u"s", u"d");
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  info->Release();
  IErrorInfo* taken = nullptr;
  // GetErrorInfo hands its reference over and empties the slot, so a second call finds nothing and
  // releasing `taken` destroys the object.
  ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
  EXPECT_EQ(taken, info);
  EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);  // taken means gone
  taken->Release();
  EXPECT_EQ(TestErrorInfo::live, 0);
}

}  // namespace

// Late binding on a real object: the ICalc test object is driven by name
// through GetIDsOfNames and Invoke of its IDispatch, which hands each call to
// the type information of ICalc; the call goes through the object's table of
// slots with the arguments converted to the declared types.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/platform/automation/calc_object.h"
#include "tests/support/automation_test_util.h"

namespace {

// One argument as the tests write it.
struct Arg {
  // Says which union member MakeVariant fills; a tag it does not handle leaves only this tag set
  // and no value written.
  VARTYPE vt;
  // Holds the value for every numeric tag and is cast to that tag's type. For VT_BOOL any nonzero
  // number means true, and for VT_ERROR it carries an SCODE, which a double holds exactly.
  double number;
  // Read only for VT_BSTR, where it is copied into a newly allocated BSTR.
  const char16_t* text = nullptr;
};

// Builds a VARIANT that owns what it holds. For VT_BSTR that is a copy of `a.text`, so the VARIANT
// must be cleared with VariantClear once the call is over.
void MakeVariant(const Arg& a, VARIANT* v) {
  VariantInit(v);
  v->vt = a.vt;
  switch (a.vt) {
    case VT_I2:
      // The cast truncates the number. Rounding cases such as 2.5 are therefore passed as VT_R8
      // and left to the callee's own conversion.
      v->iVal = static_cast<SHORT>(a.number);
      break;
    case VT_I4:
      v->lVal = static_cast<LONG>(a.number);
      break;
    case VT_UI1:
      v->bVal = static_cast<BYTE>(a.number);
      break;
    case VT_I8:
      v->llVal = static_cast<LONGLONG>(a.number);
      break;
    case VT_R4:
      v->fltVal = static_cast<FLOAT>(a.number);
      break;
    case VT_R8:
      v->dblVal = a.number;
      break;
    case VT_BOOL:
      // Nonzero becomes VARIANT_TRUE (-1), the only value Automation treats as true.
      v->boolVal = a.number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_BSTR:
      v->bstrVal = SysAllocString(a.text);
      break;
    case VT_ERROR:
      v->scode = static_cast<SCODE>(a.number);
      break;
    default:
      break;
  }
}

// `args`, given in source order, as rgvarg holds them: the last first. The
// caller clears each.
std::vector<VARIANT> Reversed(const std::vector<Arg>& args) {
  // Argument i lands at index size-1-i, so {a, b, c} becomes rgvarg {c, b, a}. No arguments give
  // an empty vector, and Arguments then gets a count of 0.
  std::vector<VARIANT> reversed(args.size());
  for (size_t i = 0; i < args.size(); ++i)
    MakeVariant(args[i], &reversed[args.size() - 1 - i]);
  return reversed;
}

// SetUp loads the calc library, takes ICalc's type information from it and wraps that in a
// CalcObject, which every test drives. TearDown releases the object.
class InvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadFile(ZEPRTL_CALC_TLB, library_.Out()), S_OK);
    ASSERT_EQ(library_->GetTypeInfoOfGuid(IID_ICalc, info_.Out()), S_OK);
    calc_ = new CalcObject(info_.get());
  }
  void TearDown() override { calc_->Release(); }

  // The id starts at 12345, so a failed lookup that leaves it untouched shows up in the caller's
  // checks. 0x0409 is the US English locale.
  DISPID IdOf(const char16_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 12345;
    EXPECT_EQ(calc_->GetIDsOfNames(GUID_NULL, names, 1, 0x0409, &id), S_OK)
        << "name";
    return id;
  }

  // Calls `name` with `args` in source order (rgvarg gets them reversed).
  HRESULT Call(const char16_t* name, WORD flags, std::vector<Arg> args,
               VARIANT* result, UINT* argumentError = nullptr,
               EXCEPINFO* exception = nullptr, bool namedPut = false) {
    // These VARIANTs must outlive Invoke, which reads them through `params`.
    std::vector<VARIANT> reversed = Reversed(args);
    DISPID put = DISPID_PROPERTYPUT;
    // For a property put, DISPID_PROPERTYPUT is passed as the one named argument, which is how
    // Automation marks the value being assigned.
    DISPPARAMS params =
        Arguments(reversed.data(), static_cast<UINT>(args.size()),
                  namedPut ? &put : nullptr, namedPut ? 1u : 0u);
    // Stands in for the caller's argument-error slot when none is given, so Invoke always has
    // somewhere to write.
    UINT error = 9999;
    const HRESULT hr = calc_->Invoke(
        IdOf(name), GUID_NULL, 0x0409, flags, &params, result, exception,
        argumentError != nullptr ? argumentError : &error);
    // Frees the BSTRs MakeVariant allocated. The result stays with the caller.
    for (VARIANT& v : reversed) (void)VariantClear(&v);
    return hr;
  }

  // Keeps the library loaded while `info_`, taken from it, is in use.
  Ref<ITypeLib> library_;
  Ref<ITypeInfo> info_;
  CalcObject* calc_ = nullptr;
};

// ---------------------------------------------------------------------------
// Calls that succeed
// ---------------------------------------------------------------------------

struct GoodCall {
  const char* label;
  const char16_t* name;
  std::vector<Arg> args;
  VARTYPE resultType;
  // Compared for VT_I4, VT_R8 and VT_BOOL results. For VT_BOOL it is 0 or VARIANT_TRUE (-1).
  double number;         // numeric results
  const char16_t* text;  // VT_BSTR results
};

// Each row must succeed and run the method exactly once. The conversions are traced by the
// numbers: " 40 " as text plus short 2 gives 42, so spaces are trimmed. 2.5 rounds to 2, then 2 +
// 1 = 3. Join of 12 and 0.5 gives "12" + "0.5" = "120.5". Describe answers "vt:value", with 3 for
// VT_I4 and 8 for VT_BSTR. A VT_ERROR holding DISP_E_PARAMNOTFOUND counts as a left-out argument
// and gives the same 11 as passing one argument.
TEST_F(InvokeTest, GoodCallsReturnTheirResults) {
  const GoodCall kCalls[] = {
      {"longs", u"Add", {{VT_I4, 2}, {VT_I4, 3}}, VT_I4, 5, nullptr},
      {"name in another case",
       u"aDD",
       {{VT_I4, -7}, {VT_I4, 3}},
       VT_I4,
       -4,
       nullptr},
      {"text to long",
       u"Add",
       {{VT_BSTR, 0, u" 40 "}, {VT_I2, 2}},
       VT_I4,
       42,
       nullptr},
      {"double rounded half to even",
       u"Add",
       {{VT_R8, 2.5}, {VT_I4, 1}},
       VT_I4,
       3,
       nullptr},
      {"double and short",
       u"Scale",
       {{VT_R8, 1.5}, {VT_I4, 4}},
       VT_R8,
       6.0,
       nullptr},
      {"strings",
       u"Join",
       {{VT_BSTR, 0, u"ab"}, {VT_BSTR, 0, u"cd"}},
       VT_BSTR,
       0,
       u"abcd"},
      {"numbers to strings",
       u"Join",
       {{VT_I4, 12}, {VT_R8, 0.5}},
       VT_BSTR,
       0,
       u"120.5"},
      {"boolean", u"Negate", {{VT_BOOL, 1}}, VT_BOOL, 0, nullptr},
      {"long to boolean",
       u"Negate",
       {{VT_I4, 0}},
       VT_BOOL,
       VARIANT_TRUE,
       nullptr},
      {"float, int64 and the rest",
       u"Mix",
       {{VT_UI1, 1}, {VT_R4, 0.5}, {VT_I8, 1e10}, {VT_R8, 0.25}, {VT_I4, 3}},
       VT_R8,
       1 + 0.5 + 1e10 + 0.25 + 3,
       nullptr},
      {"variant by value", u"Describe", {{VT_I4, 5}}, VT_BSTR, 0, u"3:5"},
      {"variant holding text",
       u"Describe",
       {{VT_BSTR, 0, u"x"}},
       VT_BSTR,
       0,
       u"8:x"},
      {"no arguments, no result", u"Reset", {}, VT_EMPTY, 0, nullptr},
      {"default value and missing optional",
       u"Pad",
       {{VT_I4, 1}},
       VT_I4,
       11,
       nullptr},
      {"optional left out",
       u"Pad",
       {{VT_I4, 1}, {VT_I4, 2}},
       VT_I4,
       3,
       nullptr},
      {"all given",
       u"Pad",
       {{VT_I4, 1}, {VT_I4, 2}, {VT_BSTR, 0, u"x"}},
       VT_I4,
       1003,
       nullptr},
      {"default asked for by the missing marker",
       u"Pad",
       {{VT_I4, 1}, {VT_ERROR, static_cast<double>(DISP_E_PARAMNOTFOUND)}},
       VT_I4,
       11,
       nullptr},
  };
  for (const GoodCall& c : kCalls) {
    SCOPED_TRACE(c.label);
    Var result;
    const int before = calc_->calls;
    ASSERT_EQ(Call(c.name, DISPATCH_METHOD, c.args, &result), S_OK);
    EXPECT_EQ(calc_->calls, before + 1);
    // The type is asserted first, so the union member read below is the one that was written.
    ASSERT_EQ(result.vt, c.resultType);
    switch (c.resultType) {
      case VT_I4:
        EXPECT_EQ(result.lVal, c.number);
        break;
      case VT_R8:
        EXPECT_DOUBLE_EQ(result.dblVal, c.number);
        break;
      case VT_BOOL:
        EXPECT_EQ(result.boolVal, c.number);
        break;
      case VT_BSTR:
        EXPECT_EQ(Text(result.bstrVal), c.text);
        break;
      // For VT_EMPTY, only the type is checked.
      default:
        break;
    }
  }
}

TEST_F(InvokeTest, PropertiesAreSetAndRead) {
  Var ignored;
  // The text "17" is converted to the property's type on the way in, as the stored integer total
  // shows.
  ASSERT_EQ(Call(u"Total", DISPATCH_PROPERTYPUT, {{VT_BSTR, 0, u"17"}},
                 &ignored, nullptr, nullptr, true),
            S_OK);
  EXPECT_EQ(calc_->total, 17);
  // A put may pass no result pointer at all.
  ASSERT_EQ(Call(u"Name", DISPATCH_PROPERTYPUT, {{VT_BSTR, 0, u"Plotwise"}},
                 nullptr, nullptr, nullptr, true),
            S_OK);
  EXPECT_EQ(calc_->name, u"Plotwise");
  Var total, name;
  // Clients that cannot tell a method from a property ask for both.
  ASSERT_EQ(Call(u"Total", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &total),
            S_OK);
  ASSERT_EQ(total.vt, VT_I4);
  EXPECT_EQ(total.lVal, 17);
  ASSERT_EQ(Call(u"Name", DISPATCH_PROPERTYGET, {}, &name), S_OK);
  ASSERT_EQ(name.vt, VT_BSTR);
  EXPECT_EQ(Text(name.bstrVal), u"Plotwise");
}

// Each VARIANT points at a local, so the swap done through the pointers shows in `a` and `b`.
// These by-reference VARIANTs own nothing and need no clearing.
TEST_F(InvokeTest, ByReferenceArgumentsAreUpdated) {
  LONG a = 1, b = 2;
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[1].vt = VT_BYREF | VT_I4;  // first parameter, last in rgvarg
  args[1].plVal = &a;
  args[0].vt = VT_BYREF | VT_I4;
  args[0].plVal = &b;
  DISPPARAMS params = Arguments(args, 2);
  UINT error = 0;
  ASSERT_EQ(calc_->Invoke(IdOf(u"Swap"), GUID_NULL, 0, DISPATCH_METHOD, &params,
                          nullptr, nullptr, &error),
            S_OK);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
}

// For a dual interface, GetRefTypeOfImplType with index -1 gives the vtable side of the pair. Both
// views must reach the same slot through member id 1, which is Add's, and 22 + 20 = 42.
TEST_F(InvokeTest, BothViewsOfTheDualInterfaceCall) {
  HREFTYPE partner;
  Ref<ITypeInfo> interfaceView;
  ASSERT_EQ(info_->GetRefTypeOfImplType(static_cast<UINT>(-1), &partner), S_OK);
  ASSERT_EQ(info_->GetRefTypeInfo(partner, interfaceView.Out()), S_OK);
  for (ITypeInfo* view : {info_.get(), interfaceView.get()}) {
    VARIANT args[2];
    DISPPARAMS params = LongArguments(args, 22, 20);
    Var result;
    ASSERT_EQ(view->Invoke(static_cast<ICalc*>(calc_), 1, DISPATCH_METHOD,
                           &params, &result, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(result.lVal, 42);
  }
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

TEST_F(InvokeTest, UnknownNamesGiveUnknownIds) {
  struct Case {
    const char* label;
    std::vector<const char16_t*> names;
    HRESULT expected;
    std::vector<DISPID> ids;
  };
  // Parameter names resolve to their positions, so B is 1 and a is 0, matched without regard to
  // case. An unknown member fills every id with DISPID_UNKNOWN. An unknown parameter marks only
  // its own entry, and the ids before it are still filled.
  const Case kCases[] = {
      {"unknown member", {u"Subtract"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {"unknown member and parameter",
       {u"Nope", u"a"},
       DISP_E_UNKNOWNNAME,
       {DISPID_UNKNOWN, DISPID_UNKNOWN}},
      {"member and its parameters", {u"Add", u"B", u"a"}, S_OK, {1, 1, 0}},
      {"one parameter unknown",
       {u"Add", u"a", u"zz"},
       DISP_E_UNKNOWNNAME,
       {1, 0, DISPID_UNKNOWN}},
      {"inherited member", {u"GetTypeInfoCount"}, S_OK, {0x60010000}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::vector<LPOLESTR> names;
    for (const char16_t* n : c.names) names.push_back(const_cast<LPOLESTR>(n));
    // Preset to 777, so an entry the call never writes fails the comparison.
    std::vector<DISPID> ids(names.size(), 777);
    EXPECT_EQ(
        calc_->GetIDsOfNames(GUID_NULL, names.data(),
                             static_cast<UINT>(names.size()), 0, ids.data()),
        c.expected);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(InvokeTest, FailedCallsReportWhy) {
  struct Case {
    const char* label;
    // Used only when `name` is null.
    DISPID member;  // 0: by name
    const char16_t* name;
    WORD flags;
    std::vector<Arg> args;
    HRESULT expected;
    UINT argumentError;  // checked when not 9999
  };
  // Argument-error indexes count in rgvarg order: with two arguments, the first in source order is
  // index 1. 70000 passed to Scale's second parameter overflows a short, whose maximum is 32767. A
  // plain value where Swap wants a pointer is a type mismatch.
  const Case kCases[] = {
      {"no such member",
       999,
       nullptr,
       DISPATCH_METHOD,
       {},
       DISP_E_MEMBERNOTFOUND,
       9999},
      {"method put as a property",
       0,
       u"Add",
       DISPATCH_PROPERTYPUT,
       {{VT_I4, 1}},
       DISP_E_MEMBERNOTFOUND,
       9999},
      {"too few arguments",
       0,
       u"Add",
       DISPATCH_METHOD,
       {{VT_I4, 1}},
       DISP_E_BADPARAMCOUNT,
       9999},
      {"too many arguments",
       0,
       u"Add",
       DISPATCH_METHOD,
       {{VT_I4, 1}, {VT_I4, 2}, {VT_I4, 3}},
       DISP_E_BADPARAMCOUNT,
       9999},
      {"first argument no number",
       0,
       u"Add",
       DISPATCH_METHOD,
       {{VT_BSTR, 0, u"abc"}, {VT_I4, 1}},
       DISP_E_TYPEMISMATCH,
       1},
      {"second argument no number",
       0,
       u"Add",
       DISPATCH_METHOD,
       {{VT_I4, 1}, {VT_BSTR, 0, u"x"}},
       DISP_E_TYPEMISMATCH,
       0},
      {"argument out of range",
       0,
       u"Scale",
       DISPATCH_METHOD,
       {{VT_R8, 1}, {VT_I4, 70000}},
       DISP_E_OVERFLOW,
       0},
      {"by-reference parameter given a value",
       0,
       u"Swap",
       DISPATCH_METHOD,
       {{VT_I4, 1}, {VT_I4, 2}},
       DISP_E_TYPEMISMATCH,
       1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::vector<VARIANT> reversed = Reversed(c.args);
    DISPPARAMS params =
        Arguments(reversed.data(), static_cast<UINT>(c.args.size()));
    UINT error = 9999;
    Var result;
    const int before = calc_->calls;
    const DISPID id = c.name != nullptr ? IdOf(c.name) : c.member;
    EXPECT_EQ(calc_->Invoke(id, GUID_NULL, 0, c.flags, &params, &result,
                            nullptr, &error),
              c.expected);
    // Each failure must be found while checking and converting, before the slot is called.
    EXPECT_EQ(calc_->calls, before) << "the method must not run";
    // The result stays VT_EMPTY when a call fails.
    EXPECT_EQ(result.vt, VT_EMPTY);
    if (c.argumentError != 9999) {
      EXPECT_EQ(error, c.argumentError);
    }
    for (VARIANT& v : reversed) (void)VariantClear(&v);
  }
}

TEST_F(InvokeTest, NamedArgumentsOtherThanThePutValueAreRefused) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I4;
  DISPID named = 0;
  // A named argument with DISPID 0 instead of DISPID_PROPERTYPUT.
  DISPPARAMS params = Arguments(&arg, 1, &named, 1);
  // A method call takes no named arguments at all.
  EXPECT_EQ(calc_->Invoke(IdOf(u"Negate"), GUID_NULL, 0, DISPATCH_METHOD,
                          &params, nullptr, nullptr, nullptr),
            DISP_E_NONAMEDARGS);
  // A put accepts a named argument only when it is DISPID_PROPERTYPUT, so any other is reported as
  // not found.
  EXPECT_EQ(calc_->Invoke(IdOf(u"Total"), GUID_NULL, 0, DISPATCH_PROPERTYPUT,
                          &params, nullptr, nullptr, nullptr),
            DISP_E_PARAMNOTFOUND);
}

TEST_F(InvokeTest, FailureOfTheMethodIsAnException) {
  EXCEPINFO exception;
  // The 0xCC fill makes any field Invoke leaves unwritten fail its check. For example, the help
  // file must be set to null explicitly.
  std::memset(&exception, 0xCC, sizeof(exception));
  Var result;
  EXPECT_EQ(
      Call(u"Fail", DISPATCH_METHOD, {{VT_I4, static_cast<double>(E_FAIL)}},
           &result, nullptr, &exception),
      DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, E_FAIL);
  EXPECT_EQ(Text(exception.bstrSource), u"Calc");
  EXPECT_EQ(Text(exception.bstrDescription), u"failed on purpose");
  EXPECT_EQ(exception.bstrHelpFile, nullptr);
  EXPECT_EQ(exception.dwHelpContext, 42u);
  // The caller owns the strings Invoke put into the EXCEPINFO.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  // The error information went into the exception: none is left behind.
  IErrorInfo* left = nullptr;
  // S_FALSE means no error object is pending for the thread.
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);
  EXPECT_EQ(TestErrorInfo::live, 0);
}

}  // namespace

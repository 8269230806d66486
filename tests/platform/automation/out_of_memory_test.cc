// Allocation failures inside the automation services: each answers its
// out-of-memory result (or succeeds without the memory) and no C++ exception
// leaves it. The services build std strings and containers; the test binary's
// operator new fails them (tests/platform/kernel/failing_new.h).

#include <gtest/gtest.h>

#include <functional>
#include <iterator>

#include "platform/platform.h"
#include "tests/platform/automation/calc_object.h"
#include "tests/platform/kernel/failing_new.h"
#include "tests/support/automation_test_util.h"

namespace {

class OutOfMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadFile(ZEPRTL_CALC_TLB, library_.Out()), S_OK);
    ASSERT_EQ(library_->GetTypeInfoOfGuid(IID_ICalc, calc_.Out()), S_OK);
    // Filled once, so that the calls below need no memory for it.
    TYPEATTR* a = nullptr;
    ASSERT_EQ(calc_->GetTypeAttr(&a), S_OK);
    calc_->ReleaseTypeAttr(a);
    object_ = new CalcObject(calc_.get());
    text_ = SysAllocString(u"   12345678901234567890.5  ");
  }
  void TearDown() override {
    if (object_ != nullptr) object_->Release();
    SysFreeString(text_);
  }

  Ref<ITypeLib> library_;
  Ref<ITypeInfo> calc_;
  CalcObject* object_ = nullptr;  // referenced
  BSTR text_ = nullptr;
};

TEST_F(OutOfMemoryTest, ServicesAnswerOutOfMemoryInsteadOfThrowing) {
  ITypeInfo* calc = calc_.get();
  ICalc* object = object_;
  BSTR text = text_;
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
  };
  const Case kCases[] = {
      {"ITypeInfo::GetNames",
       [calc] {
         BSTR names[4] = {};
         UINT count = 0;
         const HRESULT hr = calc->GetNames(1, names, 4, &count);
         for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
         return hr;
       }},
      {"ITypeInfo::Invoke",
       [calc, object] {
         VARIANT args[2];
         DISPPARAMS params = LongArguments(args, 2, 1);
         VARIANT result;
         VariantInit(&result);
         const HRESULT hr = calc->Invoke(object, 1, DISPATCH_METHOD, &params,
                                         &result, nullptr, nullptr);
         return hr;
       }},
      {"VariantChangeType",
       [text] {
         VARIANT source;
         VariantInit(&source);
         source.vt = VT_BSTR;
         source.bstrVal = text;  // borrowed
         VARIANT number;
         VariantInit(&number);
         return VariantChangeType(&number, &source, 0, VT_R8);
       }},
  };
  // Fail the Nth allocation and every one after it, N = 0, 1, 2, ... until
  // a run needs no more than N; every run answers S_OK or E_OUTOFMEMORY.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int failed = 1;
    for (int successes = 0; failed > 0; ++successes) {
      SCOPED_TRACE(successes);
      HRESULT hr = S_OK;
      bool threw = false;
      {
        FailingNew failing(successes, 1 << 30);
        try {
          hr = c.call();
        } catch (...) {
          threw = true;
        }
        failed = failing.Failed();
      }
      if (threw) {
        ADD_FAILURE() << "an exception left the service";
        break;
      }
      EXPECT_TRUE(hr == (failed > 0 ? E_OUTOFMEMORY : S_OK))
          << std::hex << hr << " after " << failed << " failures";
      if (successes == 0) {
        EXPECT_GT(failed, 0) << "the call needs no memory: nothing is tested";
      }
    }
  }
}

}  // namespace

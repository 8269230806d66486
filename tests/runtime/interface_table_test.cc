// FindInterface over tables with simple rows and row functions.

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "runtime/interface_table.h"

namespace {

const IID IID_IFirst = {0xF1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const IID IID_ISecond = {0xF2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
const IID IID_IThird = {0xF3, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};

// Two interfaces one pointer apart, each counting the references added
// through it.
struct CountingInterface : public IUnknown {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override {
    return E_NOTIMPL;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  ULONG references = 0;
};

struct TwoInterfaces {
  CountingInterface first;
  CountingInterface second;
};

constexpr DWORD kSecondDisplacement = sizeof(CountingInterface);

struct RowCall {
  DWORD rowValue;
  HRESULT result;
};
RowCall calls[8];
int callCount = 0;

// Answers with the object's second interface when its argument says S_OK,
// else returns the result its argument selects.
HRESULT RowFunction(void* object, REFIID, void** out, DWORD rowValue) {
  static const HRESULT kResults[] = {S_OK, S_FALSE, E_FAIL, E_ACCESSDENIED};
  HRESULT result = kResults[rowValue];
  calls[callCount++] = {rowValue, result};
  if (result == S_OK) {
    auto* interfaces = static_cast<TwoInterfaces*>(object);
    interfaces->second.AddRef();
    *out = &interfaces->second;
  }
  return result;
}

class FindInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override { callCount = 0; }
  TwoInterfaces object_;
};

TEST_F(FindInterfaceTest, SimpleRowsAndTheIdentity) {
  const InterfaceEntry table[] = {
      {&IID_IFirst, kSecondDisplacement, kSimpleRow},
      {&IID_ISecond, 0, kSimpleRow},
      {nullptr, 0, kEndRow},
  };
  void* out = nullptr;
  EXPECT_EQ(FindInterface(&object_, table, IID_IUnknown, nullptr), E_POINTER);
  // IID_IUnknown is the first row's interface, whatever its IID.
  ASSERT_EQ(FindInterface(&object_, table, IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, &object_.second);
  ASSERT_EQ(FindInterface(&object_, table, IID_ISecond, &out), S_OK);
  EXPECT_EQ(out, &object_.first);
  EXPECT_EQ(object_.second.references, 1u);  // added through the interface
  EXPECT_EQ(object_.first.references, 1u);
  out = &object_;
  EXPECT_EQ(FindInterface(&object_, table, IID_IThird, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

struct RowFunctionCase {
  const char* name;
  DWORD firstRowValue;  // selects the first row function's result
  const IID* firstRowIid;
  HRESULT expected;
  int expectedCalls;
  bool answeredBySecondRow;
};

TEST_F(FindInterfaceTest, RowFunctions) {
  const RowFunctionCase cases[] = {
      {"S_OK ends the walk", 0, &IID_IThird, S_OK, 1, false},
      {"S_FALSE goes on", 1, &IID_IThird, S_OK, 1, true},
      {"failure with rowIid ends the walk", 2, &IID_IThird, E_FAIL, 1, false},
      {"failure without rowIid goes on", 3, nullptr, S_OK, 1, true},
      {"S_FALSE without rowIid goes on", 1, nullptr, S_OK, 1, true},
      // A row that names another IID is passed over without its function
      // being called, whatever that function would answer.
      {"other rowIid, S_OK not asked", 0, &IID_ISecond, S_OK, 0, true},
      {"other rowIid, failure not asked", 2, &IID_ISecond, S_OK, 0, true},
  };
  for (const RowFunctionCase& c : cases) {
    SCOPED_TRACE(c.name);
    callCount = 0;
    object_ = TwoInterfaces();
    const InterfaceEntry table[] = {
        {&IID_IFirst, 0, kSimpleRow},
        {c.firstRowIid, c.firstRowValue, RowFunctionKind(RowFunction)},
        {&IID_IThird, 0, kSimpleRow},
        {nullptr, 0, kEndRow},
    };
    void* out = nullptr;
    EXPECT_EQ(FindInterface(&object_, table, IID_IThird, &out), c.expected);
    EXPECT_EQ(callCount, c.expectedCalls);
    if (c.expected != S_OK) {
      EXPECT_EQ(out, nullptr);
    } else if (c.answeredBySecondRow) {
      EXPECT_EQ(out, &object_.first);
      EXPECT_EQ(object_.first.references, 1u);
      EXPECT_EQ(object_.second.references, 0u);
    } else {
      EXPECT_EQ(out, &object_.second);  // the row function's answer, one ref
      EXPECT_EQ(object_.second.references, 1u);
    }
  }
}

TEST_F(FindInterfaceTest, RowWithoutIidIsACandidateForEveryIid) {
  const InterfaceEntry table[] = {
      {&IID_IFirst, 0, kSimpleRow},
      {nullptr, 0, RowFunctionKind(RowFunction)},
      {nullptr, 0, kEndRow},
  };
  void* out = nullptr;
  EXPECT_EQ(FindInterface(&object_, table, IID_ISecond, &out), S_OK);
  EXPECT_EQ(out, &object_.second);
  EXPECT_EQ(callCount, 1);
}

}  // namespace

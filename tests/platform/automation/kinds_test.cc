// Reading every kind of type widl writes besides dual interfaces, and calls
// through a vtable interface whose parameters are an enum and an alias, and
// through a pure dispatch interface.

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/automation_test_util.h"

namespace {

// These must match the GUIDs in the kinds library, or the lookups by GUID below find nothing. The
// three differ only in their last byte.
const IID IID_IShape = {0x6B2D1F8C,
                        0x3E55,
                        0x4D20,
                        {0xA1, 0xF0, 0x7A, 0x4B, 0x9E, 0x3D, 0x2C, 0x03}};
const IID DIID_DEvents = {0x6B2D1F8C,
                          0x3E55,
                          0x4D20,
                          {0xA1, 0xF0, 0x7A, 0x4B, 0x9E, 0x3D, 0x2C, 0x04}};
const CLSID CLSID_Shape = {0x6B2D1F8C,
                           0x3E55,
                           0x4D20,
                           {0xA1, 0xF0, 0x7A, 0x4B, 0x9E, 0x3D, 0x2C, 0x05}};

// Paint follows IUnknown's three slots, as in the library's interface, so ITypeInfo::Invoke can
// reach it by slot.
struct IShape : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Paint(LONG color, LONG size,
                                          LONG* result) = 0;
};

// Implements IShape, and IDispatch for the events interface by hand.
class Shape final : public IShape, public IDispatch {
 public:
  // IUnknown is answered with the IShape base. The test object holds no other interfaces.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IShape) {
      *out = static_cast<IShape*>(this);
    } else if (iid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
    } else {
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  // The object lives on the stack, so the counts are constants and nothing is freed.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Paint(LONG color, LONG size,
                                  LONG* result) override {
    *result = color * 1000 + size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID,
                                          DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags,
                                   DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    // Records what arrived, so the pure-dispatch test can check what the type information
    // forwarded.
    lastMember = member;
    lastFlags = flags;
    lastArgs = params->cArgs;
    if (result != nullptr) {
      result->vt = VT_I4;
      // A fixed result shows that the caller's result pointer was handed through.
      result->lVal = 7;
    }
    return S_OK;
  }

  DISPID lastMember = 0;
  WORD lastFlags = 0;
  UINT lastArgs = 0;
};

class KindsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadFile(ZEPRTL_KINDS_TLB, library_.Out()), S_OK);
  }

  // The type attributes of type `index`, released by the caller.
  TYPEATTR* Attr(UINT index, Ref<ITypeInfo>* info) {
    TYPEATTR* a = nullptr;
    EXPECT_EQ(library_->GetTypeInfo(index, info->Out()), S_OK);
    EXPECT_EQ((*info)->GetTypeAttr(&a), S_OK);
    return a;
  }

  Ref<ITypeLib> library_;
};

TEST_F(KindsTest, TypesInOrderWithTheirKinds) {
  const TYPEKIND kKinds[] = {TKIND_ENUM,      TKIND_RECORD,   TKIND_ALIAS,
                             TKIND_INTERFACE, TKIND_DISPATCH, TKIND_COCLASS,
                             TKIND_MODULE};
  // Types come back in declaration order, one of each kind, seven in all.
  ASSERT_EQ(library_->GetTypeInfoCount(), 7u);
  for (UINT i = 0; i < 7; ++i) {
    TYPEKIND kind;
    ASSERT_EQ(library_->GetTypeInfoType(i, &kind), S_OK);
    EXPECT_EQ(kind, kKinds[i]) << i;
  }
  TLIBATTR* lib = nullptr;
  ASSERT_EQ(library_->GetLibAttr(&lib), S_OK);
  EXPECT_EQ(lib->wMajorVerNum, 3);
  EXPECT_EQ(lib->wMinorVerNum, 1);
  library_->ReleaseTLibAttr(lib);
}

TEST_F(KindsTest, EnumConstantsRecordFieldsAndAlias) {
  Ref<ITypeInfo> color;
  TYPEATTR* a = Attr(0, &color);
  ASSERT_EQ(a->cVars, 3);
  color->ReleaseTypeAttr(a);
  const LONG kValues[] = {1, 2, 40000000};
  for (UINT i = 0; i < 3; ++i) {
    VARDESC* v = nullptr;
    ASSERT_EQ(color->GetVarDesc(i, &v), S_OK);
    EXPECT_EQ(v->varkind, VAR_CONST);
    ASSERT_NE(v->lpvarValue, nullptr);
    VARIANT asLong;
    VariantInit(&asLong);
    // Converting to VT_I4 makes the check independent of the VARTYPE each constant is stored with.
    ASSERT_EQ(VariantChangeType(&asLong, v->lpvarValue, 0, VT_I4), S_OK);
    EXPECT_EQ(asLong.lVal, kValues[i]);
    color->ReleaseVarDesc(v);
  }

  Ref<ITypeInfo> point;
  a = Attr(1, &point);
  ASSERT_EQ(a->cVars, 3);
  point->ReleaseTypeAttr(a);
  const ULONG kOffsets[] = {0, 8, 16};  // 32-bit layout, doubles on 8
  const VARTYPE kTypes[] = {VT_I4, VT_R8, VT_BSTR};
  for (UINT i = 0; i < 3; ++i) {
    VARDESC* v = nullptr;
    ASSERT_EQ(point->GetVarDesc(i, &v), S_OK);
    EXPECT_EQ(v->varkind, VAR_PERINSTANCE);
    EXPECT_EQ(v->oInst, kOffsets[i]);
    EXPECT_EQ(v->elemdescVar.tdesc.vt, kTypes[i]);
    point->ReleaseVarDesc(v);
  }

  Ref<ITypeInfo> meters;
  a = Attr(2, &meters);
  // The alias Meters stands for a long.
  EXPECT_EQ(a->tdescAlias.vt, VT_I4);
  meters->ReleaseTypeAttr(a);
}

TEST_F(KindsTest, CoclassWithSourceInterface) {
  Ref<ITypeInfo> coclass;
  ASSERT_EQ(library_->GetTypeInfoOfGuid(CLSID_Shape, coclass.Out()), S_OK);
  INT flags = 0;
  // Implemented type 1 is the coclass's default source, the events interface.
  ASSERT_EQ(coclass->GetImplTypeFlags(1, &flags), S_OK);
  EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
  HREFTYPE href;
  ASSERT_EQ(coclass->GetRefTypeOfImplType(1, &href), S_OK);
  Ref<ITypeInfo> events;
  ASSERT_EQ(coclass->GetRefTypeInfo(href, events.Out()), S_OK);
  TYPEATTR* a = nullptr;
  ASSERT_EQ(events->GetTypeAttr(&a), S_OK);
  EXPECT_EQ(a->guid, DIID_DEvents);
  EXPECT_EQ(a->typekind, TKIND_DISPATCH);
  // Seven slots are IUnknown's three plus IDispatch's four; a dispatch interface has no vtable of
  // its own.
  EXPECT_EQ(a->cbSizeVft, 7 * sizeof(void*));
  EXPECT_EQ(a->cImplTypes, 1);  // IDispatch
  events->ReleaseTypeAttr(a);
  FUNCDESC* f = nullptr;
  ASSERT_EQ(events->GetFuncDesc(0, &f), S_OK);
  EXPECT_EQ(f->funckind, FUNC_DISPATCH);
  // The events method has member id 2 and the property has id 1, as the pure-dispatch call below
  // relies on.
  EXPECT_EQ(f->memid, 2);
  events->ReleaseFuncDesc(f);
  VARDESC* v = nullptr;
  ASSERT_EQ(events->GetVarDesc(0, &v), S_OK);
  EXPECT_EQ(v->varkind, VAR_DISPATCH);
  EXPECT_EQ(v->memid, 1);
  events->ReleaseVarDesc(v);
}

TEST_F(KindsTest, EnumAndAliasArgumentsReachTheSlot) {
  Ref<ITypeInfo> info;
  ASSERT_EQ(library_->GetTypeInfoOfGuid(IID_IShape, info.Out()), S_OK);
  // The lowercase name still finds Paint, since lookup ignores case.
  OLECHAR name[] = u"paint";
  LPOLESTR names[] = {name};
  MEMBERID paint = 0;
  ASSERT_EQ(info->GetIDsOfNames(names, 1, &paint), S_OK);
  Shape shape;
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  // A short passed to the enum parameter, and text passed to the alias parameter, are converted to
  // the declared types before the slot runs.
  args[1].vt = VT_I2;  // the color
  args[1].iVal = 2;
  args[0].vt = VT_BSTR;  // the size, as text
  args[0].bstrVal = SysAllocString(u"15");
  DISPPARAMS params = Arguments(args, 2);
  Var result;
  ASSERT_EQ(info->Invoke(static_cast<IShape*>(&shape), paint, DISPATCH_METHOD,
                         &params, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 2015);
  (void)VariantClear(&args[0]);
}

TEST_F(KindsTest, PureDispatchInterfaceCallsTheObjectsIDispatch) {
  Ref<ITypeInfo> events;
  ASSERT_EQ(library_->GetTypeInfoOfGuid(DIID_DEvents, events.Out()), S_OK);
  Shape shape;
  VARIANT arg;
  VariantInit(&arg);
  DISPPARAMS params = Arguments(&arg, 1);
  Var result;
  // On a dispatch-only type, Invoke is handed to the object's IDispatch::Invoke with the same
  // member, flags and arguments, rather than calling a slot.
  ASSERT_EQ(events->Invoke(static_cast<IDispatch*>(&shape), 2, DISPATCH_METHOD,
                           &params, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(shape.lastMember, 2);
  EXPECT_EQ(shape.lastFlags, DISPATCH_METHOD);
  EXPECT_EQ(shape.lastArgs, 1u);
  EXPECT_EQ(result.lVal, 7);
}

}  // namespace

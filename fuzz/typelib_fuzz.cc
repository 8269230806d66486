// Fuzz target of the compiled type-library reader: the input is decoded as a
// library, and when it loads, every type is walked through ITypeLib and
// ITypeInfo as a client would (attributes, functions, variables, names,
// references, name lookup). Every read must stay inside the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/automation/type_lib.h"
#include "platform/platform.h"

namespace {

void WalkType(ITypeInfo* info) {
  TYPEATTR* a = nullptr;
  if (FAILED(info->GetTypeAttr(&a))) return;
  for (UINT f = 0; f < a->cFuncs; ++f) {
    FUNCDESC* d = nullptr;
    if (FAILED(info->GetFuncDesc(f, &d))) continue;
    BSTR names[8] = {};
    UINT count = 0;
    if (SUCCEEDED(info->GetNames(d->memid, names, 8, &count))) {
      for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
    }
    info->ReleaseFuncDesc(d);
  }
  for (UINT v = 0; v < a->cVars; ++v) {
    VARDESC* d = nullptr;
    if (SUCCEEDED(info->GetVarDesc(v, &d))) info->ReleaseVarDesc(d);
  }
  for (UINT r = 0; r < a->cImplTypes; ++r) {
    HREFTYPE href;
    INT flags;
    ITypeInfo* target = nullptr;
    (void)info->GetImplTypeFlags(r, &flags);
    if (SUCCEEDED(info->GetRefTypeOfImplType(r, &href)) &&
        SUCCEEDED(info->GetRefTypeInfo(href, &target))) {
      target->Release();
    }
  }
  BSTR name = nullptr, doc = nullptr;
  if (SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr,
                                       nullptr))) {
    SysFreeString(name);
    SysFreeString(doc);
  }
  info->ReleaseTypeAttr(a);
  OLECHAR member[] = u"Item";
  OLECHAR param[] = u"index";
  LPOLESTR names[] = {member, param};
  DISPID ids[2];
  (void)info->GetIDsOfNames(names, 2, ids);  // any answer will do
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Imports that name other libraries are looked up in a registry: one of
  // the fuzzer's own, empty.
  setenv("ZEPRTL_REGISTRY", "/tmp/zeprtl-typelib-fuzz-registry.db", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ITypeLib* library = nullptr;
  if (FAILED(
          zeprtl::automation::LoadTypeLibFromBytes(data, size, "", &library)))
    return 0;
  TLIBATTR* attributes = nullptr;
  if (SUCCEEDED(library->GetLibAttr(&attributes)))
    library->ReleaseTLibAttr(attributes);
  for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
    ITypeInfo* info = nullptr;
    if (FAILED(library->GetTypeInfo(i, &info))) continue;
    WalkType(info);
    info->Release();
  }
  library->Release();
  return 0;
}

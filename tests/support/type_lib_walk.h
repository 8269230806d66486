// Walks a loaded type library the way a client would (attributes, functions,
// variables, names, implemented interfaces, documentation, name lookup) and
// lets go of everything it took. The malformed-file tests and the fuzz target
// of the type-library reader use it to reach every part of a damaged library.

#ifndef ZEPRTL_TESTS_SUPPORT_TYPE_LIB_WALK_H_
#define ZEPRTL_TESTS_SUPPORT_TYPE_LIB_WALK_H_

#include "platform/platform.h"

inline void WalkTypeInfo(ITypeInfo* info) {
  TYPEATTR* attributes = nullptr;
  if (FAILED(info->GetTypeAttr(&attributes))) return;
  for (UINT f = 0; f < attributes->cFuncs; ++f) {
    FUNCDESC* function = nullptr;
    if (FAILED(info->GetFuncDesc(f, &function))) continue;
    BSTR names[16] = {};
    UINT count = 0;
    if (SUCCEEDED(info->GetNames(function->memid, names, 16, &count))) {
      for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
    }
    info->ReleaseFuncDesc(function);
  }
  for (UINT v = 0; v < attributes->cVars; ++v) {
    VARDESC* variable = nullptr;
    if (SUCCEEDED(info->GetVarDesc(v, &variable)))
      info->ReleaseVarDesc(variable);
  }
  for (UINT r = 0; r < attributes->cImplTypes; ++r) {
    HREFTYPE href;
    INT flags;
    ITypeInfo* target = nullptr;
    (void)info->GetImplTypeFlags(r, &flags);  // may fail: walked only
    if (SUCCEEDED(info->GetRefTypeOfImplType(r, &href)) &&
        SUCCEEDED(info->GetRefTypeInfo(href, &target))) {
      target->Release();
    }
  }
  BSTR name = nullptr;
  BSTR doc = nullptr;
  if (SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr,
                                       nullptr))) {
    SysFreeString(name);
    SysFreeString(doc);
  }
  info->ReleaseTypeAttr(attributes);
  OLECHAR member[] = u"Add";
  OLECHAR parameter[] = u"index";
  LPOLESTR lookup[] = {member, parameter};
  DISPID ids[2];
  (void)info->GetIDsOfNames(lookup, 2, ids);  // any answer will do
}

inline void WalkTypeLibrary(ITypeLib* library) {
  TLIBATTR* attributes = nullptr;
  if (SUCCEEDED(library->GetLibAttr(&attributes))) {
    library->ReleaseTLibAttr(attributes);
  }
  for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
    ITypeInfo* info = nullptr;
    if (FAILED(library->GetTypeInfo(i, &info))) continue;
    WalkTypeInfo(info);
    info->Release();
  }
}

#endif  // ZEPRTL_TESTS_SUPPORT_TYPE_LIB_WALK_H_

// The type-information cache and the dispatch methods it serves.

#include "runtime/type_info_cache.h"

#include "module/server_module.h"
#include "product/product_info.h"

TypeInfoCache zepProdTypeInfoCache = {&IID_IZepProd, &LIBID_ZEPRTLLib, 1, 0,
                                      nullptr, 0};

void TypeInfoCache::AddUser() {
  EnterCriticalSection(&serverModule.typeInfoLock);
  ++userCount;
  LeaveCriticalSection(&serverModule.typeInfoLock);
}

void TypeInfoCache::ReleaseUser() {
  // 1.
  EnterCriticalSection(&serverModule.typeInfoLock);
  // 2.
  --userCount;
  // 3.
  if (userCount == 0) {
    if (typeInfo != nullptr) typeInfo->Release();
    typeInfo = nullptr;
  }
  // 4.
  LeaveCriticalSection(&serverModule.typeInfoLock);
}

HRESULT TypeInfoCache::LoadTypeInfo(LCID locale, ITypeInfo** out) {
  // 1.
  *out = nullptr;
  HRESULT result = S_OK;
  // 2.
  EnterCriticalSection(&serverModule.typeInfoLock);
  // 3.
  if (typeInfo == nullptr) {
    // 3.1
    ITypeLib* library = nullptr;
    result = LoadRegTypeLib(*libraryId, majorVersion, minorVersion, locale,
                            &library);
    if (SUCCEEDED(result)) {
      // 3.2 The cache keeps the reference the call gave.
      ITypeInfo* found = nullptr;
      result = library->GetTypeInfoOfGuid(*interfaceId, &found);
      if (SUCCEEDED(result)) typeInfo = found;
      // 3.3
      library->Release();
    }
  }
  // 4.
  *out = typeInfo;
  if (typeInfo != nullptr) {
    typeInfo->AddRef();
    result = S_OK;
  }
  // 5.
  LeaveCriticalSection(&serverModule.typeInfoLock);
  return result;
}

HRESULT DispatchGetTypeInfoCount(UINT* count) {
  // A null count lies outside the contract: refused, nothing written.
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT DispatchGetTypeInfo(TypeInfoCache* cache, UINT index, LCID locale,
                            ITypeInfo** out) {
  (void)index;  // every index yields the same type information
  // 1.
  if (out == nullptr) return E_POINTER;
  // 2.
  return cache->LoadTypeInfo(locale, out);
}

HRESULT DispatchGetIDsOfNames(TypeInfoCache* cache, REFIID iid,
                              LPOLESTR* names, UINT count, LCID locale,
                              DISPID* ids) {
  (void)iid;  // not looked at
  // 1.
  ITypeInfo* typeInfo = nullptr;
  HRESULT result = cache->LoadTypeInfo(locale, &typeInfo);
  // 2.
  if (typeInfo == nullptr) return result;
  // 3.
  result = typeInfo->GetIDsOfNames(names, count, ids);
  typeInfo->Release();
  return result;
}

HRESULT DispatchInvoke(TypeInfoCache* cache, IDispatch* instance,
                       DISPID member, REFIID iid, LCID locale, WORD flags,
                       DISPPARAMS* parameters, VARIANT* result,
                       EXCEPINFO* exception, UINT* argumentError) {
  (void)iid;  // not looked at
  // 1. Its result is not looked at.
  (void)SetErrorInfo(0, nullptr);
  // 2.
  ITypeInfo* typeInfo = nullptr;
  HRESULT loaded = cache->LoadTypeInfo(locale, &typeInfo);
  // 3.
  if (typeInfo == nullptr) return loaded;
  // 4.
  HRESULT invoked = typeInfo->Invoke(instance, member, flags, parameters,
                                     result, exception, argumentError);
  typeInfo->Release();
  return invoked;
}

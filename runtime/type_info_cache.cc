// The type-information cache and the dispatch methods it serves.

#include "runtime/type_info_cache.h"

#include "module/server_module.h"

void TypeInfoCache::AddUser() {
  EnterCriticalSection(&serverModule.typeInfoLock);
  ++userCount;
  LeaveCriticalSection(&serverModule.typeInfoLock);
}

void TypeInfoCache::ReleaseUser() {
  EnterCriticalSection(&serverModule.typeInfoLock);
  --userCount;
  // The last user lets go of the type information.
  if (userCount == 0) {
    if (typeInfo != nullptr) typeInfo->Release();
    typeInfo = nullptr;
  }
  LeaveCriticalSection(&serverModule.typeInfoLock);
}

HRESULT TypeInfoCache::LoadTypeInfo(LCID locale, ITypeInfo** out) {
  *out = nullptr;
  HRESULT result = S_OK;
  EnterCriticalSection(&serverModule.typeInfoLock);
  // An empty cache is filled from the registered type library.
  if (typeInfo == nullptr) {
    ITypeLib* library = nullptr;
    result = LoadRegTypeLib(*libraryId, majorVersion, minorVersion, locale,
                            &library);
    if (SUCCEEDED(result)) {
      // The cache keeps the reference the call gave; the library itself is
      // not kept.
      ITypeInfo* found = nullptr;
      result = library->GetTypeInfoOfGuid(*interfaceId, &found);
      if (SUCCEEDED(result)) typeInfo = found;
      library->Release();
    }
  }
  // What the cache holds is handed out with a reference for the caller; a
  // cache that holds something answers S_OK whatever the load gave.
  *out = typeInfo;
  if (typeInfo != nullptr) {
    typeInfo->AddRef();
    result = S_OK;
  }
  LeaveCriticalSection(&serverModule.typeInfoLock);
  return result;
}

HRESULT DispatchGetTypeInfoCount(UINT* count) {
  // A null count is refused, nothing written.
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT DispatchGetTypeInfo(TypeInfoCache* cache, UINT index, LCID locale,
                            ITypeInfo** out) {
  (void)index;  // every index yields the same type information
  if (out == nullptr) return E_POINTER;
  return cache->LoadTypeInfo(locale, out);
}

HRESULT DispatchGetIDsOfNames(TypeInfoCache* cache, REFIID iid, LPOLESTR* names,
                              UINT count, LCID locale, DISPID* ids) {
  (void)iid;  // not looked at
  // Without type information the load's result is the answer.
  ITypeInfo* typeInfo = nullptr;
  HRESULT result = cache->LoadTypeInfo(locale, &typeInfo);
  if (typeInfo == nullptr) return result;
  result = typeInfo->GetIDsOfNames(names, count, ids);
  typeInfo->Release();
  return result;
}

HRESULT DispatchInvoke(TypeInfoCache* cache, IDispatch* instance, DISPID member,
                       REFIID iid, LCID locale, WORD flags,
                       DISPPARAMS* parameters, VARIANT* result,
                       EXCEPINFO* exception, UINT* argumentError) {
  (void)iid;  // not looked at
  // The thread's error object is cleared, so a caller never reads one left
  // by an earlier call; whether clearing worked changes nothing here.
  (void)SetErrorInfo(0, nullptr);
  // Without type information the load's result is the answer.
  ITypeInfo* typeInfo = nullptr;
  HRESULT loaded = cache->LoadTypeInfo(locale, &typeInfo);
  if (typeInfo == nullptr) return loaded;
  HRESULT invoked = typeInfo->Invoke(instance, member, flags, parameters,
                                     result, exception, argumentError);
  typeInfo->Release();
  return invoked;
}

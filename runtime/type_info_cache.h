// The type-information cache behind late binding, and the four IDispatch
// methods that every dual interface of the server hands to it.
//
// A cache finds its type information in the registered type library the
// first time it is needed, keeps it while any object uses the cache, and lets
// it go when the last user is gone. Thread safety: every read and write of
// typeInfo and userCount happens inside the module's typeInfoLock; calls into
// the type information run outside it, on the caller's own reference.

#ifndef ZEPRTL_RUNTIME_TYPE_INFO_CACHE_H_
#define ZEPRTL_RUNTIME_TYPE_INFO_CACHE_H_

#include "platform/platform.h"

struct TypeInfoCache {
  const IID* interfaceId;  // the interface described
  const GUID* libraryId;   // the type library that describes it
  WORD majorVersion;
  WORD minorVersion;
  ITypeInfo* typeInfo;  // GUARDED_BY(typeInfoLock); one reference owned
  LONG userCount;       // GUARDED_BY(typeInfoLock)

  // One more object uses the cache.
  void AddUser();
  // One object fewer; the last one lets go of the type information.
  void ReleaseUser();
  // Hands out the type information with a reference for the caller, loading
  // it for `locale` when the cache is empty: S_OK, or the failure of
  // LoadRegTypeLib or GetTypeInfoOfGuid with *out null.
  [[nodiscard]] HRESULT LoadTypeInfo(LCID locale, ITypeInfo** out);
};

// The IDispatch methods of a dual interface served by `cache`.
[[nodiscard]] HRESULT DispatchGetTypeInfoCount(UINT* count);
[[nodiscard]] HRESULT DispatchGetTypeInfo(TypeInfoCache* cache, UINT index,
                                          LCID locale, ITypeInfo** out);
[[nodiscard]] HRESULT DispatchGetIDsOfNames(TypeInfoCache* cache, REFIID iid,
                                            LPOLESTR* names, UINT count,
                                            LCID locale, DISPID* ids);
// `instance` is the interface on which Invoke was called.
[[nodiscard]] HRESULT DispatchInvoke(TypeInfoCache* cache, IDispatch* instance,
                                     DISPID member, REFIID iid, LCID locale,
                                     WORD flags, DISPPARAMS* parameters,
                                     VARIANT* result, EXCEPINFO* exception,
                                     UINT* argumentError);

#endif  // ZEPRTL_RUNTIME_TYPE_INFO_CACHE_H_

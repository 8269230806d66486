// StandaloneObject, InnerObject and AggregatedObject, and the making of them.

#include "product/object_wrappers.h"

#include "module/make_object.h"
#include "module/module_heap.h"
#include "module/server_module.h"
#include "product/zep_prod.h"

const InterfaceEntry kZepProdInterfaces[] = {
    {&IID_IProductInfo, kIProductInfoOffset, kSimpleRow},
    {&IID_IProductInfo2, kIProductInfo2Offset, kSimpleRow},
    {&IID_IProductInfo3, kIProductInfo3Offset, kSimpleRow},
    {&IID_IZepProd, kIZepProdOffset, kSimpleRow},
    {&IID_IDispatch, kIZepProdOffset, kSimpleRow},
    {nullptr, 0, kEndRow},
};

TypeInfoCache zepProdTypeInfoCache = {
    &IID_IZepProd, &LIBID_ZEPRTLLib, 1, 0, nullptr, 0};

// ---------------------------------------------------------------------------
// The product and dispatch methods, shared by both forms
// ---------------------------------------------------------------------------

HRESULT ZepProdInterfaces::GetTypeInfoCount(UINT* count) {
  return DispatchGetTypeInfoCount(count);
}

HRESULT ZepProdInterfaces::GetTypeInfo(UINT index, LCID locale,
                                       ITypeInfo** out) {
  return DispatchGetTypeInfo(&zepProdTypeInfoCache, index, locale, out);
}

HRESULT ZepProdInterfaces::GetIDsOfNames(REFIID iid, LPOLESTR* names,
                                         UINT count, LCID locale, DISPID* ids) {
  return DispatchGetIDsOfNames(&zepProdTypeInfoCache, iid, names, count, locale,
                               ids);
}

HRESULT ZepProdInterfaces::Invoke(DISPID member, REFIID iid, LCID locale,
                                  WORD flags, DISPPARAMS* parameters,
                                  VARIANT* result, EXCEPINFO* exception,
                                  UINT* argumentError) {
  return DispatchInvoke(&zepProdTypeInfoCache, static_cast<IZepProd*>(this),
                        member, iid, locale, flags, parameters, result,
                        exception, argumentError);
}

HRESULT ZepProdInterfaces::GetRegistryKey(LPSTR buffer, DWORD* size) {
  return ZepProd::GetRegistryKey(buffer, size);
}

BOOL ZepProdInterfaces::GetServerPath(LPSTR buffer, DWORD* size) {
  return ZepProd::GetServerPath(buffer, size);
}

HRESULT ZepProdInterfaces::GetVersion(DWORD* version) {
  return ZepProd::GetVersion(version);
}

HRESULT ZepProdInterfaces::GetVersionLimit(DWORD* versionLimit) {
  return ZepProd::GetVersionLimit(versionLimit);
}

HRESULT ZepProdInterfaces::GetProductRecord(void* buffer, DWORD* size) {
  return ZepProd::GetProductRecord(buffer, size);
}

HRESULT ZepProdInterfaces::GetProductKind(DWORD* productKind) {
  return ZepProd::GetProductKind(productKind);
}

HRESULT ZepProdInterfaces::GetInfo(LONG item, void* buffer, DWORD* size) {
  return ZepProd::GetInfo(static_cast<IProductInfo*>(this), item, buffer, size);
}

// ---------------------------------------------------------------------------
// StandaloneObject
// ---------------------------------------------------------------------------

StandaloneObject::StandaloneObject() {
  refCount = 0;
  // For its whole life the instance uses the type-information cache and
  // holds one module lock. Its interfaces are in place once the base parts
  // are built.
  zepProdTypeInfoCache.AddUser();
  InterlockedIncrement(&serverModule.moduleLockCount);
}

// The caller frees the memory.
StandaloneObject::~StandaloneObject() {
  InterlockedDecrement(&serverModule.moduleLockCount);
  zepProdTypeInfoCache.ReleaseUser();
}

HRESULT StandaloneObject::QueryInterface(REFIID iid, void** out) {
  return FindInterface(this, kZepProdInterfaces, iid, out);
}

ULONG StandaloneObject::AddRef() { return static_cast<ULONG>(++refCount); }

ULONG StandaloneObject::Release() {
  LONG count = --refCount;
  if (count == 0) {
    this->~StandaloneObject();
    ModuleFree(this);
  }
  return static_cast<ULONG>(count);
}

// ---------------------------------------------------------------------------
// InnerObject and AggregatedObject
// ---------------------------------------------------------------------------

InnerObject::InnerObject(IUnknown* outer) {
  zepProdTypeInfoCache.AddUser();
  outerUnknown = outer;
}

HRESULT InnerObject::QueryInterface(REFIID iid, void** out) {
  return outerUnknown->QueryInterface(iid, out);
}

ULONG InnerObject::AddRef() { return outerUnknown->AddRef(); }

ULONG InnerObject::Release() { return outerUnknown->Release(); }

// The inner object joins the type-information cache; the own IUnknown is in
// place once the base part is built. The instance holds one module lock for
// its whole life.
AggregatedObject::AggregatedObject(IUnknown* outer)
    : refCount(0), innerObject(outer) {
  InterlockedIncrement(&serverModule.moduleLockCount);
}

// The caller frees the memory; the outer unknown is not released.
AggregatedObject::~AggregatedObject() {
  InterlockedDecrement(&serverModule.moduleLockCount);
  zepProdTypeInfoCache.ReleaseUser();
}

HRESULT AggregatedObject::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  // IUnknown is the object's own, counted here: the outer object holds the
  // aggregate through it.
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  // Every other interface is the inner object's, whose IUnknown calls go to
  // the outer unknown.
  return FindInterface(&innerObject, kZepProdInterfaces, iid, out);
}

ULONG AggregatedObject::AddRef() { return static_cast<ULONG>(++refCount); }

ULONG AggregatedObject::Release() {
  LONG count = --refCount;
  if (count == 0) {
    this->~AggregatedObject();
    ModuleFree(this);
  }
  return static_cast<ULONG>(count);
}

// ---------------------------------------------------------------------------
// Making instances
// ---------------------------------------------------------------------------

HRESULT MakeInstance(IUnknown* outer, REFIID iid, void** out) {
  if (outer == nullptr) return MakeStandalone(iid, out);
  return MakeAggregated(outer, iid, out);
}

HRESULT MakeStandalone(REFIID iid, void** out) {
  return MakeObject<StandaloneObject>(iid, out);
}

HRESULT MakeAggregated(IUnknown* outer, REFIID iid, void** out) {
  return MakeObject<AggregatedObject>(iid, out, outer);
}

// ---------------------------------------------------------------------------
// Abstract slots
// ---------------------------------------------------------------------------

extern "C" int PureCallTrap() {
  DebugBreak();
  return 0;
}

// The compiler fills every abstract slot of an object under construction with
// this function; the server's own definition makes those slots lead to
// PureCallTrap.
// The trap's 0 has nowhere to go: the slot's caller expects no result.
extern "C" void __cxa_pure_virtual() { (void)PureCallTrap(); }

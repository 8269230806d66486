// The two forms of a ZepProd instance, their layout and interface table, and
// the functions that make them.
//
// A StandaloneObject counts its own references. An AggregatedObject lives
// inside an outer object: it has an IUnknown and a count of its own and holds
// an InnerObject, whose interfaces hand every IUnknown call to the outer
// unknown. Each instance holds one module lock and one user of the IZepProd
// type-information cache for its whole life.
//
// Thread safety: none. Counts change without atomic operations; the class is
// registered for the apartment threading model, so an instance is called on
// its apartment's thread only.

#ifndef ZEPRTL_PRODUCT_OBJECT_WRAPPERS_H_
#define ZEPRTL_PRODUCT_OBJECT_WRAPPERS_H_

#include "platform/platform.h"
#include "product/product_info.h"
#include "runtime/interface_table.h"
#include "runtime/type_info_cache.h"

// The four interfaces of a ZepProd object, in object order, with their
// product and dispatch methods. The IUnknown methods belong to the form.
// A StandaloneObject and an InnerObject start with them, at the
// displacements below.
class ZepProdInterfaces : public IZepProd,
                          public IProductInfo,
                          public IProductInfo2,
                          public IProductInfo3 {
 public:
  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale,
                                        ITypeInfo** out) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names,
                                          UINT count, LCID locale,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID locale,
                                   WORD flags, DISPPARAMS* parameters,
                                   VARIANT* result, EXCEPINFO* exception,
                                   UINT* argumentError) override;
  // IProductInfo, IProductInfo2
  HRESULT STDMETHODCALLTYPE GetRegistryKey(LPSTR buffer, DWORD* size) override;
  BOOL STDMETHODCALLTYPE GetServerPath(LPSTR buffer, DWORD* size) override;
  HRESULT STDMETHODCALLTYPE GetVersion(DWORD* version) override;
  HRESULT STDMETHODCALLTYPE GetVersionLimit(DWORD* versionLimit) override;
  HRESULT STDMETHODCALLTYPE GetProductRecord(void* buffer,
                                             DWORD* size) override;
  HRESULT STDMETHODCALLTYPE GetProductKind(DWORD* productKind) override;
  // IProductInfo3
  HRESULT STDMETHODCALLTYPE GetInfo(LONG item, void* buffer,
                                    DWORD* size) override;

 protected:
  ZepProdInterfaces() = default;
  ZepProdInterfaces(const ZepProdInterfaces&) = delete;
  ZepProdInterfaces& operator=(const ZepProdInterfaces&) = delete;
};

// Displacements of the four interface pointers within ZepProdInterfaces:
// IZepProd at the start, then IProductInfo, IProductInfo2, IProductInfo3.
constexpr DWORD kIZepProdOffset = 0;
constexpr DWORD kIProductInfoOffset = sizeof(void*);
constexpr DWORD kIProductInfo2Offset = 2 * sizeof(void*);
constexpr DWORD kIProductInfo3Offset = 3 * sizeof(void*);

// The interface table of ZepProd; its first row, IProductInfo, is the
// object's identity.
extern const InterfaceEntry kZepProdInterfaces[];

// The cache of IZepProd (ZEPRTLLib 1.0), which every instance uses for its
// whole life.
extern TypeInfoCache zepProdTypeInfoCache;

class StandaloneObject final : public ZepProdInterfaces {
 public:
  StandaloneObject();
  ~StandaloneObject();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  LONG refCount;
};

class InnerObject final : public ZepProdInterfaces {
 public:
  // Does not add a reference to `outer`, nor ever release one.
  explicit InnerObject(IUnknown* outer);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  IUnknown* outerUnknown;
};

class AggregatedObject final : public IUnknown {
 public:
  explicit AggregatedObject(IUnknown* outer);
  ~AggregatedObject();
  AggregatedObject(const AggregatedObject&) = delete;
  AggregatedObject& operator=(const AggregatedObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  LONG refCount;
  InnerObject innerObject;
};

// The instance function of ZepProd: a StandaloneObject without an outer
// unknown, an AggregatedObject with one. S_OK with one reference for the
// caller; E_OUTOFMEMORY; or the failure of the new object's QueryInterface
// (E_NOINTERFACE), the object destroyed and freed.
[[nodiscard]] HRESULT MakeInstance(IUnknown* outer, REFIID iid, void** out);
[[nodiscard]] HRESULT MakeStandalone(REFIID iid, void** out);
[[nodiscard]] HRESULT MakeAggregated(IUnknown* outer, REFIID iid, void** out);

// Where every abstract slot of an object under construction leads: a
// debugger breakpoint, then 0. No call of the server reaches it.
extern "C" int PureCallTrap();

#endif  // ZEPRTL_PRODUCT_OBJECT_WRAPPERS_H_

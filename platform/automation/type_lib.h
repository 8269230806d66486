// The objects that LoadTypeLib hands out: TypeLib (ITypeLib) over one decoded
// library, and TypeInfo (ITypeInfo), a view of one of its types. A dual
// interface has two views: its dispatch view (the record in the file) and its
// interface view (made here), as the system presents them.
//
// Ownership: a TypeLib owns its model and every TypeInfo view; the views
// count their references on the library, so the library lives while any view
// is held. A library holds one reference on each library it imported.
// Thread safety: the model is immutable; imports load once under a lock;
// reference counts are atomic; the per-path cache has its own lock.

#ifndef ZEPRTL_PLATFORM_AUTOMATION_TYPE_LIB_H_
#define ZEPRTL_PLATFORM_AUTOMATION_TYPE_LIB_H_

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/automation/msft_model.h"

namespace zeprtl::automation {

class TypeLib;

class TypeInfo final : public ITypeInfo {
 public:
  // `library` must outlive the view (it owns it). `interfaceView` selects the
  // interface view of a dual interface.
  TypeInfo(TypeLib* library, size_t index, bool interfaceView);
  TypeInfo(const TypeInfo&) = delete;
  TypeInfo& operator=(const TypeInfo&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** out) override;
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** out) override;
  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** out) override;
  HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** out) override;
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID member, BSTR* names,
                                     UINT maxNames, UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index,
                                                 HREFTYPE* out) override;
  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* flags) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count,
                                          MEMBERID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(PVOID instance, MEMBERID member, WORD flags,
                                   DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception,
                                   UINT* argumentError) override;
  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID member, BSTR* name,
                                             BSTR* docString,
                                             DWORD* helpContext,
                                             BSTR* helpFile) override;
  HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID member, INVOKEKIND kind,
                                        BSTR* dll, BSTR* name,
                                        WORD* ordinal) override;
  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE reference,
                                           ITypeInfo** out) override;
  HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID member, INVOKEKIND kind,
                                            PVOID* address) override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid,
                                           PVOID* out) override;
  HRESULT STDMETHODCALLTYPE GetMops(MEMBERID member, BSTR* mops) override;
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** library,
                                                 UINT* index) override;
  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attributes) override;
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* function) override;
  void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* variable) override;

  // The kind this view presents.
  TYPEKIND Kind() const;
  // The functions as this view presents them: the dispatch view of a dual
  // leaves out [out, retval] and [lcid] parameters.
  bool IsDualDispatchView() const;
  const TypeModel& Model() const;

 private:
  HRESULT BaseHref(HREFTYPE* out) const;
  UINT ImplTypeCount() const;
  HRESULT FindNames(MEMBERID member, BSTR* names, UINT maxNames, UINT* count,
                    int depth);

  TypeLib* const library_;
  const size_t index_;
  const bool interfaceView_;
};

class TypeLib final : public ITypeLib {
 public:
  // Takes ownership of `model`. `path` is the cache key (empty: not cached)
  // and the place relative import file names are looked for.
  TypeLib(std::unique_ptr<TypeLibModel> model, std::string path);
  TypeLib(const TypeLib&) = delete;
  TypeLib& operator=(const TypeLib&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  UINT STDMETHODCALLTYPE GetTypeInfoCount() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** out) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index,
                                            TYPEKIND* kind) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid,
                                              ITypeInfo** out) override;
  HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** out) override;
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** out) override;
  HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name,
                                             BSTR* docString,
                                             DWORD* helpContext,
                                             BSTR* helpFile) override;
  HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG hash,
                                   BOOL* found) override;
  HRESULT STDMETHODCALLTYPE FindName(LPOLESTR name, ULONG hash,
                                     ITypeInfo** infos, MEMBERID* members,
                                     USHORT* found) override;
  void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attributes) override;

  const TypeLibModel& Model() const { return *model_; }
  const std::string& Path() const { return path_; }
  // The view of local type `index` (the interface view of a dual when asked).
  TypeInfo* View(size_t index, bool interfaceView);
  // Resolves a reference made by one of this library's types, with a
  // reference for the caller.
  [[nodiscard]] HRESULT ResolveRef(HREFTYPE href, ITypeInfo** out);

  // Finds a cached library by key with a reference for the caller, or null.
  static TypeLib* FindCached(const std::string& key);
  // Enters `library` (with its key) into the cache unless a library with the
  // same key got there first; returns the one in the cache, referenced, or
  // null when the cache cannot grow.
  static TypeLib* AddCached(TypeLib* library);

 private:
  ~TypeLib();
  HRESULT LoadImport(size_t fileIndex, ITypeLib** out);

  std::atomic<ULONG> refs_{1};
  const std::unique_ptr<TypeLibModel> model_;
  const std::string path_;
  std::deque<TypeInfo> views_;      // one per type, in file order
  std::deque<TypeInfo> dualViews_;  // interface views of the duals
  std::vector<TypeInfo*>
      interfaceView_;  // per type: its interface view or null
  std::mutex importLock_;
  std::vector<ITypeLib*> imports_;  // GUARDED_BY(importLock_), per import file
  bool cached_ = false;             // set once under the cache lock
};

// Compares two UTF-16 names without regard to case (ASCII and Latin-1).
bool NamesEqual(const OLECHAR* a, const std::u16string& b);

// File-system bytes of a path as UTF-16, through the ANSI code page.
std::u16string PathText(const std::string& path);

// A BSTR copy of `text`, or null when out of memory.
BSTR ToBstr(const std::u16string& text);

// Loads a library from bytes that stay owned by the caller. `key` as for the
// TypeLib constructor.
[[nodiscard]] HRESULT LoadTypeLibFromBytes(const BYTE* data, size_t size,
                                           const std::string& key,
                                           ITypeLib** out);

// The OLE Automation library the platform carries, with a reference.
[[nodiscard]] HRESULT LoadBuiltinStdOle(ITypeLib** out);

// Calls function `function` of the interface view `info` on `instance`
// through its table of slots. Implemented with libffi.
[[nodiscard]] HRESULT InvokeThroughTable(ITypeInfo* info, void* instance,
                                         MEMBERID member, WORD flags,
                                         DISPPARAMS* params, VARIANT* result,
                                         EXCEPINFO* exception,
                                         UINT* argumentError);

}  // namespace zeprtl::automation

#endif  // ZEPRTL_PLATFORM_AUTOMATION_TYPE_LIB_H_

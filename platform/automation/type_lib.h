// The objects that LoadTypeLib hands out: TypeLib (ITypeLib) over one decoded
// library, and TypeInfo (ITypeInfo), a view of one of its types. A dual
// interface has two views: its dispatch view (the record in the file) and its
// interface view (made here), as the system presents them. The dispatch view
// of a dual lists the functions of every interface it inherits from (those of
// IUnknown and IDispatch first) before its own, as a library compiled by MIDL
// holds them; they are copied from the base interfaces' own libraries.
//
// Ownership: a TypeLib owns its model and every TypeInfo view; the views
// count their references on the library, so the library lives while any view
// is held. A library holds one reference on each library it imported.
// Thread safety: the model is immutable; imports load once under a lock;
// reference counts are atomic; the cache of loaded files has its own lock.

#ifndef ZEPRTL_PLATFORM_AUTOMATION_TYPE_LIB_H_
#define ZEPRTL_PLATFORM_AUTOMATION_TYPE_LIB_H_

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/automation/msft_model.h"
#include "platform/kernel/mutex.h"

namespace zeprtl::automation {

class TypeLib;

// The functions a view presents, in order: the inherited ones (only the
// dispatch view of a dual has any), then the type's own.
class FunctionList {
 public:
  FunctionList() = default;
  FunctionList(const std::vector<FuncModel>* inherited,
               const std::vector<FuncModel>* own)
      : inherited_(inherited), own_(own) {}
  size_t size() const { return Count(inherited_) + Count(own_); }
  const FuncModel& operator[](size_t index) const {
    const size_t inherited = Count(inherited_);
    return index < inherited ? (*inherited_)[index]
                             : (*own_)[index - inherited];
  }

 private:
  static size_t Count(const std::vector<FuncModel>* funcs) {
    return funcs != nullptr ? funcs->size() : 0;
  }
  const std::vector<FuncModel>* inherited_ = nullptr;  // null: none
  const std::vector<FuncModel>* own_ = nullptr;
};

// The functions the dispatch view of a dual inherits, root interface first,
// with the type descriptions they need. References to types of other
// libraries are borrowed references of the library that owns this record.
struct InheritedFunctions {
  std::vector<FuncModel> funcs;
  std::deque<TYPEDESC> typeNodes;
  std::vector<std::unique_ptr<BYTE[]>> arrayNodes;
};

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
  TypeLib* Library() const { return library_; }
  size_t Index() const { return index_; }
  // The reference to the base: an interface's base interface (as its
  // interface view when it is a local dual); for a pure dispatch interface,
  // IDispatch. TYPE_E_ELEMENTNOTFOUND at the root.
  HRESULT BaseHref(HREFTYPE* out) const;

 private:
  // The functions this view presents. Fails when the bases of a dual cannot
  // be reached (an imported library that does not load), E_OUTOFMEMORY when
  // they cannot be copied.
  HRESULT Functions(FunctionList* out) const;
  UINT ImplTypeCount() const;
  HRESULT FindNames(MEMBERID member, BSTR* names, UINT maxNames, UINT* count,
                    int depth);

  TypeLib* const library_;
  const size_t index_;
  const bool interfaceView_;
};

class TypeLib final : public ITypeLib {
 public:
  // Takes ownership of `model`. `path` is the file, the place relative
  // import file names are looked for; `key` the cache key (empty: not
  // cached).
  TypeLib(std::unique_ptr<TypeLibModel> model, std::string path,
          std::string key);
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
  // The functions that the dispatch view of dual `index` inherits, collected
  // on first use and kept for the library's life. Fails (and keeps nothing)
  // when a base cannot be reached.
  [[nodiscard]] HRESULT Inherited(size_t index, const InheritedFunctions** out);

  // Finds a cached library by key with a reference for the caller, or null.
  static TypeLib* FindCached(const std::string& key);
  // Enters `library` (with its key) into the cache unless a library with the
  // same key got there first; returns the one in the cache, referenced, or
  // null when the cache cannot grow.
  static TypeLib* AddCached(TypeLib* library);

 private:
  // A type of another library that an inherited function refers to.
  struct BorrowedRef {
    TypeLib* library;  // held through heldLibraries_
    HREFTYPE href;     // in that library
  };
  // What collecting a dual's inherited functions made, before it is kept.
  struct Collected;

  ~TypeLib();
  HRESULT LoadImport(size_t fileIndex, ITypeLib** out);
  HRESULT CollectInherited(size_t index, Collected* out);
  void CopyFunction(const FuncModel& source, TypeLib* owner,
                    Collected* out) const;
  TYPEDESC CopyType(const TYPEDESC& source, TypeLib* owner,
                    Collected* out) const;
  HRESULT ResolveBorrowed(HREFTYPE href, ITypeInfo** out);

  std::atomic<ULONG> refs_{1};
  const std::unique_ptr<TypeLibModel> model_;
  const std::string path_;
  const std::string key_;
  std::deque<TypeInfo> views_;      // one per type, in file order
  std::deque<TypeInfo> dualViews_;  // interface views of the duals
  std::vector<TypeInfo*>
      interfaceView_;  // per type: its interface view or null
  kernel::Mutex importLock_;
  // Per import file: the library, once loaded.
  std::vector<ITypeLib*> imports_ ZEPRTL_GUARDED_BY(importLock_);
  bool cached_ = false;  // set once under the cache lock
  kernel::Mutex inheritedLock_;
  // Per type: the inherited functions of a dual's dispatch view, once
  // collected; immutable from then on.
  std::vector<std::unique_ptr<InheritedFunctions>> inherited_
      ZEPRTL_GUARDED_BY(inheritedLock_);
  std::vector<BorrowedRef> borrowed_ ZEPRTL_GUARDED_BY(inheritedLock_);
  // The libraries borrowed references point into, referenced.
  std::vector<TypeLib*> heldLibraries_ ZEPRTL_GUARDED_BY(inheritedLock_);
};

// The identifier of the OLE Automation library (stdole2.tlb), which the
// platform carries.
extern const GUID kStdOleLibid;

// Compares two UTF-16 names without regard to case (ASCII and Latin-1): a
// terminated one and one of `units` units.
bool NamesEqual(const OLECHAR* a, const OLECHAR* b, size_t units);
inline bool NamesEqual(const OLECHAR* a, const std::u16string& b) {
  return NamesEqual(a, b.data(), b.size());
}

// File-system bytes of a path as UTF-16, through the ANSI code page.
std::u16string PathText(const std::string& path);

// A BSTR copy of `text`, or null when out of memory.
BSTR ToBstr(const std::u16string& text);

// Loads a library from bytes that stay owned by the caller. `path` and `key`
// as for the TypeLib constructor.
[[nodiscard]] HRESULT LoadTypeLibFromBytes(const BYTE* data, size_t size,
                                           const std::string& path,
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

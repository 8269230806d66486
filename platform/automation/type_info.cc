// TypeInfo: the ITypeInfo view of one type of a decoded library. Slot offsets
// and table sizes are given for this process's pointer size, whatever the
// system kind the library was compiled for.

#include <new>

#include "platform/automation/type_chain.h"
#include "platform/automation/type_lib.h"
#include "platform/kernel/boundary.h"

namespace zeprtl::automation {

using kernel::CatchOutOfMemory;

namespace {

// IUnknown's three and IDispatch's four slots: the table of every
// dispatch interface.
constexpr WORD kDispatchSlots = 7;

// A [retval] or [lcid] parameter is supplied by IDispatch::Invoke itself, so the dispatch face of
// a dual type neither counts nor names it; GetFuncDesc and FindNames both skip it with this test.
bool IsHiddenInDispatchView(const ParamModel& p) {
  return (p.flags & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID)) != 0;
}

}  // namespace

// `index` is the type's position in the library's model; `interfaceView` selects the vtable face
// of a dual type, which Kind reports as TKIND_INTERFACE whatever kind the model records.
TypeInfo::TypeInfo(TypeLib* library, size_t index, bool interfaceView)
    : library_(library), index_(index), interfaceView_(interfaceView) {}

const TypeModel& TypeInfo::Model() const {
  return library_->Model().types[index_];
}

// True only for the dispatch face of a dual type, the one view whose function list takes in
// inherited functions and whose parameters and return types are rewritten for IDispatch.
bool TypeInfo::IsDualDispatchView() const {
  return !interfaceView_ && Model().IsDual();
}

TYPEKIND TypeInfo::Kind() const {
  return interfaceView_ ? TKIND_INTERFACE : Model().kind;
}

HRESULT TypeInfo::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid != IID_IUnknown && iid != IID_ITypeInfo) return E_NOINTERFACE;
  AddRef();
  *out = static_cast<ITypeInfo*>(this);
  return S_OK;
}

// A TypeInfo keeps no count of its own: each reference is a reference to the library that holds
// it, so the view stays valid while the library does.
ULONG TypeInfo::AddRef() { return library_->AddRef(); }
ULONG TypeInfo::Release() { return library_->Release(); }

// A dispatch type with no recorded base falls back to the library's dispatchHref. When the
// interface face names a base that is itself a local dual type, kHrefDualInterface is added so
// that ResolveRef returns that base's interface face, not its dispatch face.
HRESULT TypeInfo::BaseHref(HREFTYPE* out) const {
  const TypeModel& type = Model();
  const TypeLibModel& lib = library_->Model();
  HREFTYPE href = type.baseHref;
  if (href == kHrefNone && Kind() == TKIND_DISPATCH) href = lib.dispatchHref;
  if (href == kHrefNone) return TYPE_E_ELEMENTNOTFOUND;
  const int local = lib.LocalIndex(href);
  if (Kind() == TKIND_INTERFACE && local >= 0 &&
      lib.types[static_cast<size_t>(local)].IsDual()) {
    href |= kHrefDualInterface;
  }
  *out = href;
  return S_OK;
}

// The dispatch face of a dual type lists the functions that the library's Inherited gathers for
// this index together with its own; every other view lists only the model's functions. A bad_alloc
// from Inherited becomes E_OUTOFMEMORY.
HRESULT TypeInfo::Functions(FunctionList* out) const {
  const InheritedFunctions* inherited = nullptr;
  if (IsDualDispatchView()) {
    const HRESULT hr = CatchOutOfMemory(
        E_OUTOFMEMORY, [&] { return library_->Inherited(index_, &inherited); });
    if (FAILED(hr)) return hr;
  }
  *out = FunctionList(inherited != nullptr ? &inherited->funcs : nullptr,
                      &Model().funcs);
  return S_OK;
}

// A coclass counts its implemented types; an interface or dispatch type counts 1 when BaseHref
// finds a base, else 0; any other kind counts 0.
UINT TypeInfo::ImplTypeCount() const {
  if (Kind() == TKIND_COCLASS)
    return static_cast<UINT>(Model().implTypes.size());
  HREFTYPE base;
  if (Kind() != TKIND_INTERFACE && Kind() != TKIND_DISPATCH) return 0;
  return SUCCEEDED(BaseHref(&base)) ? 1 : 0;
}

// cFuncs comes from the same FunctionList that GetFuncDesc indexes, so the two agree for this
// view. The caller frees the result with ReleaseTypeAttr.
HRESULT TypeInfo::GetTypeAttr(TYPEATTR** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  FunctionList funcs;
  HRESULT hr = Functions(&funcs);
  if (FAILED(hr)) return hr;
  auto* a = new (std::nothrow) TYPEATTR();
  if (a == nullptr) return E_OUTOFMEMORY;
  const TypeModel& type = Model();
  a->guid = type.guid;
  a->lcid = library_->Model().lcid;
  a->memidConstructor = MEMBERID_NIL;
  a->memidDestructor = MEMBERID_NIL;
  a->typekind = Kind();
  a->cFuncs = static_cast<WORD>(funcs.size());
  a->cVars = static_cast<WORD>(type.vars.size());
  a->cImplTypes = static_cast<WORD>(ImplTypeCount());
  a->wTypeFlags = type.flags;
  a->wMajorVerNum = type.major;
  a->wMinorVerNum = type.minor;
  a->cbSizeInstance = type.sizeInstance;
  a->cbAlignment = type.alignment;
  // Sizes are those of this process: an interface's table is its slot count times the pointer size
  // (12 slots on a 64-bit build give 96 bytes), and an interface, dispatch or coclass instance is
  // one pointer wide.
  switch (a->typekind) {
    case TKIND_INTERFACE:
      a->cbSizeVft = static_cast<WORD>(type.vtableSlots * sizeof(void*));
      a->cbSizeInstance = sizeof(void*);
      a->cbAlignment = sizeof(void*);
      break;
    case TKIND_DISPATCH:
      a->cbSizeVft = static_cast<WORD>(kDispatchSlots * sizeof(void*));
      a->cbSizeInstance = sizeof(void*);
      a->cbAlignment = sizeof(void*);
      break;
    case TKIND_COCLASS:
      a->cbSizeInstance = sizeof(void*);
      a->cbAlignment = sizeof(void*);
      break;
    case TKIND_ALIAS:
      // The TYPEDESC is copied by value, so any lptdesc or lpadesc in it still points into the
      // library's model.
      a->tdescAlias = type.aliasType;
      break;
    default:
      break;
  }
  *out = a;
  return S_OK;
}

void TypeInfo::ReleaseTypeAttr(TYPEATTR* attributes) { delete attributes; }

HRESULT TypeInfo::GetTypeComp(ITypeComp** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}

// One FUNCDESC block: the record, then its parameters' ELEMDESCs.
HRESULT TypeInfo::GetFuncDesc(UINT index, FUNCDESC** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  FunctionList funcs;
  HRESULT hr = Functions(&funcs);
  if (FAILED(hr)) return hr;
  if (index >= funcs.size()) return TYPE_E_ELEMENTNOTFOUND;
  const FuncModel& f = funcs[index];
  const bool dispatchView = IsDualDispatchView();
  // The first pass counts the parameters this view shows and remembers the [retval] one, so that
  // one block can be sized for the record and its ELEMDESCs.
  size_t shown = 0;
  const ParamModel* retval = nullptr;
  for (const ParamModel& p : f.params) {
    if (dispatchView && IsHiddenInDispatchView(p)) {
      if ((p.flags & PARAMFLAG_FRETVAL) != 0) retval = &p;
      continue;
    }
    ++shown;
  }
  // The record and its parameter array share one allocation, which ReleaseFuncDesc frees with a
  // single operator delete. Example: three parameters, one of them [retval], seen through the
  // dispatch face take sizeof(FUNCDESC) + 2 * sizeof(ELEMDESC).
  void* block =
      ::operator new(sizeof(FUNCDESC) + shown * sizeof(ELEMDESC), std::nothrow);
  if (block == nullptr) return E_OUTOFMEMORY;
  auto* d = new (block) FUNCDESC();
  auto* params =
      reinterpret_cast<ELEMDESC*>(static_cast<BYTE*>(block) + sizeof(FUNCDESC));
  size_t at = 0;
  // The same filter as the first pass, so `at` ends equal to `shown`.
  for (const ParamModel& p : f.params) {
    if (dispatchView && IsHiddenInDispatchView(p)) continue;
    ELEMDESC* e = new (&params[at++]) ELEMDESC();
    e->tdesc = p.type;
    e->paramdesc.wParamFlags = p.flags;
    e->paramdesc.pparamdescex = p.defaultValue;
  }
  d->memid = f.memid;
  d->lprgelemdescParam = shown != 0 ? params : nullptr;
  d->funckind = dispatchView ? FUNC_DISPATCH : f.kind;
  d->invkind = f.invokeKind;
  d->callconv = f.callConv;
  d->cParams = static_cast<SHORT>(shown);
  d->cParamsOpt = f.paramsOptional;
  // The byte offset of the function's slot for this process: slot 7 on a 64-bit build gives 56.
  d->oVft = static_cast<SHORT>(f.slot * sizeof(void*));
  d->elemdescFunc.tdesc = f.returnType;
  if (dispatchView) {
    // Seen through IDispatch, a failed HRESULT is an exception and the
    // [out, retval] parameter is the result.
    if (retval != nullptr && retval->type.vt == VT_PTR) {
      // Example: HRESULT Get([out, retval] long* value) is described as returning long with no
      // parameters. A [retval] that is not a pointer falls through to the HRESULT rule, so an
      // HRESULT function without one returns void.
      d->elemdescFunc.tdesc = *retval->type.lptdesc;
    } else if (f.returnType.vt == VT_HRESULT) {
      d->elemdescFunc.tdesc = TYPEDESC{};
      d->elemdescFunc.tdesc.vt = VT_VOID;
    }
  }
  d->wFuncFlags = f.flags;
  *out = d;
  return S_OK;
}

void TypeInfo::ReleaseFuncDesc(FUNCDESC* function) {
  ::operator delete(function);
}

HRESULT TypeInfo::GetVarDesc(UINT index, VARDESC** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  const TypeModel& type = Model();
  if (index >= type.vars.size()) return TYPE_E_ELEMENTNOTFOUND;
  const VarModel& v = type.vars[index];
  auto* d = new (std::nothrow) VARDESC();
  if (d == nullptr) return E_OUTOFMEMORY;
  d->memid = v.memid;
  d->varkind = v.kind;
  d->wVarFlags = v.flags;
  d->elemdescVar.tdesc = v.type;
  // A constant's lpvarValue points at the VARIANT held in the library's model: it stays valid
  // while the library does and is not the caller's to clear.
  if (v.kind == VAR_CONST) {
    d->lpvarValue = const_cast<VARIANT*>(&v.constValue);
  } else {
    d->oInst = v.instanceOffset;
  }
  *out = d;
  return S_OK;
}

void TypeInfo::ReleaseVarDesc(VARDESC* variable) { delete variable; }

// Collects pointers to names and makes BSTRs only at the end. The first function with the member
// id gives its name followed by the names of the parameters this view shows; failing that, a
// variable with the id gives one name; failing both, the base is asked through its GetNames.
HRESULT TypeInfo::FindNames(MEMBERID member, BSTR* names, UINT maxNames,
                            UINT* count, int depth) {
  const TypeModel& type = Model();
  const bool dispatchView = IsDualDispatchView();
  FunctionList funcs;
  HRESULT listed = Functions(&funcs);
  if (FAILED(listed)) return listed;
  std::vector<const std::u16string*> found;
  for (size_t i = 0; i < funcs.size(); ++i) {
    const FuncModel& f = funcs[i];
    if (f.memid != member) continue;
    found.push_back(&f.name);
    for (const ParamModel& p : f.params) {
      if (dispatchView && IsHiddenInDispatchView(p)) continue;
      found.push_back(&p.name);
    }
    break;
  }
  for (size_t i = 0; found.empty() && i < type.vars.size(); ++i) {
    if (type.vars[i].memid == member) found.push_back(&type.vars[i].name);
  }
  if (found.empty()) {
    HREFTYPE base;
    ITypeInfo* baseInfo = nullptr;
    // A depth of kMaxChainDepth or more, no base, or a base that cannot be resolved ends the
    // search with TYPE_E_ELEMENTNOTFOUND.
    if (depth >= kMaxChainDepth || FAILED(BaseHref(&base)) ||
        FAILED(GetRefTypeInfo(base, &baseInfo))) {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT hr = baseInfo->GetNames(member, names, maxNames, count);
    baseInfo->Release();
    return hr;
  }
  // At most maxNames names are returned: a function with two parameters and maxNames 2 gives its
  // own name and its first parameter's, with *count 2. After a failed conversion the names already
  // made are freed, so the caller owns nothing.
  UINT n = 0;
  for (; n < found.size() && n < maxNames; ++n) {
    names[n] = ToBstr(*found[n]);
    if (names[n] == nullptr) {
      while (n > 0) SysFreeString(names[--n]);
      return E_OUTOFMEMORY;
    }
  }
  *count = n;
  return S_OK;
}

// *count is zeroed before the search, so it is defined on any failure after the argument check; a
// bad_alloc from the vector in FindNames becomes E_OUTOFMEMORY.
HRESULT TypeInfo::GetNames(MEMBERID member, BSTR* names, UINT maxNames,
                           UINT* count) {
  if (names == nullptr || count == nullptr) return E_INVALIDARG;
  *count = 0;
  return CatchOutOfMemory(E_OUTOFMEMORY, [&] {
    return FindNames(member, names, maxNames, count, 0);
  });
}

// Index -1 names the other face of a dual type. The dispatch face answers with index_ *
// kTypeInfoRecordSize tagged kHrefDualInterface, which ResolveRef maps to the interface face; the
// interface face answers with the untagged value, which ResolveRef resolves through LocalIndex to
// the plain view.
HRESULT TypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* out) {
  if (out == nullptr) return E_INVALIDARG;
  const TypeModel& type = Model();
  if (index == static_cast<UINT>(-1)) {
    // The partner of a dual interface: the other view of the same record.
    if (!type.IsDual()) return TYPE_E_ELEMENTNOTFOUND;
    *out = static_cast<HREFTYPE>(index_ * kTypeInfoRecordSize) |
           (interfaceView_ ? 0 : kHrefDualInterface);
    return S_OK;
  }
  if (index >= ImplTypeCount()) return TYPE_E_ELEMENTNOTFOUND;
  if (Kind() == TKIND_COCLASS) {
    *out = type.implTypes[index].href;
    return S_OK;
  }
  return BaseHref(out);
}

HRESULT TypeInfo::GetImplTypeFlags(UINT index, INT* flags) {
  if (flags == nullptr) return E_INVALIDARG;
  if (index >= ImplTypeCount()) return TYPE_E_ELEMENTNOTFOUND;
  *flags = Kind() == TKIND_COCLASS ? Model().implTypes[index].flags : 0;
  return S_OK;
}

namespace {

// The most names read for one function, its own and its parameters': a
// parameter past them is not found by name.
constexpr UINT kMaxNamesPerMember = 64;

// Whether names[0] names function `index` of `level`; when it does, ids[0]
// gets its DISPID, each later name that names one of its parameters that
// parameter's position, and *result S_OK, or DISP_E_UNKNOWNNAME when a later
// name names none. A function that cannot be read matches nothing.
bool MatchFunction(ITypeInfo* level, UINT index, LPOLESTR* names, UINT count,
                   MEMBERID* ids, HRESULT* result) {
  // The member id and the names are both read through `level`'s own interface, so a base from
  // another library is matched in the same way as this type.
  FUNCDESC* d = nullptr;
  if (FAILED(level->GetFuncDesc(index, &d))) return false;
  const MEMBERID memid = d->memid;
  level->ReleaseFuncDesc(d);
  BSTR found[kMaxNamesPerMember] = {};
  UINT foundCount = 0;
  if (FAILED(level->GetNames(memid, found, kMaxNamesPerMember, &foundCount))) {
    return false;
  }
  // found[0] is the function's name and found[1..] its parameters as the level lists them, so
  // found[p] is parameter p - 1. Example: names {"Move", "y"} against found {"Move", "x", "y"}
  // give ids {memid, 1}. Case of ASCII and Latin-1 letters is ignored.
  const bool match =
      foundCount > 0 && NamesEqual(names[0], found[0], SysStringLen(found[0]));
  if (match) {
    ids[0] = memid;
    *result = S_OK;
    for (UINT i = 1; i < count; ++i) {
      for (UINT p = 1; p < foundCount; ++p) {
        if (names[i] != nullptr &&
            NamesEqual(names[i], found[p], SysStringLen(found[p]))) {
          ids[i] = static_cast<MEMBERID>(p - 1);
        }
      }
      // This relies on GetIDsOfNames having set every id to DISPID_UNKNOWN: one unmatched
      // parameter name makes the result DISP_E_UNKNOWNNAME, while the other ids keep their values.
      if (ids[i] == DISPID_UNKNOWN) *result = DISP_E_UNKNOWNNAME;
    }
  }
  for (UINT i = 0; i < foundCount; ++i) SysFreeString(found[i]);
  return match;
}

// Whether names[0] names variable `index` of `level`; when it does, ids[0]
// gets its DISPID and *result S_OK, or DISP_E_UNKNOWNNAME when more names
// were asked for (a variable has no parameters). A variable that cannot be
// read matches nothing.
bool MatchVariable(ITypeInfo* level, UINT index, LPOLESTR* names, UINT count,
                   MEMBERID* ids, HRESULT* result) {
  VARDESC* d = nullptr;
  if (FAILED(level->GetVarDesc(index, &d))) return false;
  const MEMBERID memid = d->memid;
  level->ReleaseVarDesc(d);
  BSTR name = nullptr;
  if (FAILED(
          level->GetDocumentation(memid, &name, nullptr, nullptr, nullptr))) {
    return false;
  }
  const bool match = NamesEqual(names[0], name, SysStringLen(name));
  SysFreeString(name);
  if (!match) return false;
  ids[0] = memid;
  *result = count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
  return true;
}

// Whether names[0] names a function or variable of `level` itself (not of
// its bases), with MatchFunction's and MatchVariable's results; functions
// are tried first. *readable is false when the attributes of `level` cannot
// be read, which ends the walk up the chain.
bool MatchMember(ITypeInfo* level, LPOLESTR* names, UINT count, MEMBERID* ids,
                 HRESULT* result, bool* readable) {
  // The counts come from the level's TYPEATTR, so for the dispatch face of a dual type cFuncs also
  // takes in the inherited functions.
  TYPEATTR* attributes = nullptr;
  *readable = SUCCEEDED(level->GetTypeAttr(&attributes));
  if (!*readable) return false;
  const WORD funcs = attributes->cFuncs;
  const WORD vars = attributes->cVars;
  level->ReleaseTypeAttr(attributes);
  for (UINT f = 0; f < funcs; ++f) {
    if (MatchFunction(level, f, names, count, ids, result)) return true;
  }
  for (UINT v = 0; v < vars; ++v) {
    if (MatchVariable(level, v, names, count, ids, result)) return true;
  }
  return false;
}

}  // namespace

// Every id is set to DISPID_UNKNOWN before the search begins, which MatchFunction relies on to
// find an unmatched parameter name.
HRESULT TypeInfo::GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) {
  if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (names[0] == nullptr) return E_INVALIDARG;
  // This type and then its bases, nearest first.
  ITypeInfo* level = this;
  // Each level holds one reference while it is searched; the base is fetched before the current
  // level is released, so the walk never uses a released level.
  level->AddRef();
  for (int depth = 0; level != nullptr && depth < kMaxChainDepth; ++depth) {
    HRESULT result = S_OK;
    bool readable = false;
    const bool match =
        MatchMember(level, names, count, ids, &result, &readable);
    if (match) {
      level->Release();
      return result;
    }
    // A level whose attributes cannot be read ends the walk; its base is not tried.
    if (!readable) break;
    ITypeInfo* next = nullptr;
    (void)GetBaseTypeInfo(level, &next);  // no base: the walk ends
    level->Release();
    level = next;
  }
  if (level != nullptr) level->Release();
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

// The interface face is the one called: View(index_, true) gives the interface face of a dual type
// and falls back to this plain view for an ordinary interface. Allocation failures in
// InvokeThroughTable become E_OUTOFMEMORY.
HRESULT TypeInfo::Invoke(PVOID instance, MEMBERID member, WORD flags,
                         DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* exception, UINT* argumentError) {
  if (instance == nullptr || params == nullptr) return E_INVALIDARG;
  if (Kind() == TKIND_DISPATCH && !Model().IsDual()) {
    // A pure dispatch interface has no table of its own: the object's
    // IDispatch carries the call.
    auto* dispatch = static_cast<IDispatch*>(instance);
    return dispatch->Invoke(member, GUID_NULL, 0, flags, params, result,
                            exception, argumentError);
  }
  if (Kind() != TKIND_INTERFACE && Kind() != TKIND_DISPATCH) {
    return TYPE_E_WRONGTYPEKIND;
  }
  TypeInfo* vtableView = library_->View(index_, true);
  return CatchOutOfMemory(E_OUTOFMEMORY, [&] {
    return InvokeThroughTable(vtableView, instance, member, flags, params,
                              result, exception, argumentError);
  });
}

// MEMBERID_NIL describes the type itself; otherwise the first function with the id in this view's
// list is used, then the first variable. The help file is always the library's. An empty text
// leaves its output null, and after a failed conversion every output is freed and cleared.
HRESULT TypeInfo::GetDocumentation(MEMBERID member, BSTR* name, BSTR* docString,
                                   DWORD* helpContext, BSTR* helpFile) {
  const TypeModel& type = Model();
  FunctionList funcs;
  HRESULT hr = Functions(&funcs);
  if (FAILED(hr)) return hr;
  const std::u16string* texts[3] = {nullptr, nullptr,
                                    &library_->Model().helpFile};
  DWORD context = 0;
  if (member == MEMBERID_NIL) {
    texts[0] = &type.name;
    texts[1] = &type.doc;
    context = type.helpContext;
  }
  for (size_t i = 0; texts[0] == nullptr && i < funcs.size(); ++i) {
    if (funcs[i].memid != member) continue;
    texts[0] = &funcs[i].name;
    texts[1] = &funcs[i].doc;
    context = funcs[i].helpContext;
  }
  for (size_t i = 0; texts[0] == nullptr && i < type.vars.size(); ++i) {
    if (type.vars[i].memid != member) continue;
    texts[0] = &type.vars[i].name;
    texts[1] = &type.vars[i].doc;
    context = type.vars[i].helpContext;
  }
  if (texts[0] == nullptr) return TYPE_E_ELEMENTNOTFOUND;
  BSTR* outs[3] = {name, docString, helpFile};
  for (BSTR* o : outs) {
    if (o != nullptr) *o = nullptr;
  }
  for (int i = 0; i < 3; ++i) {
    if (outs[i] == nullptr || texts[i]->empty()) continue;
    *outs[i] = ToBstr(*texts[i]);
    if (*outs[i] != nullptr) continue;
    for (BSTR* o : outs) {
      if (o != nullptr) {
        SysFreeString(*o);
        *o = nullptr;
      }
    }
    return E_OUTOFMEMORY;
  }
  if (helpContext != nullptr) *helpContext = context;
  return S_OK;
}

HRESULT TypeInfo::GetDllEntry(MEMBERID member, INVOKEKIND kind, BSTR* dll,
                              BSTR* name, WORD* ordinal) {
  (void)member;
  (void)kind;
  if (dll != nullptr) *dll = nullptr;
  if (name != nullptr) *name = nullptr;
  if (ordinal != nullptr) *ordinal = 0;
  // Module entry points are not kept: nothing on this platform calls into
  // the libraries that a type library's modules describe.
  return Kind() == TKIND_MODULE ? E_NOTIMPL : TYPE_E_BADMODULEKIND;
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE reference, ITypeInfo** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  return CatchOutOfMemory(E_OUTOFMEMORY,
                          [&] { return library_->ResolveRef(reference, out); });
}

HRESULT TypeInfo::AddressOfMember(MEMBERID member, INVOKEKIND kind,
                                  PVOID* address) {
  (void)member;
  (void)kind;
  if (address != nullptr) *address = nullptr;
  return Kind() == TKIND_MODULE ? E_NOTIMPL : TYPE_E_BADMODULEKIND;
}

HRESULT TypeInfo::CreateInstance(IUnknown* outer, REFIID iid, PVOID* out) {
  (void)outer;
  (void)iid;
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // Creating objects by class identifier needs a COM runtime, which this
  // platform does not have; hosts load servers through their exports.
  return Kind() == TKIND_COCLASS ? E_NOTIMPL : TYPE_E_WRONGTYPEKIND;
}

HRESULT TypeInfo::GetMops(MEMBERID member, BSTR* mops) {
  (void)member;
  if (mops == nullptr) return E_INVALIDARG;
  *mops = nullptr;
  return S_OK;
}

// The caller receives a new reference to the library; the index is this type's position in it, the
// same for both faces of a dual type.
HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** library, UINT* index) {
  if (library != nullptr) {
    *library = library_;
    library_->AddRef();
  }
  if (index != nullptr) *index = static_cast<UINT>(index_);
  return S_OK;
}

}  // namespace zeprtl::automation

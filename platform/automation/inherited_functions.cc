// The functions that the dispatch view of a dual interface inherits. Seen
// through IDispatch, a dual lists every function of its interface chain, from
// IUnknown's QueryInterface on, with the DISPIDs the base libraries give them
// (0x60000000 and up for IUnknown, 0x60010000 and up for IDispatch), as a
// library compiled by MIDL records them. widl records none, so they are
// copied here from the bases' own libraries on first use. A copied type that
// refers to a type of the base's library becomes a borrowed reference of this
// library, so that GetRefTypeInfo on the dispatch view finds the right type.

#include <cstring>

#include "platform/automation/type_chain.h"
#include "platform/automation/type_lib.h"

namespace zeprtl::automation {
namespace {

// The views of a chain of bases, each holding a reference on its library
// while the functions are copied.
struct Chain {
  Chain() = default;
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;
  ~Chain() {
    for (TypeInfo* level : levels) level->Release();
  }
  std::vector<TypeInfo*> levels;  // nearest base first
};

// Adds `shift` to every borrowed reference in `type`.
void ShiftBorrowed(TYPEDESC* type, HREFTYPE shift) {
  for (;;) {
    if (type->vt == VT_PTR || type->vt == VT_SAFEARRAY) {
      type = type->lptdesc;
    } else if (type->vt == VT_CARRAY) {
      type = &type->lpadesc->tdescElem;
    } else {
      break;
    }
  }
  if (type->vt == VT_USERDEFINED &&
      (type->hreftype & kHrefKindMask) == kHrefBorrowed) {
    type->hreftype += shift;
  }
}

}  // namespace

struct TypeLib::Collected {
  Collected() = default;
  Collected(const Collected&) = delete;
  Collected& operator=(const Collected&) = delete;
  ~Collected() {
    for (TypeLib* library : held) library->Release();
  }
  std::unique_ptr<InheritedFunctions> functions =
      std::make_unique<InheritedFunctions>();
  std::vector<BorrowedRef> borrowed;  // numbered from 0 until kept
  std::vector<TypeLib*> held;         // referenced until kept
};

TYPEDESC TypeLib::CopyType(const TYPEDESC& source, TypeLib* owner,
                           Collected* out) const {
  TYPEDESC copy = source;
  switch (source.vt) {
    case VT_PTR:
    case VT_SAFEARRAY: {
      const TYPEDESC inner = CopyType(*source.lptdesc, owner, out);
      out->functions->typeNodes.push_back(inner);
      copy.lptdesc = &out->functions->typeNodes.back();
      break;
    }
    case VT_CARRAY: {
      const USHORT dims = source.lpadesc->cDims;
      const size_t bytes = sizeof(ARRAYDESC) +
                           (dims > 0 ? dims - 1 : 0) * sizeof(SAFEARRAYBOUND);
      out->functions->arrayNodes.push_back(std::make_unique<BYTE[]>(bytes));
      auto* array =
          reinterpret_cast<ARRAYDESC*>(out->functions->arrayNodes.back().get());
      std::memcpy(array, source.lpadesc, bytes);
      array->tdescElem = CopyType(source.lpadesc->tdescElem, owner, out);
      copy.lpadesc = array;
      break;
    }
    case VT_USERDEFINED:
      out->borrowed.push_back({owner, source.hreftype});
      copy.hreftype = static_cast<HREFTYPE>((out->borrowed.size() - 1) << 2) |
                      kHrefBorrowed;
      break;
    default:
      break;
  }
  return copy;
}

void TypeLib::CopyFunction(const FuncModel& source, TypeLib* owner,
                           Collected* out) const {
  FuncModel copy = source;
  if (owner != this) {
    copy.returnType = CopyType(source.returnType, owner, out);
    for (ParamModel& p : copy.params) p.type = CopyType(p.type, owner, out);
  }
  out->functions->funcs.push_back(std::move(copy));
}

HRESULT TypeLib::CollectInherited(size_t index, Collected* out) {
  Chain chain;
  const TypeInfo* level = View(index, true);
  for (int depth = 0;; ++depth) {
    HREFTYPE base;
    if (FAILED(level->BaseHref(&base))) break;  // the root interface
    if (depth >= kMaxChainDepth) return TYPE_E_CIRCULARTYPE;
    chain.levels.reserve(chain.levels.size() + 1);
    ITypeInfo* next = nullptr;
    HRESULT hr = level->Library()->ResolveRef(base, &next);
    if (FAILED(hr)) return hr;
    // Every library in the chain came from this platform's loaders, whose
    // type information objects are TypeInfo views. A base dual is read
    // through its interface view, which holds the same library reference.
    auto* info = static_cast<TypeInfo*>(next);
    chain.levels.push_back(info->IsDualDispatchView()
                               ? info->Library()->View(info->Index(), true)
                               : info);
    level = chain.levels.back();
  }
  for (auto it = chain.levels.rbegin(); it != chain.levels.rend(); ++it) {
    const TypeInfo* view = *it;
    TypeLib* owner = view->Library();
    bool held = owner == this;
    for (TypeLib* library : out->held) held = held || library == owner;
    if (!held) {
      out->held.reserve(out->held.size() + 1);
      owner->AddRef();
      out->held.push_back(owner);
    }
    for (const FuncModel& f : view->Model().funcs) CopyFunction(f, owner, out);
  }
  return S_OK;
}

HRESULT TypeLib::Inherited(size_t index, const InheritedFunctions** out) {
  {
    kernel::MutexLock lock(inheritedLock_);
    if (inherited_[index] != nullptr) {
      *out = inherited_[index].get();
      return S_OK;
    }
  }
  // Collected outside the lock: reaching a base may load a library, and that
  // may read the registry. A thread that loses the race drops its copy.
  Collected collected;
  HRESULT hr = CollectInherited(index, &collected);
  if (FAILED(hr)) return hr;
  kernel::MutexLock lock(inheritedLock_);
  if (inherited_[index] == nullptr) {
    borrowed_.reserve(borrowed_.size() + collected.borrowed.size());
    heldLibraries_.reserve(heldLibraries_.size() + collected.held.size());
    const HREFTYPE shift = static_cast<HREFTYPE>(borrowed_.size() << 2);
    for (FuncModel& f : collected.functions->funcs) {
      ShiftBorrowed(&f.returnType, shift);
      for (ParamModel& p : f.params) ShiftBorrowed(&p.type, shift);
    }
    borrowed_.insert(borrowed_.end(), collected.borrowed.begin(),
                     collected.borrowed.end());
    heldLibraries_.insert(heldLibraries_.end(), collected.held.begin(),
                          collected.held.end());
    collected.held.clear();
    inherited_[index] = std::move(collected.functions);
  }
  *out = inherited_[index].get();
  return S_OK;
}

HRESULT TypeLib::ResolveBorrowed(HREFTYPE href, ITypeInfo** out) {
  BorrowedRef borrowed;
  {
    kernel::MutexLock lock(inheritedLock_);
    const size_t n = href >> 2;
    if (n >= borrowed_.size()) return TYPE_E_ELEMENTNOTFOUND;
    borrowed = borrowed_[n];
  }
  return borrowed.library->ResolveRef(borrowed.href, out);
}

}  // namespace zeprtl::automation

// Late-bound calls through a table of slots: finds the function by DISPID and
// kind along the interface's inheritance chain, coerces the DISPPARAMS
// arguments to the declared parameter types, calls the slot with libffi and
// hands back the [out, retval] result. Any signature of automation types
// works, whatever the host's calling convention.

#include <ffi.h>

#include <cstring>
#include <new>
#include <vector>

#include "platform/automation/type_chain.h"
#include "platform/automation/type_lib.h"

namespace zeprtl::automation {
namespace {

constexpr int kMaxAliasDepth = 16;

// The function found for a call, with the type information that owns it.
struct FoundFunction {
  ITypeInfo* owner = nullptr;  // referenced
  FUNCDESC* desc = nullptr;    // owned by `owner`
  ~FoundFunction() {
    if (desc != nullptr) owner->ReleaseFuncDesc(desc);
    if (owner != nullptr) owner->Release();
  }
};

// The interface view of `info` when it is the dispatch view of a dual; else
// `info` itself; referenced, in `*out`. E_OUTOFMEMORY (and `*out` null) when
// that could not be told for want of memory.
HRESULT VtableViewOf(ITypeInfo* info, ITypeInfo** out) {
  *out = nullptr;
  TYPEATTR* a = nullptr;
  HRESULT hr = info->GetTypeAttr(&a);
  if (SUCCEEDED(hr)) {
    const bool dual =
        a->typekind == TKIND_DISPATCH && (a->wTypeFlags & TYPEFLAG_FDUAL) != 0;
    info->ReleaseTypeAttr(a);
    HREFTYPE partner;
    if (dual && SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1),
                                                     &partner))) {
      hr = info->GetRefTypeInfo(partner, out);  // no partner: keep `info`
    }
  }
  if (hr == E_OUTOFMEMORY) return hr;
  if (*out == nullptr) {
    *out = info;
    info->AddRef();
  }
  return S_OK;
}

// Finds `member` with a kind in `flags` along the chain from `info`. S_OK;
// DISP_E_MEMBERNOTFOUND when no function has that DISPID and kind;
// E_OUTOFMEMORY when a level could not be read for want of memory.
HRESULT FindFunction(ITypeInfo* info, MEMBERID member, WORD flags,
                     FoundFunction* found) {
  ITypeInfo* level = nullptr;
  HRESULT result = VtableViewOf(info, &level);
  if (FAILED(result)) return result;
  result = DISP_E_MEMBERNOTFOUND;
  for (int depth = 0; level != nullptr && depth < kMaxChainDepth; ++depth) {
    TYPEATTR* a = nullptr;
    HRESULT hr = level->GetTypeAttr(&a);
    if (hr == E_OUTOFMEMORY) result = hr;
    if (FAILED(hr)) break;
    const WORD funcs = a->cFuncs;
    level->ReleaseTypeAttr(a);
    for (UINT i = 0; i < funcs && result != E_OUTOFMEMORY; ++i) {
      FUNCDESC* d = nullptr;
      hr = level->GetFuncDesc(i, &d);
      if (hr == E_OUTOFMEMORY) result = hr;
      if (FAILED(hr)) continue;
      if (d->memid == member && (d->invkind & flags) != 0) {
        found->owner = level;
        found->desc = d;
        return S_OK;
      }
      level->ReleaseFuncDesc(d);
    }
    if (result == E_OUTOFMEMORY) break;
    ITypeInfo* next = nullptr;
    hr = GetBaseTypeInfo(level, &next);
    if (hr != S_FALSE) {
      ITypeInfo* view = nullptr;
      if (SUCCEEDED(hr)) hr = VtableViewOf(next, &view);
      if (next != nullptr) next->Release();
      next = view;
      if (hr == E_OUTOFMEMORY) result = hr;
    }
    level->Release();
    level = next;
  }
  if (level != nullptr) level->Release();
  return result;
}

// The libffi type of a VARIANT passed by value: four 16-bit words and the
// value, as many pointer-sized words as the union takes.
ffi_type* VariantFfiType() {
  static ffi_type* elements[] = {
      &ffi_type_uint16,  &ffi_type_uint16,  &ffi_type_uint16, &ffi_type_uint16,
      &ffi_type_pointer, &ffi_type_pointer, nullptr};
  static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*),
                "the value of a VARIANT is two pointers wide");
  static ffi_type type = {0, 0, FFI_TYPE_STRUCT, elements};
  return &type;
}

// The libffi type of a scalar VARTYPE, or null for types not passed by value.
ffi_type* ScalarFfiType(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
      return &ffi_type_sint8;
    case VT_UI1:
      return &ffi_type_uint8;
    case VT_I2:
    case VT_BOOL:
      return &ffi_type_sint16;
    case VT_UI2:
      return &ffi_type_uint16;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
    case VT_HRESULT:
      return &ffi_type_sint32;
    case VT_UI4:
    case VT_UINT:
      return &ffi_type_uint32;
    case VT_I8:
    case VT_CY:
      return &ffi_type_sint64;
    case VT_UI8:
      return &ffi_type_uint64;
    case VT_R4:
      return &ffi_type_float;
    case VT_R8:
    case VT_DATE:
      return &ffi_type_double;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
    case VT_PTR:
    case VT_INT_PTR:
    case VT_UINT_PTR:
      return &ffi_type_pointer;
    case VT_VOID:
      return &ffi_type_void;
    default:
      return nullptr;
  }
}

// A parameter or result type reduced to what the call needs: the VARTYPE
// passed, and for an interface pointer the interface to ask for.
struct Shape {
  VARTYPE vt = VT_EMPTY;
  bool interfaceRef = false;  // pointer to a user-defined interface
  GUID iid{};
};

// Reduces `t` (not a pointer) to a Shape: enums become VT_I4, aliases their
// target, interface types VT_UNKNOWN or VT_DISPATCH with their IID.
HRESULT ShapeOf(ITypeInfo* owner, const TYPEDESC& t, Shape* out,
                int depth = 0) {
  if (t.vt != VT_USERDEFINED) {
    out->vt = t.vt;
    return S_OK;
  }
  if (depth > kMaxAliasDepth) return DISP_E_BADVARTYPE;
  ITypeInfo* target = nullptr;
  if (FAILED(owner->GetRefTypeInfo(t.hreftype, &target)))
    return DISP_E_BADVARTYPE;
  TYPEATTR* a = nullptr;
  HRESULT hr = target->GetTypeAttr(&a);
  if (SUCCEEDED(hr)) {
    switch (a->typekind) {
      case TKIND_ENUM:
        out->vt = VT_I4;
        break;
      case TKIND_ALIAS:
        hr = ShapeOf(target, a->tdescAlias, out, depth + 1);
        break;
      case TKIND_INTERFACE:
      case TKIND_DISPATCH:
        out->vt = a->typekind == TKIND_DISPATCH ? VT_DISPATCH : VT_UNKNOWN;
        out->interfaceRef = true;
        out->iid = a->guid;
        break;
      default:
        hr = DISP_E_BADVARTYPE;
        break;
    }
    target->ReleaseTypeAttr(a);
  }
  target->Release();
  return hr;
}

// The shape of a pointer's target, where pointer-to-interface counts as the
// interface pointer itself.
HRESULT PointeeShape(ITypeInfo* owner, const TYPEDESC& pointer, Shape* out) {
  const TYPEDESC& target = *pointer.lptdesc;
  if (target.vt == VT_PTR && target.lptdesc->vt == VT_USERDEFINED) {
    HRESULT hr = ShapeOf(owner, *target.lptdesc, out);
    if (SUCCEEDED(hr) && !out->interfaceRef) hr = DISP_E_BADVARTYPE;
    return hr;
  }
  return ShapeOf(owner, target, out);
}

// Everything one call holds: per argument its converted value, the value
// libffi reads, and its type.
struct CallFrame {
  std::vector<VARIANT> temps;  // owned values, cleared at the end
  std::vector<void*> values;
  std::vector<ffi_type*> types;
  std::vector<size_t> borrowed;  // temps that copy the caller's VARIANT
  VARIANT retval{};              // storage of the [out, retval] parameter
  bool hasRetval = false;
  Shape retvalShape;

  ~CallFrame() {
    for (size_t i : borrowed) VariantInit(&temps[i]);
    for (VARIANT& v : temps) (void)VariantClear(&v);
  }
};

// Converts `arg` for an [in] parameter of shape `shape` into `temp`.
HRESULT ConvertIn(const VARIANT& arg, const Shape& shape, VARIANT* temp) {
  if (shape.vt == VT_VARIANT) {
    // Passed by value as given: the callee borrows it.
    *temp = arg;
    return S_OK;
  }
  HRESULT hr = VariantChangeType(temp, &arg, 0, shape.vt);
  if (FAILED(hr)) return hr;
  if (shape.interfaceRef && temp->punkVal != nullptr) {
    void* object = nullptr;
    if (FAILED(temp->punkVal->QueryInterface(shape.iid, &object))) {
      return DISP_E_TYPEMISMATCH;
    }
    temp->punkVal->Release();
    temp->punkVal = static_cast<IUnknown*>(object);
  }
  return S_OK;
}

// Adds one parameter to the frame. `arg` is null for a missing optional
// parameter; `argIndex` its position in rgvarg.
HRESULT AddParameter(ITypeInfo* owner, const ELEMDESC& param,
                     const VARIANT* arg, CallFrame* frame) {
  const USHORT flags = param.paramdesc.wParamFlags;
  const TYPEDESC& t = param.tdesc;
  VARIANT& temp = frame->temps.emplace_back();
  VariantInit(&temp);
  if ((flags & PARAMFLAG_FRETVAL) != 0) {
    if (t.vt != VT_PTR) return DISP_E_BADVARTYPE;
    HRESULT hr = PointeeShape(owner, t, &frame->retvalShape);
    if (FAILED(hr)) return hr;
    frame->hasRetval = true;
    temp.byref = frame->retvalShape.vt == VT_VARIANT
                     ? static_cast<void*>(&frame->retval)
                     : static_cast<void*>(&frame->retval.llVal);
    frame->values.push_back(&temp.byref);
    frame->types.push_back(&ffi_type_pointer);
    return S_OK;
  }
  Shape shape;
  const bool byReference =
      t.vt == VT_PTR &&
      !(t.lptdesc->vt == VT_USERDEFINED &&
        SUCCEEDED(ShapeOf(owner, *t.lptdesc, &shape)) && shape.interfaceRef);
  if (byReference) {
    // [out] and [in, out]: the caller's storage, passed as VT_BYREF.
    HRESULT hr = PointeeShape(owner, t, &shape);
    if (FAILED(hr)) return hr;
    if (arg == nullptr || (arg->vt & VT_BYREF) == 0 ||
        static_cast<VARTYPE>(arg->vt & ~VT_BYREF) != shape.vt) {
      return DISP_E_TYPEMISMATCH;
    }
    temp.byref = arg->byref;
    frame->values.push_back(&temp.byref);
    frame->types.push_back(&ffi_type_pointer);
    return S_OK;
  }
  if (t.vt != VT_PTR) {
    HRESULT hr = ShapeOf(owner, t, &shape);
    if (FAILED(hr)) return hr;
  }
  ffi_type* type =
      shape.vt == VT_VARIANT ? VariantFfiType() : ScalarFfiType(shape.vt);
  if (type == nullptr || type == &ffi_type_void) return DISP_E_BADVARTYPE;
  VARIANT missing;
  VariantInit(&missing);
  if (arg == nullptr) {
    // A left-out argument: its default, or for an optional VARIANT the
    // "missing" marker; other parameters need a value.
    if (param.paramdesc.pparamdescex != nullptr) {
      arg = &param.paramdesc.pparamdescex->varDefaultValue;
    } else if (shape.vt == VT_VARIANT) {
      missing.vt = VT_ERROR;
      missing.scode = DISP_E_PARAMNOTFOUND;
      arg = &missing;
    } else {
      return DISP_E_PARAMNOTOPTIONAL;
    }
  }
  HRESULT hr = ConvertIn(*arg, shape, &temp);
  if (FAILED(hr)) return hr;
  frame->values.push_back(shape.vt == VT_VARIANT
                              ? static_cast<void*>(&temp)
                              : static_cast<void*>(&temp.llVal));
  frame->types.push_back(type);
  if (shape.vt == VT_VARIANT)
    frame->borrowed.push_back(frame->temps.size() - 1);
  return S_OK;
}

// Fills `exception` for a method that failed with `hr`, from the thread's
// error information when the method left some.
void FillException(HRESULT hr, EXCEPINFO* exception) {
  if (exception == nullptr) return;
  std::memset(exception, 0, sizeof(*exception));
  exception->scode = hr;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return;
  (void)info->GetSource(&exception->bstrSource);  // each part is optional
  (void)info->GetDescription(&exception->bstrDescription);
  (void)info->GetHelpFile(&exception->bstrHelpFile);
  (void)info->GetHelpContext(&exception->dwHelpContext);
  info->Release();
}

// Moves the [out, retval] value into `result` (or frees it).
void TakeRetval(CallFrame* frame, VARIANT* result) {
  VARIANT value;
  VariantInit(&value);
  if (frame->retvalShape.vt == VT_VARIANT) {
    value = frame->retval;
  } else {
    value.vt = frame->retvalShape.vt;
    value.llVal = frame->retval.llVal;
  }
  if (result != nullptr) {
    *result = value;
  } else {
    (void)VariantClear(&value);  // nobody asked for it
  }
}

// Checks named arguments (only the value of a property put) and the count:
// every parameter the caller supplies, the trailing optional ones may be left
// out.
HRESULT CheckArguments(const FUNCDESC& f, const DISPPARAMS& params) {
  if (params.cNamedArgs > 0) {
    const bool put =
        (f.invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF)) != 0;
    if (!put || params.cNamedArgs != 1) return DISP_E_NONAMEDARGS;
    if (params.rgdispidNamedArgs == nullptr ||
        params.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      return DISP_E_PARAMNOTFOUND;
    }
  }
  UINT visible = 0;
  UINT required = 0;
  for (SHORT i = 0; i < f.cParams; ++i) {
    const USHORT pf = f.lprgelemdescParam[i].paramdesc.wParamFlags;
    if ((pf & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID)) != 0) continue;
    ++visible;
    if ((pf & (PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT)) == 0) {
      required = visible;
    }
  }
  if (params.cArgs > visible || params.cArgs < required) {
    return DISP_E_BADPARAMCOUNT;
  }
  return S_OK;
}

// Fills `frame` with `instance` and every parameter of `f`, converted to
// its declared type; rgvarg holds the arguments backwards. On a conversion
// failure `*argumentError` gets the argument's index in rgvarg.
HRESULT BuildFrame(const FoundFunction& found, void* const* instance,
                   const DISPPARAMS& params, CallFrame* frame,
                   UINT* argumentError) {
  const FUNCDESC& f = *found.desc;
  frame->temps.reserve(static_cast<size_t>(f.cParams) + 1);
  frame->values.push_back(const_cast<void**>(instance));
  frame->types.push_back(&ffi_type_pointer);
  UINT position = 0;
  for (SHORT i = 0; i < f.cParams; ++i) {
    const ELEMDESC& param = f.lprgelemdescParam[i];
    const USHORT pf = param.paramdesc.wParamFlags;
    if ((pf & PARAMFLAG_FLCID) != 0) {
      VARIANT& lcid = frame->temps.emplace_back();
      VariantInit(&lcid);
      lcid.lVal = LOCALE_USER_DEFAULT;
      frame->values.push_back(&lcid.lVal);
      frame->types.push_back(&ffi_type_uint32);
      continue;
    }
    const VARIANT* arg = nullptr;
    UINT argIndex = 0;
    if ((pf & PARAMFLAG_FRETVAL) == 0) {
      if (position < params.cArgs) {
        argIndex = params.cArgs - 1 - position;
        arg = &params.rgvarg[argIndex];
        if (arg->vt == VT_ERROR && arg->scode == DISP_E_PARAMNOTFOUND &&
            param.paramdesc.pparamdescex != nullptr) {
          arg = nullptr;  // a skipped argument takes its default
        }
      }
      ++position;
    }
    const HRESULT hr = AddParameter(found.owner, param, arg, frame);
    if (FAILED(hr)) {
      if (arg != nullptr && argumentError != nullptr &&
          (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW)) {
        *argumentError = argIndex;
      }
      return hr;
    }
  }
  return S_OK;
}

// Stores a result the function returned itself (not through [out, retval]).
void StoreReturned(VARTYPE vt, const ffi_type* type, const ffi_arg& word,
                   const void* raw, VARIANT* result) {
  result->vt = vt;
  switch (type->size) {
    case 1:
      result->bVal = static_cast<BYTE>(word);
      break;
    case 2:
      result->uiVal = static_cast<USHORT>(word);
      break;
    case 4:
      if (type == &ffi_type_float) {
        std::memcpy(&result->fltVal, raw, sizeof(FLOAT));
      } else {
        result->ulVal = static_cast<ULONG>(word);
      }
      break;
    default:
      std::memcpy(&result->llVal, raw, sizeof(LONGLONG));
      break;
  }
}

}  // namespace

HRESULT InvokeThroughTable(ITypeInfo* info, void* instance, MEMBERID member,
                           WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, UINT* argumentError) {
  if (params->cArgs > 0 && params->rgvarg == nullptr) return E_INVALIDARG;
  if (params->cNamedArgs > params->cArgs) return E_INVALIDARG;
  // 1. The function, found by DISPID and kind along the chain of bases.
  FoundFunction found;
  HRESULT hr = FindFunction(info, member, flags, &found);
  if (FAILED(hr)) return hr;
  const FUNCDESC& f = *found.desc;
  if (f.funckind != FUNC_PUREVIRTUAL && f.funckind != FUNC_VIRTUAL) {
    return DISP_E_MEMBERNOTFOUND;
  }
  // 2. The arguments, checked and converted.
  hr = CheckArguments(f, *params);
  if (FAILED(hr)) return hr;
  CallFrame frame;
  hr = BuildFrame(found, &instance, *params, &frame, argumentError);
  if (FAILED(hr)) return hr;
  // 3. The call through the object's table of slots.
  Shape returnShape;
  hr = ShapeOf(found.owner, f.elemdescFunc.tdesc, &returnShape);
  ffi_type* returnType =
      SUCCEEDED(hr) ? ScalarFfiType(returnShape.vt) : nullptr;
  if (returnType == nullptr) return DISP_E_BADVARTYPE;
  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI,
                   static_cast<unsigned>(frame.types.size()), returnType,
                   frame.types.data()) != FFI_OK) {
    return DISP_E_BADCALLEE;
  }
  void** table = *static_cast<void***>(instance);
  void* slot = table[static_cast<size_t>(f.oVft) / sizeof(void*)];
  // libffi widens small integer results to a whole ffi_arg.
  union {
    ffi_arg word;
    ffi_sarg signedWord;
    BYTE raw[sizeof(ffi_arg) > 8 ? sizeof(ffi_arg) : 8];
  } returned{};
  ffi_call(&cif, FFI_FN(slot), &returned, frame.values.data());
  // 4. The outcome: a failed HRESULT is an exception for the caller.
  if (returnShape.vt == VT_HRESULT) {
    const HRESULT callResult = static_cast<HRESULT>(returned.signedWord);
    if (FAILED(callResult)) {
      FillException(callResult, exception);
      return DISP_E_EXCEPTION;
    }
  }
  if (result != nullptr) VariantInit(result);
  if (frame.hasRetval) {
    TakeRetval(&frame, result);
  } else if (result != nullptr && returnShape.vt != VT_VOID &&
             returnShape.vt != VT_HRESULT) {
    StoreReturned(returnShape.vt, returnType, returned.word, returned.raw,
                  result);
  }
  return S_OK;
}

}  // namespace zeprtl::automation

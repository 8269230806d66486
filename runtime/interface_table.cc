// FindInterface: the walk over an object's interface table.

#include "runtime/interface_table.h"

namespace {

void* Displace(void* object, DWORD displacement) {
  return static_cast<BYTE*>(object) + displacement;
}

// The reference goes through the interface handed out, so an inner
// object's interface adds it to its outer unknown.
HRESULT HandOut(void* interfacePointer, void** out) {
  static_cast<IUnknown*>(interfacePointer)->AddRef();
  *out = interfacePointer;
  return S_OK;
}

}  // namespace

HRESULT FindInterface(void* object, const InterfaceEntry* table, REFIID iid,
                      void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // IUnknown is the object's identity: always the first row's interface.
  if (IsEqualGUID(iid, IID_IUnknown)) {
    return HandOut(Displace(object, table[0].rowValue), out);
  }
  // The rows in order; a row without an IID matches any. A simple row answers
  // at once; a function row may pass, but the failure of one that names the
  // IID ends the search.
  for (const InterfaceEntry* row = table; row->rowKind != kEndRow; ++row) {
    if (row->rowIid != nullptr && !IsEqualGUID(*row->rowIid, iid)) continue;
    if (row->rowKind == kSimpleRow) {
      return HandOut(Displace(object, row->rowValue), out);
    }
    InterfaceRowFunction function =
        reinterpret_cast<InterfaceRowFunction>(row->rowKind);
    HRESULT result = function(object, iid, out, row->rowValue);
    if (result == S_OK) return S_OK;
    if (row->rowIid != nullptr && FAILED(result)) return result;
  }
  return E_NOINTERFACE;
}

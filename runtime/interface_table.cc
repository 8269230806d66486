// FindInterface: the walk over an object's interface table.

#include "runtime/interface_table.h"

namespace {

void* Displace(void* object, DWORD displacement) {
  return static_cast<BYTE*>(object) + displacement;
}

// Step 6: the reference goes through the interface handed out, so an inner
// object's interface adds it to its outer unknown.
HRESULT HandOut(void* interfacePointer, void** out) {
  static_cast<IUnknown*>(interfacePointer)->AddRef();
  *out = interfacePointer;
  return S_OK;
}

}  // namespace

HRESULT FindInterface(void* object, const InterfaceEntry* table, REFIID iid,
                      void** out) {
  // 1.
  if (out == nullptr) return E_POINTER;
  // 2.
  *out = nullptr;
  // 3.
  if (IsEqualGUID(iid, IID_IUnknown)) {
    return HandOut(Displace(object, table[0].rowValue), out);
  }
  // 4.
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
  // 5.
  return E_NOINTERFACE;
}

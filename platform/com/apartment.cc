// CoInitializeEx, CoInitialize and CoUninitialize: a count per thread and the
// concurrency model its first initialisation chose.

#include "platform/com/apartment.h"

#include "platform/com.h"

namespace {

// Only the owning thread reads or writes these.
thread_local int initializeCount = 0;     // initialisations not yet undone
thread_local DWORD initializedModel = 0;  // COINIT_* model while count > 0

constexpr DWORD kModelMask = COINIT_APARTMENTTHREADED;
constexpr DWORD kKnownFlags = COINIT_APARTMENTTHREADED |
                              COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;

}  // namespace

namespace zeprtl::com {

bool ThreadIsInitialized() { return initializeCount > 0; }

}  // namespace zeprtl::com

HRESULT STDAPICALLTYPE CoInitializeEx(LPVOID reserved, DWORD coInit) {
  if (reserved != nullptr || (coInit & ~kKnownFlags) != 0) return E_INVALIDARG;
  const DWORD model = coInit & kModelMask;
  if (initializeCount > 0 && model != initializedModel)
    return RPC_E_CHANGED_MODE;
  const bool first = initializeCount == 0;
  ++initializeCount;
  initializedModel = model;
  return first ? S_OK : S_FALSE;
}

HRESULT STDAPICALLTYPE CoInitialize(LPVOID reserved) {
  return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void STDAPICALLTYPE CoUninitialize() {
  if (initializeCount > 0) --initializeCount;
}

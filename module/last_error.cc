// Platform errors as HRESULTs.

#include "module/last_error.h"

HRESULT HresultFromFailure(DWORD error) {
  // Example: 5 gives 0x80070005, and 0x12345 gives 0x80072345, its high bits dropped.
  return static_cast<HRESULT>((error & 0x0000FFFFu) | 0x80070000u);
}

HRESULT HresultFromLastError() {
  DWORD error = GetLastError();
  return error == 0 ? E_FAIL : HresultFromFailure(error);
}

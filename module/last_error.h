// The calling thread's last platform error as an HRESULT.

#ifndef ZEPRTL_MODULE_LAST_ERROR_H_
#define ZEPRTL_MODULE_LAST_ERROR_H_

#include "platform/platform.h"

// The platform failure code `error` as a failing HRESULT: its low 16 bits
// combined with 0x80070000. REQUIRES: `error` is a failure; unlike
// HRESULT_FROM_WIN32, 0 gives 0x80070000, itself a failure, never S_OK.
[[nodiscard]] HRESULT HresultFromFailure(DWORD error);

// The last error as an HRESULT; E_FAIL when it is 0, so that a failure is
// never reported as success.
[[nodiscard]] HRESULT HresultFromLastError();

#endif  // ZEPRTL_MODULE_LAST_ERROR_H_

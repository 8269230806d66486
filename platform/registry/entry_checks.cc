// The argument checks of the ANSI and UTF-16 registry functions.

#include "platform/registry/entry_checks.h"

#include <climits>

#include "platform/faults.h"

namespace zeprtl {
namespace registry {

// The fault step comes first, so an injected fault is returned before any argument is checked and
// leaves `*result` untouched. Once `result` is known to be writable, it is cleared, so a failure
// later in the call leaves the caller a null handle.
DWORD CheckOpenKeyEx(PHKEY result) {
  DWORD fault = kernel::FaultStep(kernel::kFaultRegOpenKeyEx);
  if (fault != ERROR_SUCCESS) return fault;
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return ERROR_SUCCESS;
}

// `*result` is cleared before `subKey` and `reserved` are checked, so those two refusals also
// leave null in the caller's handle.
DWORD CheckCreateKeyEx(const void* subKey, DWORD reserved, PHKEY result) {
  DWORD fault = kernel::FaultStep(kernel::kFaultRegCreateKeyEx);
  if (fault != ERROR_SUCCESS) return fault;
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (subKey == nullptr || reserved != 0) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

DWORD CheckSetValueEx(DWORD reserved, const BYTE* data, DWORD dataBytes) {
  DWORD fault = kernel::FaultStep(kernel::kFaultRegSetValueEx);
  if (fault != ERROR_SUCCESS) return fault;
  // The size is checked before the data pointer. Null data with 0x80000000 bytes is therefore
  // ERROR_INVALID_PARAMETER, not ERROR_NOACCESS.
  if (reserved != 0 || dataBytes > INT_MAX) return ERROR_INVALID_PARAMETER;
  // Null data with zero bytes passes and stores an empty value.
  if (data == nullptr && dataBytes != 0) return ERROR_NOACCESS;
  return ERROR_SUCCESS;
}

DWORD CheckQueryValueEx(const DWORD* reserved, const BYTE* data,
                        const DWORD* dataBytes) {
  DWORD fault = kernel::FaultStep(kernel::kFaultRegQueryValueEx);
  if (fault != ERROR_SUCCESS) return fault;
  if (reserved != nullptr) return ERROR_INVALID_PARAMETER;
  // A null buffer with a size pointer passes, which asks for the type and size only; a buffer with
  // no size pointer is refused.
  if (data != nullptr && dataBytes == nullptr) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

DWORD CheckDeleteValue() {
  return kernel::FaultStep(kernel::kFaultRegDeleteValue);
}

DWORD CheckDeleteKey(const void* subKey) {
  DWORD fault = kernel::FaultStep(kernel::kFaultRegDeleteKey);
  if (fault != ERROR_SUCCESS) return fault;
  return subKey == nullptr ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

DWORD CheckEnumKeyEx(const void* name, const DWORD* nameChars,
                     const void* keyClass, const DWORD* classChars) {
  DWORD fault = kernel::FaultStep(kernel::kFaultRegEnumKeyEx);
  if (fault != ERROR_SUCCESS) return fault;
  // The name buffer and its count are required. The class buffer is optional, but it needs its
  // count, which EmptyClass then fills.
  if (name == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
  if (keyClass != nullptr && classChars == nullptr)
    return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

DWORD CheckEnumValue(const void* valueName, const DWORD* valueNameChars,
                     const DWORD* reserved, const BYTE* data,
                     const DWORD* dataBytes) {
  DWORD fault = kernel::FaultStep(kernel::kFaultRegEnumValue);
  if (fault != ERROR_SUCCESS) return fault;
  // Every refusal here gives the same code, whichever argument is wrong.
  if (valueName == nullptr || valueNameChars == nullptr ||
      reserved != nullptr || (data != nullptr && dataBytes == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

}  // namespace registry
}  // namespace zeprtl

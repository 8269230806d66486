// BSTR strings: a 32-bit byte count, the UTF-16 units, and a NUL unit. The
// pointer handed out addresses the first unit, so a BSTR is also an ordinary
// NUL-terminated UTF-16 string.

#include <cstdlib>
#include <cstring>

#include "platform/automation.h"

namespace {

constexpr size_t kPrefixBytes = sizeof(DWORD);
// The largest byte count a BSTR can describe in its 32-bit prefix, leaving
// room for the prefix and the terminator in a size_t on every host.
constexpr size_t kMaxBytes = 0x7FFFFFF0;

// A BSTR of `bytes` bytes copied from `data` (or zeros when null).
BSTR AllocateBytes(const void* data, size_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  // A whole terminating unit after the data, and one spare byte so that an odd
  // byte count still ends in a NUL unit.
  auto* block = static_cast<BYTE*>(std::malloc(kPrefixBytes + bytes + 3));
  if (block == nullptr) return nullptr;
  const DWORD count = static_cast<DWORD>(bytes);
  std::memcpy(block, &count, sizeof(count));
  BYTE* text = block + kPrefixBytes;
  if (data != nullptr) {
    std::memcpy(text, data, bytes);
  } else {
    std::memset(text, 0, bytes);
  }
  std::memset(text + bytes, 0, 3);
  return reinterpret_cast<BSTR>(text);
}

BYTE* BlockOf(BSTR text) { return reinterpret_cast<BYTE*>(text) - kPrefixBytes; }

}  // namespace

extern "C" {

ZEPRTL_PLATFORM_API BSTR STDAPICALLTYPE SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  size_t units = 0;
  while (text[units] != 0) ++units;
  return AllocateBytes(text, units * sizeof(OLECHAR));
}

ZEPRTL_PLATFORM_API BSTR STDAPICALLTYPE SysAllocStringLen(const OLECHAR* text,
                                                          UINT units) {
  return AllocateBytes(text, static_cast<size_t>(units) * sizeof(OLECHAR));
}

ZEPRTL_PLATFORM_API void STDAPICALLTYPE SysFreeString(BSTR text) {
  if (text != nullptr) std::free(BlockOf(text));
}

ZEPRTL_PLATFORM_API UINT STDAPICALLTYPE SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  DWORD bytes;
  std::memcpy(&bytes, BlockOf(text), sizeof(bytes));
  return bytes;
}

ZEPRTL_PLATFORM_API UINT STDAPICALLTYPE SysStringLen(BSTR text) {
  return SysStringByteLen(text) / sizeof(OLECHAR);
}

}  // extern "C"

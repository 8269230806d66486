// Conversions between ANSI callers and the stored UTF-16.

#include "platform/registry/text.h"

#include <cstring>

#include "platform/kernel/ansi_text.h"
#include "platform/kernel/coding.h"

namespace zeprtl {
namespace registry {
namespace {

// Text the code page cannot convert becomes empty.
std::u16string Widen(const char* text, int bytes) {
  std::u16string wide;
  (void)kernel::AnsiToUtf16(text, bytes, &wide);
  return wide;
}

std::string Narrow(const char16_t* text, size_t units) {
  std::string narrow;
  (void)kernel::Utf16ToAnsi(text, static_cast<int>(units), &narrow);
  return narrow;
}

}  // namespace

// Splits the signed 64-bit time into two 32-bit halves; the unsigned cast before the shift keeps
// the high word free of sign bits, so -1 gives 0xFFFFFFFF in both halves.
FILETIME ToFileTime(int64_t time) {
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(time & 0xFFFFFFFF);
  result.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(time) >> 32);
  return result;
}

bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::u16string FromAnsi(LPCSTR text) { return Widen(text, -1); }

std::string ToAnsi(const std::u16string& text) {
  return Narrow(text.data(), text.size());
}

std::vector<BYTE> StoredFromAnsi(DWORD type, const BYTE* data, DWORD bytes) {
  // Empty data stays empty for every type, before any conversion is tried.
  if (bytes == 0) return std::vector<BYTE>();
  if (!IsStringType(type)) return std::vector<BYTE>(data, data + bytes);
  // The counted ANSI bytes are widened as given, so a terminator the caller counted becomes a
  // UTF-16 NUL unit in the stored bytes.
  return kernel::UnitsToBytes(
      Widen(reinterpret_cast<const char*>(data), static_cast<int>(bytes)));
}

std::vector<BYTE> AnsiFromStored(DWORD type, const std::vector<BYTE>& data) {
  if (!IsStringType(type)) return data;
  std::u16string units = kernel::BytesToUnits(data);
  std::string narrow = Narrow(units.data(), units.size());
  return std::vector<BYTE>(narrow.begin(), narrow.end());
}

std::u16string FromWide(LPCWSTR text) {
  size_t units = 0;
  while (text[units] != u'\0') ++units;
  return std::u16string(text, units);
}

bool IsWellFormedName(const std::u16string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t unit = name[i];
    if (unit < 0xD800 || unit > 0xDFFF) continue;
    // A low surrogate standing first, or a high one as the last unit, is unpaired: u"\xD800" alone
    // fails.
    if (unit > 0xDBFF || i + 1 == name.size()) return false;
    if (name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
    // Steps over the low half just checked.
    ++i;
  }
  return true;
}

DWORD CopyOut(const std::vector<BYTE>& bytes, LPBYTE data, LPDWORD capacity) {
  const DWORD size = static_cast<DWORD>(bytes.size());
  if (data == nullptr) {
    if (capacity != nullptr) *capacity = size;
    return ERROR_SUCCESS;
  }
  // `capacity` is read here, so it must be non-null whenever `data` is.
  if (*capacity < size) {
    *capacity = size;
    return ERROR_MORE_DATA;
  }
  // The copy is skipped for an empty value, whose data() may be null.
  if (size != 0) std::memcpy(data, bytes.data(), size);
  *capacity = size;
  return ERROR_SUCCESS;
}

}  // namespace registry
}  // namespace zeprtl

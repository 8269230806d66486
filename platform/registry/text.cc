// Conversions between ANSI callers and the stored UTF-16.

#include "platform/registry/text.h"

#include <cstring>

#include "platform/kernel.h"

namespace zeprtl {
namespace registry {
namespace {

std::u16string Widen(const char* text, int bytes) {
  if (bytes == 0) return std::u16string();
  int units = MultiByteToWideChar(CP_ACP, 0, text, bytes, nullptr, 0);
  if (units <= 0) return std::u16string();
  std::u16string wide(static_cast<size_t>(units), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, bytes, &wide[0], units);
  return wide;
}

std::string Narrow(const char16_t* text, size_t units) {
  if (units == 0) return std::string();
  int count = static_cast<int>(units);
  int bytes = WideCharToMultiByte(CP_ACP, 0, text, count, nullptr, 0, nullptr,
                                  nullptr);
  if (bytes <= 0) return std::string();
  std::string narrow(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, count, &narrow[0], bytes, nullptr,
                      nullptr);
  return narrow;
}

std::vector<BYTE> UnitsToBytes(const std::u16string& units) {
  std::vector<BYTE> bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t unit : units) {
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  return bytes;
}

// A trailing odd byte is no UTF-16 unit and is left out.
std::u16string BytesToUnits(const std::vector<BYTE>& bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return units;
}

}  // namespace

FILETIME ToFileTime(int64_t time) {
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(time & 0xFFFFFFFF);
  result.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(time) >> 32);
  return result;
}

bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::u16string FromAnsi(LPCSTR text) {
  std::u16string wide = Widen(text, -1);
  if (!wide.empty()) wide.pop_back();  // the terminator
  return wide;
}

std::string ToAnsi(const std::u16string& text) {
  return Narrow(text.data(), text.size());
}

std::vector<BYTE> StoredFromAnsi(DWORD type, const BYTE* data, DWORD bytes) {
  if (bytes == 0) return std::vector<BYTE>();
  if (!IsStringType(type)) return std::vector<BYTE>(data, data + bytes);
  return UnitsToBytes(
      Widen(reinterpret_cast<const char*>(data), static_cast<int>(bytes)));
}

std::vector<BYTE> AnsiFromStored(DWORD type, const std::vector<BYTE>& data) {
  if (!IsStringType(type)) return data;
  std::u16string units = BytesToUnits(data);
  std::string narrow = Narrow(units.data(), units.size());
  return std::vector<BYTE>(narrow.begin(), narrow.end());
}

std::u16string FromWide(LPCWSTR text) {
  size_t units = 0;
  while (text[units] != u'\0') ++units;
  return std::u16string(text, units);
}

DWORD CopyOut(const std::vector<BYTE>& bytes, LPBYTE data, LPDWORD capacity) {
  const DWORD size = static_cast<DWORD>(bytes.size());
  if (data == nullptr) {
    if (capacity != nullptr) *capacity = size;
    return ERROR_SUCCESS;
  }
  if (*capacity < size) {
    *capacity = size;
    return ERROR_MORE_DATA;
  }
  if (size != 0) std::memcpy(data, bytes.data(), size);
  *capacity = size;
  return ERROR_SUCCESS;
}

}  // namespace registry
}  // namespace zeprtl

// GuidToText, the conversions between ANSI and UTF-16, and their sizes.

#include "module/text_conversion.h"

#include <limits>

void GuidToText(REFGUID guid, char* text) {
  // Data1 is written as eight digits, Data2 and Data3 as four each, and each Data4 byte as two: 38
  // characters plus the terminator.
  wsprintfA(text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
            guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
            guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
            guid.Data4[6], guid.Data4[7]);
}

void AnsiToWide(WCHAR* destination, const char* source, int units) {
  destination[0] = 0;
  if (MultiByteToWideChar(CP_ACP, 0, source, -1, destination, units) == 0) {
    // A failed call may have written part of the buffer, so the string is emptied again.
    destination[0] = 0;
  }
}

void WideToAnsi(char* destination, const WCHAR* source, int bytes) {
  destination[0] = '\0';
  if (WideCharToMultiByte(CP_ACP, 0, source, -1, destination, bytes, nullptr,
                          nullptr) == 0) {
    destination[0] = '\0';
  }
}

WCHAR* CopyToWide(const char* text) {
  int units = lstrlenA(text) + 1;
  auto* wide =
      static_cast<WCHAR*>(CoTaskMemAlloc(static_cast<SIZE_T>(units) * 2));
  if (wide != nullptr) AnsiToWide(wide, text, units);
  return wide;
}

char* CopyToAnsi(const WCHAR* text) {
  // Example: a 2-unit text needs (2 + 1) x 2 = 6 bytes; -1 means the size overflowed.
  LONG bytes = AnsiCopyBytes(lstrlenW(text));
  if (bytes < 0) return nullptr;
  char* ansi = static_cast<char*>(CoTaskMemAlloc(static_cast<SIZE_T>(bytes)));
  if (ansi != nullptr) WideToAnsi(ansi, text, bytes);
  return ansi;
}

LONG DoubledCount(LONG count) {
  // The check comes before the multiplication so the product never overflows: 0x40000000 exceeds
  // 0x3FFFFFFF and gives -1.
  if (count > std::numeric_limits<LONG>::max() / 2) return -1;
  return 2 * count;
}

LONG AnsiCopyBytes(int units) {
  if (units >= std::numeric_limits<LONG>::max()) return -1;
  return DoubledCount(units + 1);
}

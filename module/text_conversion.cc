// GuidToText, AnsiToWide and WideToAnsi.

#include "module/text_conversion.h"

void GuidToText(REFGUID guid, char* text) {
  wsprintfA(text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
            guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
            guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
            guid.Data4[6], guid.Data4[7]);
}

void AnsiToWide(WCHAR* destination, const char* source, int units) {
  destination[0] = 0;
  if (MultiByteToWideChar(CP_ACP, 0, source, -1, destination, units) == 0) {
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

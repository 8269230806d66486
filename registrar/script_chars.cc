// The characters of registry-script text.

#include "registrar/script_chars.h"

bool IsBlankChar(char byte) {
  return byte == '\t' || byte == '\n' || byte == '\r' || byte == ' ';
}

const char* FindChar(const char* text, char byte) {
  // Stepping with CharNextA rather than by one byte is what keeps a trail byte from ever matching.
  for (const char* p = text; *p != '\0'; p = CharNextA(p)) {
    if (*p == byte) return p;
  }
  return nullptr;
}

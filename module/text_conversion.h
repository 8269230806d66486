// Text helpers shared by the server: the text form of a GUID, and conversion
// between the ANSI code page and UTF-16.

#ifndef ZEPRTL_MODULE_TEXT_CONVERSION_H_
#define ZEPRTL_MODULE_TEXT_CONVERSION_H_

#include "platform/platform.h"

// Characters of a GUID's text form, without and with the terminator.
constexpr int kGuidTextLength = 38;
constexpr int kGuidTextSize = kGuidTextLength + 1;

// Writes `guid` as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case
// hexadecimal, and a terminator. REQUIRES: `text` holds kGuidTextSize chars.
void GuidToText(REFGUID guid, char* text);

// Converts NUL-terminated ANSI `source` into `destination` of `units` UTF-16
// units, terminator included; a failed conversion leaves an empty string.
// REQUIRES: units >= 1.
void AnsiToWide(WCHAR* destination, const char* source, int units);

// Converts NUL-terminated UTF-16 `source` into `destination` of `bytes` bytes
// of ANSI text, terminator included; a failed conversion leaves an empty
// string. REQUIRES: bytes >= 1.
void WideToAnsi(char* destination, const WCHAR* source, int bytes);

#endif  // ZEPRTL_MODULE_TEXT_CONVERSION_H_

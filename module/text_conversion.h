// Text helpers shared by the server: the text form of a GUID, conversion
// between the ANSI code page and UTF-16 (into a buffer, or into a task-memory
// copy), and the size arithmetic of those copies.

#ifndef ZEPRTL_MODULE_TEXT_CONVERSION_H_
#define ZEPRTL_MODULE_TEXT_CONVERSION_H_

#include "platform/platform.h"

// The size of a buffer that takes whatever wsprintfA writes, terminator
// included: it never writes more.
constexpr int kFormatBufferSize = 1024;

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

// A UTF-16 copy of NUL-terminated ANSI `text` in task memory, which the
// caller frees with CoTaskMemFree, or null when it cannot be allocated. It
// has one unit per byte of `text`, terminator included.
[[nodiscard]] WCHAR* CopyToWide(const char* text);

// An ANSI copy of NUL-terminated UTF-16 `text` in task memory, which the
// caller frees with CoTaskMemFree, of AnsiCopyBytes(units) bytes; null when
// that size does not fit or cannot be allocated.
[[nodiscard]] char* CopyToAnsi(const WCHAR* text);

// Size arithmetic in signed 32-bit counts, the widths of Windows' LONG and
// int whatever the width of C's long: -1 when the result does not fit.
// Twice `count`. REQUIRES: count >= 0.
[[nodiscard]] LONG DoubledCount(LONG count);
// The bytes of an ANSI copy of a UTF-16 text of `units` units, terminator
// included: (units + 1) x 2. REQUIRES: units >= 0.
[[nodiscard]] LONG AnsiCopyBytes(int units);

#endif  // ZEPRTL_MODULE_TEXT_CONVERSION_H_

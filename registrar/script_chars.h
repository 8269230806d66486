// The characters of registry-script text, in the ANSI code page: the blanks
// that separate tokens, and finding a byte by whole characters.

#ifndef ZEPRTL_REGISTRAR_SCRIPT_CHARS_H_
#define ZEPRTL_REGISTRAR_SCRIPT_CHARS_H_

#include "platform/platform.h"

// True for tab, line feed, carriage return and space, and no other byte.
bool IsBlankChar(char byte);

// The first character of `text` whose first byte is `byte`, stepping by whole
// characters (the trail byte of a double-byte character is never compared);
// null at the terminator.
const char* FindChar(const char* text, char byte);

#endif  // ZEPRTL_REGISTRAR_SCRIPT_CHARS_H_

// Text conversions for the tool: command-line arguments, output and files are
// UTF-8 (or, for older files and type libraries, the ANSI code page), the
// registry's names UTF-16. Its string data as UTF-16LE bytes is converted by
// platform/kernel/coding.h.
// Thread safety: pure functions.

#ifndef ZEPRTL_TOOLS_UNICODE_H_
#define ZEPRTL_TOOLS_UNICODE_H_

#include <string>

// Strict UTF-8 to UTF-16: false for malformed input (overlong forms,
// surrogates, truncated sequences, values past U+10FFFF).
bool Utf8ToUtf16(const std::string& text, std::u16string* result);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);

// True iff `text` holds a surrogate that is not part of a pair, which UTF-8
// cannot carry.
bool HasLoneSurrogate(const std::u16string& text);

// `text` as UTF-8 on one line, for messages: control characters as \n, \r,
// \t or \xNN, a lone surrogate as \uXXXX.
std::string Utf16ToPrintable(const std::u16string& text);

// True iff `a` and `b` are equal with ASCII letters taken without regard to
// case, as the registry compares the names this tool looks for.
bool SameAsciiName(const std::u16string& a, const std::u16string& b);

// `bytes` bytes of ANSI text (code page CP_ACP) at `text` as UTF-16; with
// `bytes` -1 the text ends at its terminator, which the result leaves out.
// Text the code page cannot convert gives an empty result.
std::u16string AnsiToUtf16(const char* text, int bytes);
// `text`, up to its first NUL, from the ANSI code page to UTF-16.
inline std::u16string AnsiToUtf16(const std::string& text) {
  return AnsiToUtf16(text.c_str(), -1);
}

// `text` from the ANSI code page to UTF-16 in *wide; false, with *wide
// empty, unless the code page turns *wide back into the same bytes (in a
// double-byte page, some byte sequences are no characters).
bool AnsiToUtf16Exactly(const std::string& text, std::u16string* wide);

// The NUL-terminated UTF-16 `text` in the ANSI code page, terminator left
// out; null, or text the code page cannot convert, gives "".
std::string Utf16ToAnsi(const char16_t* text);

#endif  // ZEPRTL_TOOLS_UNICODE_H_

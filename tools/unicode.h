// UTF-8 and UTF-16 conversions for the tool's text: command-line arguments,
// output and files are UTF-8, the registry's names UTF-16.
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

#endif  // ZEPRTL_TOOLS_UNICODE_H_

// Conversions between UTF-8, the ANSI code page and UTF-16.

#include "tools/unicode.h"

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace {

// The ranges of UTF-16 high and low surrogate units.
bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Encodes one code point in 1 to 4 bytes chosen by range: 0xE9 gives C3 A9 and 0x20AC gives E2 82
// AC. Callers pass at most 0x10FFFF and never a lone surrogate.
void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

// Decodes strictly: any bad sequence fails the whole call and leaves *result untouched. Reserving
// text.size() units suffices, since no sequence yields more UTF-16 units than it has bytes.
bool Utf8ToUtf16(const std::string& text, std::u16string* result) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    uint32_t code;
    size_t length;
    // The smallest code its length may carry; a smaller one is an overlong form, so C0 80 decodes
    // to 0 and is refused.
    uint32_t minimum;
    if (lead < 0x80) {
      code = lead;
      length = 1;
      minimum = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F;
      length = 2;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F;
      length = 3;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07;
      length = 4;
      minimum = 0x10000;
    } else {
      // Continuation bytes and leads from 0xF8 up cannot start a sequence.
      return false;
    }
    // A sequence cut off by the end of the text fails; i < text.size() here, so the subtraction
    // cannot wrap.
    if (length > text.size() - i) return false;
    for (size_t k = 1; k < length; ++k) {
      const uint8_t next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    // Above the basic plane the code becomes a pair: 0x1F600 less 0x10000 is 0xF600, giving 0xD83D
    // and then 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 | (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 | (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  *result = std::move(out);
  return true;
}

// Never fails: a valid pair joins into one code point (D83D DE00 gives 0x1F600) and any lone
// surrogate becomes U+FFFD, so the result may not convert back to the input.
std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() &&
        text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    AppendUtf8(code, &out);
  }
  return out;
}

// A valid pair is skipped whole; any surrogate outside one makes the result true, and empty text
// gives false.
bool HasLoneSurrogate(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() &&
        IsLowSurrogate(text[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      return true;
    }
  }
  return false;
}

std::string Utf16ToPrintable(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // Holds the longest escape, six characters, plus its terminator.
    char escape[8];
    if (IsHighSurrogate(unit) && i + 1 < text.size() &&
        IsLowSurrogate(text[i + 1])) {
      out += Utf16ToUtf8(text.substr(i, 2));
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      std::snprintf(escape, sizeof(escape), "\\u%04X",
                    static_cast<unsigned>(unit));
      out += escape;
    } else if (unit == u'\n') {
      out += "\\n";
    } else if (unit == u'\r') {
      out += "\\r";
    } else if (unit == u'\t') {
      out += "\\t";
    } else if (unit < 0x20 || unit == 0x7F) {
      std::snprintf(escape, sizeof(escape), "\\x%02X",
                    static_cast<unsigned>(unit));
      out += escape;
    } else {
      out += Utf16ToUtf8(std::u16string(1, unit));
    }
  }
  return out;
}

// bytes of -1 means a terminated string, whose converted terminator is popped off. Zero bytes and
// a failed conversion both give an empty result, so the two cannot be told apart.
std::u16string AnsiToUtf16(const char* text, int bytes) {
  if (bytes == 0) return std::u16string();
  const int units = MultiByteToWideChar(CP_ACP, 0, text, bytes, nullptr, 0);
  if (units <= 0) return std::u16string();
  std::u16string wide(static_cast<size_t>(units), u'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text, bytes, &wide[0], units) != units) {
    return std::u16string();
  }
  if (bytes < 0) wide.pop_back();  // the terminator
  return wide;
}

// Succeeds only when converting back yields the same bytes, so text the code page maps lossily, or
// cannot convert, is refused with *wide emptied; empty text succeeds.
bool AnsiToUtf16Exactly(const std::string& text, std::u16string* wide) {
  *wide = AnsiToUtf16(text.data(), static_cast<int>(text.size()));
  if (Utf16ToAnsi(wide->c_str()) == text) return true;
  wide->clear();
  return false;
}

// Null text, text converting to just the terminator, and a failed conversion all give an empty
// string; the terminator counted in bytes is removed.
std::string Utf16ToAnsi(const char16_t* text) {
  if (text == nullptr) return std::string();
  const int bytes =
      WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return std::string();
  std::string narrow(static_cast<size_t>(bytes), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, &narrow[0], bytes, nullptr,
                          nullptr) != bytes) {
    return std::string();
  }
  narrow.pop_back();  // the terminator
  return narrow;
}

// Compares ASCII letters without case by uppercasing a to z, while all other units must match
// exactly and differing lengths never match; "Ab" and "aB" match.
bool SameAsciiName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i] >= u'a' && a[i] <= u'z' ? a[i] - 32 : a[i];
    char16_t y = b[i] >= u'a' && b[i] <= u'z' ? b[i] - 32 : b[i];
    if (x != y) return false;
  }
  return true;
}

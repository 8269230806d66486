// Escaping for XML attribute values and element content.

#include "tools/xml_text.h"

#include "tools/unicode.h"

bool XmlText(const std::u16string& text, std::string* out,
             std::string* problem) {
  // Both checks run before out->clear(), so text that fails leaves *out as the caller passed it.
  if (HasLoneSurrogate(text)) {
    *problem = "holds a lone UTF-16 surrogate, which UTF-8 cannot carry";
    return false;
  }
  for (char16_t c : text) {
    if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') {
      *problem = "holds a control character, which XML cannot carry";
      return false;
    }
  }
  out->clear();
  // Working byte by byte on the UTF-8 is enough, because every byte of a multi-byte sequence is
  // 0x80 or above and matches no case here; U+00E9 passes as C3 A9.
  for (char c : Utf16ToUtf8(text)) {
    switch (c) {
      case '&':
        *out += "&amp;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '"':
        *out += "&quot;";
        break;
      // As character references these survive attribute-value normalization, which turns a literal
      // tab, line feed or carriage return into a space.
      case '\t':
        *out += "&#9;";
        break;
      case '\n':
        *out += "&#10;";
        break;
      case '\r':
        *out += "&#13;";
        break;
      default:
        *out += c;
    }
  }
  return true;
}

// Text for the XML the tool writes (the WiX fragment, the side-by-side
// manifest): attribute values and element content, escaped, in UTF-8.
// Thread safety: a pure function.

#ifndef ZEPRTL_TOOLS_XML_TEXT_H_
#define ZEPRTL_TOOLS_XML_TEXT_H_

#include <string>

// `text` as UTF-8 with "&", "<", ">" and the double quote escaped, and tab,
// line feed and carriage return as character references, so that it stands
// unchanged in an attribute value as in element content. False, with
// `*problem` saying why for "it ...", for text that XML 1.0 cannot carry:
// another control character, or a lone UTF-16 surrogate.
bool XmlText(const std::u16string& text, std::string* out,
             std::string* problem);

#endif  // ZEPRTL_TOOLS_XML_TEXT_H_

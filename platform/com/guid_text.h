// The braced text form of a GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// for the activation services: writing it and reading it strictly.
// Thread safety: pure functions.

#ifndef ZEPRTL_PLATFORM_COM_GUID_TEXT_H_
#define ZEPRTL_PLATFORM_COM_GUID_TEXT_H_

#include <string>

#include "platform/types.h"

namespace zeprtl::com {

// Characters of the text form, without a terminator.
constexpr int kGuidTextLength = 38;

// The text form of `guid`, upper case.
std::string GuidText(const GUID& guid);

// Reads exactly the text form (hex digits of either case) from `text`, which
// must end right after the closing brace. False for anything else: a sign,
// blank, "0x", a missing or extra character; *guid is then untouched.
bool ParseGuidText(const std::u16string& text, GUID* guid);

}  // namespace zeprtl::com

#endif  // ZEPRTL_PLATFORM_COM_GUID_TEXT_H_

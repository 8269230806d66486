// Text in the ANSI code page (CP_ACP) to and from UTF-16, for the platform's
// own services: registry names and data, resource names, type-library names
// and paths. The one place the platform calls MultiByteToWideChar and
// WideCharToMultiByte for whole strings.
// Thread safety: pure functions, callable from any thread.

#ifndef ZEPRTL_PLATFORM_KERNEL_ANSI_TEXT_H_
#define ZEPRTL_PLATFORM_KERNEL_ANSI_TEXT_H_

#include <string>

#include "platform/types.h"

namespace zeprtl::kernel {

// Converts `bytes` bytes of ANSI text at `text` to UTF-16 in *out; with
// `bytes` -1 the text ends at its terminator, which *out leaves out. A NUL
// inside a counted text is converted like any other character. True with the
// text in *out (empty for 0 bytes); false with *out empty when the code page
// cannot convert it. May throw std::bad_alloc.
bool AnsiToUtf16(const char* text, int bytes, std::u16string* out);

// Converts `units` UTF-16 units at `text` to ANSI text in *out; with `units`
// -1 the text ends at its terminator, which *out leaves out. True with the
// text in *out (empty for 0 units); false with *out empty when the code page
// cannot convert it. May throw std::bad_alloc.
bool Utf16ToAnsi(const char16_t* text, int units, std::string* out);

}  // namespace zeprtl::kernel

#endif  // ZEPRTL_PLATFORM_KERNEL_ANSI_TEXT_H_

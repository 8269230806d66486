// Whole-string conversions between the ANSI code page and UTF-16.

#include "platform/kernel/ansi_text.h"

#include "platform/kernel.h"

namespace zeprtl::kernel {

// Works in two passes: the first call asks only for the size needed, and the second converts into
// a buffer of exactly that size. A count that differs between the passes is a failure and leaves
// *out empty.
bool AnsiToUtf16(const char* text, int bytes, std::u16string* out) {
  out->clear();
  // Without this early return, a zero-length size query answering 0 would be taken as failure
  // below.
  if (bytes == 0) return true;
  const int units = MultiByteToWideChar(CP_ACP, 0, text, bytes, nullptr, 0);
  if (units <= 0) return false;
  out->resize(static_cast<size_t>(units));
  if (MultiByteToWideChar(CP_ACP, 0, text, bytes, &(*out)[0], units) != units) {
    out->clear();
    return false;
  }
  // With -1 the counts include the terminator: "ab" gives 3 units, trimmed to 2.
  if (bytes < 0) out->pop_back();  // the terminator
  return true;
}

bool Utf16ToAnsi(const char16_t* text, int units, std::string* out) {
  out->clear();
  if (units == 0) return true;
  const int bytes =
      WideCharToMultiByte(CP_ACP, 0, text, units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  out->resize(static_cast<size_t>(bytes));
  if (WideCharToMultiByte(CP_ACP, 0, text, units, &(*out)[0], bytes, nullptr,
                          nullptr) != bytes) {
    out->clear();
    return false;
  }
  // As in AnsiToUtf16, a -1 count includes the terminator, which is dropped.
  if (units < 0) out->pop_back();  // the terminator
  return true;
}

}  // namespace zeprtl::kernel

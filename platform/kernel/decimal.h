// Decimal numbers written in settings and resource names ("932", "#101"):
// digits only, no sign, no blanks, no base prefix, and a bound checked before
// the value can wrap. The C library's strtoul accepts a leading '-' and
// wraps it modulo the width of `long`, which differs between the two builds.

#ifndef ZEPRTL_PLATFORM_KERNEL_DECIMAL_H_
#define ZEPRTL_PLATFORM_KERNEL_DECIMAL_H_

#include <cstdint>

namespace zeprtl::kernel {

// Reads `text`, up to its terminator, as a decimal number of at most `limit`.
// True iff the text is one or more digits and the number is at most `limit`;
// then `*value` holds it. `*value` is unchanged on false.
inline bool ParseDecimal(const char* text, uint32_t limit, uint32_t* value) {
  if (*text == '\0') return false;
  uint32_t number = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    const uint32_t digit = static_cast<uint32_t>(*text - '0');
    if (number > (limit - digit) / 10) return false;
    number = number * 10 + digit;
  }
  *value = number;
  return true;
}

}  // namespace zeprtl::kernel

#endif  // ZEPRTL_PLATFORM_KERNEL_DECIMAL_H_

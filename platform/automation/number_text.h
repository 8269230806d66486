// Numbers written as text, the way automation conversions read them: blanks
// around, a sign, decimal digits with an optional fraction, or "&H" / "&O"
// digits. Shared by VarI4FromStr and VariantChangeType.
// Thread safety: pure functions.

#ifndef ZEPRTL_PLATFORM_AUTOMATION_NUMBER_TEXT_H_
#define ZEPRTL_PLATFORM_AUTOMATION_NUMBER_TEXT_H_

#include <cstdint>

#include "platform/automation.h"

namespace zeprtl::automation {

// Reads `text` as a whole number for a target of `bits` bits (8, 16, 32 or
// 64), signed or not. A decimal fraction is rounded half to even. Hexadecimal
// and octal digits give the bit pattern: for a signed target a value with the
// top bit of the width set is negative ("&HFFFF" is -1 for 16 bits). S_OK with
// `*out` set (the value, or its bit pattern zero-extended for unsigned
// targets); DISP_E_OVERFLOW outside the target's range; DISP_E_TYPEMISMATCH
// for text that is no number. `*out` is written only on success.
[[nodiscard]] HRESULT ParseIntegerText(const OLECHAR* text, int bits,
                                       bool isSigned, int64_t* out);

// Reads `text` as a floating-point number: what ParseIntegerText accepts, and
// decimal text with a fraction and an exponent. S_OK, DISP_E_OVERFLOW for
// values beyond the range of a double, DISP_E_TYPEMISMATCH otherwise.
[[nodiscard]] HRESULT ParseRealText(const OLECHAR* text, double* out);

// Rounds half to even, as the conversions to integer types do.
double RoundHalfEven(double value);

}  // namespace zeprtl::automation

#endif  // ZEPRTL_PLATFORM_AUTOMATION_NUMBER_TEXT_H_

// Case folding of UTF-16 text for comparisons that ignore case, as the
// registry and lstrcmpiA make them: each unit is mapped to its upper case by
// the simple one-to-one mapping of Unicode 15.0.0, from a table compiled into
// the platform, so the result never depends on the C library or the locale.
// Surrogates and units without an upper case in the basic plane map to
// themselves, so characters outside the basic plane never fold and a folded
// text always has as many units as the text.
// Thread safety: may be called from any thread.

#ifndef ZEPRTL_PLATFORM_KERNEL_CASE_FOLD_H_
#define ZEPRTL_PLATFORM_KERNEL_CASE_FOLD_H_

#include <string>

#include "platform/types.h"

namespace zeprtl::kernel {

// The folded form of one UTF-16 unit.
ZEPRTL_PLATFORM_API char16_t FoldCaseUnit(char16_t unit);

// Compares two UTF-16 texts unit by unit after folding: <0, 0 or >0.
ZEPRTL_PLATFORM_API int CompareFolded(const char16_t* a, size_t aUnits,
                                      const char16_t* b, size_t bUnits);

}  // namespace zeprtl::kernel

#endif  // ZEPRTL_PLATFORM_KERNEL_CASE_FOLD_H_

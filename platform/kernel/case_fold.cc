// Case folding over the platform's own table (case_fold_table.inc, made by
// tools/unicode/make_case_fold_table.py), never over the C library's tables:
// folded names are stored in the registry, so the folding must not change
// with the C library, its version or the locale.

#include "platform/kernel/case_fold.h"

#include <cstdint>

namespace zeprtl::kernel {

namespace {

#include "platform/kernel/case_fold_table.inc"

constexpr unsigned kCaseFoldBlockMask = (1u << kCaseFoldBlockBits) - 1;

}  // namespace

char16_t FoldCaseUnit(char16_t unit) {
  const uint16_t distance =
      kCaseFoldBlocks[kCaseFoldIndex[unit >> kCaseFoldBlockBits]]
                     [unit & kCaseFoldBlockMask];
  return static_cast<char16_t>(unit + distance);
}

int CompareFolded(const char16_t* a, size_t aUnits, const char16_t* b,
                  size_t bUnits) {
  size_t common = aUnits < bUnits ? aUnits : bUnits;
  for (size_t i = 0; i < common; ++i) {
    char16_t x = FoldCaseUnit(a[i]);
    char16_t y = FoldCaseUnit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (aUnits == bUnits) return 0;
  return aUnits < bUnits ? -1 : 1;
}

}  // namespace zeprtl::kernel

// The ANSI code page: byte-to-UTF-16 tables built once per process.
//
// The page is 1252 unless ZEPRTL_ACP names another. 1252 uses Windows' own
// mapping (its five undefined bytes map to the control characters of the same
// number); other pages are read from iconv. Thread safety: the table is built
// once, on first use, and is read-only afterwards.

#ifndef ZEPRTL_PLATFORM_KERNEL_CODE_PAGE_H_
#define ZEPRTL_PLATFORM_KERNEL_CODE_PAGE_H_

#include <vector>

#include "platform/types.h"

namespace zeprtl::kernel {

class CodePage {
 public:
  // The process's ANSI code page.
  static const CodePage& Ansi();

  UINT number() const { return number_; }
  bool IsLeadByte(BYTE value) const { return leadBytes_[value]; }

  // The UTF-16 unit of a single byte, or of a lead and trail byte pair;
  // 0 when the page does not define it (only the NUL byte maps to 0).
  char16_t Single(BYTE value) const { return singles_[value]; }
  char16_t Pair(BYTE lead, BYTE trail) const;
  // What an undefined byte or pair becomes.
  char16_t DefaultUnit() const { return defaultUnit_; }

  // The bytes of `unit` (one or two); 0 when the page cannot hold it.
  int Encode(char16_t unit, BYTE bytes[2]) const;

 private:
  CodePage() = default;
  static CodePage* Build(UINT number);
  static CodePage* BuildWindows1252();
  static CodePage* BuildFromIconv(UINT number, bool doubleByte);
  void BuildReverse();

  UINT number_ = 0;
  bool leadBytes_[256] = {};
  char16_t singles_[256] = {};
  std::vector<char16_t> pairs_;     // lead * 256 + trail, when double-byte
  std::vector<uint16_t> fromUnit_;  // unit -> bytes (lead << 8 | trail)
  char16_t defaultUnit_ = u'?';
};

}  // namespace zeprtl::kernel

#endif  // ZEPRTL_PLATFORM_KERNEL_CODE_PAGE_H_

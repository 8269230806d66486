// Building the ANSI code page's tables, and the conversions between it and
// UTF-16 that Windows documents for MultiByteToWideChar and
// WideCharToMultiByte.

#include "platform/kernel/code_page.h"

#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/kernel.h"
#include "platform/kernel/decimal.h"

namespace zeprtl::kernel {

namespace {

// Windows' mapping of bytes 0x80 to 0x9F in code page 1252; 0 marks the five
// undefined bytes, which map to the control character of the same number.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Describes one double-byte page: the iconv name it is opened under, the bytes that start a pair,
// and the unit an undefined byte or pair turns into.
struct DoubleBytePage {
  UINT number;
  const char* iconvName;
  BYTE leadRanges[2][2];  // inclusive ranges of lead bytes; {0, 0} unused
  char16_t defaultUnit;
};

// Build and BuildFromIconv both search this table by number; only pages listed here get lead bytes
// and a pair table.
constexpr DoubleBytePage kDoubleBytePages[] = {
    {932, "CP932", {{0x81, 0x9F}, {0xE0, 0xFC}}, 0x30FB},
    {936, "CP936", {{0x81, 0xFE}, {0, 0}}, u'?'},
    {949, "CP949", {{0x81, 0xFE}, {0, 0}}, u'?'},
    {950, "CP950", {{0x81, 0xFE}, {0, 0}}, u'?'},
};

// Pages with no lead bytes, read from iconv under the name "CP<number>". 1252 is absent because
// BuildWindows1252 builds it from its own table.
constexpr UINT kSingleBytePages[] = {874,  1250, 1251, 1253, 1254,
                                     1255, 1256, 1257, 1258};

// One UTF-16 unit for `length` bytes of `converter`'s page, or 0.
char16_t ConvertOne(iconv_t converter, const BYTE* bytes, size_t length) {
  // Callers pass a length of 1 or 2, so two bytes of input always suffice.
  char input[2];
  std::memcpy(input, bytes, length);
  char output[8];
  char* in = input;
  char* out = output;
  size_t inLeft = length;
  size_t outLeft = sizeof(output);
  // Resets the converter's shift state so that no earlier call affects this one.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &in, &inLeft, &out, &outLeft) ==
      static_cast<size_t>(-1)) {
    return 0;
  }
  // All input must be consumed and exactly one UTF-16LE unit produced. A character that needs a
  // surrogate pair (four bytes) or yields nothing counts as undefined.
  if (inLeft != 0 || sizeof(output) - outLeft != 2) return 0;
  char16_t unit = static_cast<char16_t>(static_cast<BYTE>(output[0]) |
                                        (static_cast<BYTE>(output[1]) << 8));
  return (unit >= 0xD800 && unit <= 0xDFFF) ? 0 : unit;
}

// Returns 1252 when ZEPRTL_ACP is unset or empty, and the number when it is all digits up to
// 65535. Otherwise it returns 0, which Ansi treats as unsupported; "932" gives 932, while "-1" and
// "0" both give 0.
UINT RequestedPage() {
  const char* text = std::getenv("ZEPRTL_ACP");
  if (text == nullptr || *text == '\0') return 1252;
  uint32_t number = 0;
  if (!ParseDecimal(text, 65535, &number)) return 0;
  return static_cast<UINT>(number);
}

}  // namespace

// Single-byte pages leave pairs_ empty, so every pair is undefined there. Lead 0x81 with trail
// 0x40 reads entry 0x8140.
char16_t CodePage::Pair(BYTE lead, BYTE trail) const {
  if (pairs_.empty()) return 0;
  return pairs_[lead * 256u + trail];
}

// A zero entry means unmapped, except for unit 0, which is the NUL byte. An entry above 0xFF is a
// pair, because every lead byte is at least 0x81; entry 0x8140 gives the bytes 0x81 then 0x40.
int CodePage::Encode(char16_t unit, BYTE bytes[2]) const {
  uint16_t code = fromUnit_[unit];
  if (code == 0) {
    if (unit != 0) return 0;
    bytes[0] = 0;
    return 1;
  }
  if (code > 0xFF) {
    bytes[0] = static_cast<BYTE>(code >> 8);
    bytes[1] = static_cast<BYTE>(code & 0xFF);
    return 2;
  }
  bytes[0] = static_cast<BYTE>(code);
  return 1;
}

// In the pair pass the lowest code wins for a unit, because a slot already set is kept. In the
// single pass bytes go from 255 down to 1, so the lowest byte's write lands last and wins. Byte 0
// is skipped, leaving unit 0 to Encode's special case.
void CodePage::BuildReverse() {
  fromUnit_.assign(65536, 0);
  // Pairs first, then single bytes, so that a unit both forms can carry is
  // written with the single byte.
  if (!pairs_.empty()) {
    for (unsigned code = 0; code < 65536; ++code) {
      char16_t unit = pairs_[code];
      if (unit != 0 && fromUnit_[unit] == 0) {
        fromUnit_[unit] = static_cast<uint16_t>(code);
      }
    }
  }
  for (unsigned value = 255; value >= 1; --value) {
    if (leadBytes_[value]) continue;
    char16_t unit = singles_[value];
    if (unit != 0) fromUnit_[unit] = static_cast<uint16_t>(value);
  }
}

// Each byte maps to the unit of the same number, except the defined bytes 0x80–0x9F: 0x80 becomes
// 0x20AC, while 0x81 stays 0x0081. The page has no pairs and keeps '?' as its default unit.
CodePage* CodePage::BuildWindows1252() {
  CodePage* page = new CodePage;
  page->number_ = 1252;
  for (unsigned value = 0; value < 256; ++value) {
    char16_t unit = static_cast<char16_t>(value);
    if (value >= 0x80 && value <= 0x9F && kWindows1252High[value - 0x80] != 0) {
      unit = kWindows1252High[value - 0x80];
    }
    page->singles_[value] = unit;
  }
  page->BuildReverse();
  return page;
}

// Build passes doubleByte true only for numbers listed in kDoubleBytePages, so layout is non-null
// whenever it is dereferenced below. A page iconv cannot open yields nullptr, and Ansi then falls
// back to 1252.
CodePage* CodePage::BuildFromIconv(UINT number, bool doubleByte) {
  const DoubleBytePage* layout = nullptr;
  for (const DoubleBytePage& candidate : kDoubleBytePages) {
    if (candidate.number == number) layout = &candidate;
  }
  char name[16];
  std::snprintf(name, sizeof(name), "CP%u", number);
  iconv_t converter =
      iconv_open("UTF-16LE", layout != nullptr ? layout->iconvName : name);
  if (converter == reinterpret_cast<iconv_t>(-1)) return nullptr;
  CodePage* page = new CodePage;
  page->number_ = number;
  if (doubleByte) {
    page->defaultUnit_ = layout->defaultUnit;
    for (const auto& range : layout->leadRanges) {
      // The check on lead != 0 stops the unused {0, 0} range from marking byte 0.
      for (unsigned lead = range[0]; lead != 0 && lead <= range[1]; ++lead) {
        page->leadBytes_[lead] = true;
      }
    }
    page->pairs_.assign(65536, 0);
  }
  // Byte 0 stays 0 (the NUL), and lead bytes keep 0 because they never stand alone.
  for (unsigned value = 1; value < 256; ++value) {
    if (page->leadBytes_[value]) continue;
    BYTE byte = static_cast<BYTE>(value);
    page->singles_[value] = ConvertOne(converter, &byte, 1);
  }
  // Trail bytes run from 0x40 to 0xFE; pairs with trail 0xFF and pairs never converted stay 0,
  // which means undefined.
  for (unsigned lead = 0x81; doubleByte && lead < 256; ++lead) {
    if (!page->leadBytes_[lead]) continue;
    for (unsigned trail = 0x40; trail < 0xFF; ++trail) {
      BYTE bytes[2] = {static_cast<BYTE>(lead), static_cast<BYTE>(trail)};
      page->pairs_[lead * 256 + trail] = ConvertOne(converter, bytes, 2);
    }
  }
  iconv_close(converter);
  page->BuildReverse();
  return page;
}

// Returns nullptr for any number that neither table lists and that is not 1252.
CodePage* CodePage::Build(UINT number) {
  if (number == 1252) return BuildWindows1252();
  for (const DoubleBytePage& page : kDoubleBytePages) {
    if (page.number == number) return BuildFromIconv(number, true);
  }
  for (UINT page : kSingleBytePages) {
    if (page == number) return BuildFromIconv(number, false);
  }
  return nullptr;
}

// The function-local static is built once even under concurrent first calls, and the page is never
// freed. Because Build(1252) cannot return nullptr, ZEPRTL_ACP is set whenever the warning prints.
// Running out of memory aborts the process, since no caller could receive an error.
const CodePage& CodePage::Ansi() {
  static const CodePage* ansi = [] {
    UINT requested = RequestedPage();
    CodePage* page = nullptr;
    try {
      page = requested == 0 ? nullptr : Build(requested);
      if (page == nullptr) {
        std::fprintf(stderr,
                     "zeprtl: ZEPRTL_ACP=%s is not a supported ANSI code page "
                     "(874, 932, 936, 949, 950, 1250-1258); using 1252\n",
                     std::getenv("ZEPRTL_ACP"));
        page = BuildWindows1252();
      }
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "zeprtl: out of memory building the code page\n");
      std::abort();
    }
    return page;
  }();
  return *ansi;
}

}  // namespace zeprtl::kernel

using zeprtl::kernel::CodePage;

// ---------------------------------------------------------------------------
// The Windows conversion functions
// ---------------------------------------------------------------------------

namespace {

// CP_ACP and CP_OEMCP both mean the ANSI page. Any other number passes only if it equals that
// page's number; with ZEPRTL_ACP=932, 932 passes and 1252 fails.
bool IsAnsiPage(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_OEMCP ||
         codePage == CodePage::Ansi().number();
}

// Both conversion functions report failure as 0 results with the error set here.
int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

UINT WINAPI GetACP() { return CodePage::Ansi().number(); }

// Always FALSE on single-byte pages, whose leadBytes_ are all false.
BOOL WINAPI IsDBCSLeadByte(BYTE value) {
  return CodePage::Ansi().IsLeadByte(value) ? TRUE : FALSE;
}

LPSTR WINAPI CharNextA(LPCSTR p) {
  // A lead byte followed by NUL advances only one byte, so the pointer never passes the
  // terminator.
  if (*p == '\0') return const_cast<LPSTR>(p);
  if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1] != '\0') {
    return const_cast<LPSTR>(p + 2);
  }
  return const_cast<LPSTR>(p + 1);
}

// With destinationUnits 0 nothing is written and the result is the number of units needed. A
// length of -1 counts the terminating NUL as well.
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source,
                               int sourceBytes, LPWSTR destination,
                               int destinationUnits) {
  if (!IsAnsiPage(codePage)) return Fail(ERROR_INVALID_PARAMETER);
  if ((flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) {
    return Fail(ERROR_INVALID_FLAGS);
  }
  if (source == nullptr || sourceBytes == 0 || sourceBytes < -1 ||
      destinationUnits < 0 ||
      (destination == nullptr && destinationUnits > 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const CodePage& page = CodePage::Ansi();
  const BYTE* bytes = reinterpret_cast<const BYTE*>(source);
  size_t length = sourceBytes == -1 ? std::strlen(source) + 1
                                    : static_cast<size_t>(sourceBytes);
  bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  size_t written = 0;
  for (size_t i = 0; i < length; ++i) {
    char16_t unit;
    // A lead byte whose next byte is NUL does not consume that NUL, so the NUL is still handled as
    // a terminator on the next pass.
    if (page.IsLeadByte(bytes[i]) && i + 1 < length && bytes[i + 1] != 0) {
      unit = page.Pair(bytes[i], bytes[i + 1]);
      ++i;
    } else if (page.IsLeadByte(bytes[i])) {
      unit = 0;  // a lead byte without its trail byte
    } else {
      unit = page.Single(bytes[i]);
      if (bytes[i] == 0) {
        unit = 0;
        if (destinationUnits > 0) {
          // Every write is checked first. Overflow fails the whole call with 0, even though
          // earlier units were already stored.
          if (written >= static_cast<size_t>(destinationUnits)) {
            return Fail(ERROR_INSUFFICIENT_BUFFER);
          }
          destination[written] = 0;
        }
        ++written;
        continue;
      }
    }
    if (unit == 0) {
      // An undefined byte or pair fails under MB_ERR_INVALID_CHARS; otherwise it becomes
      // DefaultUnit, which is the table's value for 932 and '?' for the other pages.
      if (strict) return Fail(ERROR_NO_UNICODE_TRANSLATION);
      unit = page.DefaultUnit();
    }
    if (destinationUnits > 0) {
      if (written >= static_cast<size_t>(destinationUnits)) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      destination[written] = unit;
    }
    ++written;
  }
  return static_cast<int>(written);
}

// Same counting rule as MultiByteToWideChar: with destinationBytes 0 the result is the number of
// bytes needed.
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source,
                               int sourceUnits, LPSTR destination,
                               int destinationBytes, LPCSTR defaultChar,
                               BOOL* usedDefaultChar) {
  if (!IsAnsiPage(codePage)) return Fail(ERROR_INVALID_PARAMETER);
  if (flags != 0) return Fail(ERROR_INVALID_FLAGS);
  if (source == nullptr || sourceUnits == 0 || sourceUnits < -1 ||
      destinationBytes < 0 ||
      (destination == nullptr && destinationBytes > 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const CodePage& page = CodePage::Ansi();
  // With -1 the terminator is included and is encoded as byte 0.
  size_t length = sourceUnits == -1 ? static_cast<size_t>(lstrlenW(source)) + 1
                                    : static_cast<size_t>(sourceUnits);
  // Only the first byte of defaultChar is used, so the substitute is always one byte.
  BYTE substitute = defaultChar != nullptr ? static_cast<BYTE>(*defaultChar)
                                           : static_cast<BYTE>('?');
  // Cleared first, then set as soon as any character is substituted.
  if (usedDefaultChar != nullptr) *usedDefaultChar = FALSE;
  size_t written = 0;
  for (size_t i = 0; i < length; ++i) {
    BYTE bytes[2];
    int count = page.Encode(source[i], bytes);
    // Surrogates never appear in fromUnit_, so Encode fails on them. A high unit (D800–DBFF)
    // followed by a low unit (DC00–DFFF) then gets one substitute and both units are consumed,
    // while a lone surrogate gets its own.
    bool pair = source[i] >= 0xD800 && source[i] <= 0xDBFF && i + 1 < length &&
                source[i + 1] >= 0xDC00 && source[i + 1] <= 0xDFFF;
    if (count == 0) {
      // One substitute per character: a surrogate pair is one character.
      if (pair) ++i;
      bytes[0] = substitute;
      count = 1;
      if (usedDefaultChar != nullptr) *usedDefaultChar = TRUE;
    }
    if (destinationBytes > 0) {
      // A two-byte character that does not fit fails the call rather than writing only its lead
      // byte.
      if (written + count > static_cast<size_t>(destinationBytes)) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      std::memcpy(destination + written, bytes, count);
    }
    written += count;
  }
  return static_cast<int>(written);
}

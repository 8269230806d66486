// USER32: CharNextA and LoadStringA (the platform's text and resources) and
// wsprintfA, whose conversions are handed one at a time, with their
// arguments fetched from the Windows va_list, to the platform's wsprintfA.

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "tests/windows/format_pieces.h"
#include "tests/windows/pe_module.h"
#include "tests/windows/shims.h"

namespace zeprtl::pe {

namespace {

constexpr size_t kFormatLimit = 1024;  // wsprintfA's output with terminator

// One conversion by the platform's wsprintfA, which knows d, i, u, x, X, c
// and s, reads each integer as 32 bits and prints any other letter alone.
std::string RenderWsprintf(const Conversion& c, ZEPRTL_PE_VA_LIST* arguments) {
  char piece[kFormatLimit];
  if (c.starWidth || c.starPrecision || c.size == Conversion::kLongLong ||
      c.size == Conversion::kPointer) {
    ShimNotServed("wsprintfA", "a conversion it does not know");
  }
  switch (c.letter) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'c':
      (void)::wsprintfA(piece, c.text.c_str(),
                        __builtin_va_arg(*arguments, int));
      break;
    case 's':
      (void)::wsprintfA(piece, c.text.c_str(),
                        __builtin_va_arg(*arguments, const char*));
      break;
    case 'S':
      ShimNotServed("wsprintfA", "a wide-string conversion");
    default:
      (void)::wsprintfA(piece, c.text.c_str());
      break;
  }
  return piece;
}

}  // namespace

namespace user32 {

LPSTR ZEPRTL_PE_SYSTEM CharNextA(LPCSTR p) { return ::CharNextA(p); }

int ZEPRTL_PE_SYSTEM LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer,
                                 int size) {
  PeModule* loaded = PeModule::FromHandle(instance);
  return ::LoadStringA(loaded != nullptr ? loaded->Resources() : instance, id,
                       buffer, size);
}

int ZEPRTL_PE_VARIADIC wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  ZEPRTL_PE_VA_LIST arguments;
  ZEPRTL_PE_VA_START(arguments, format);
  std::string text;
  ForEachPiece(
      format, [&text](char c) { text.push_back(c); },
      [&text, &arguments](const Conversion& c) {
        text += RenderWsprintf(c, &arguments);
      });
  ZEPRTL_PE_VA_END(arguments);
  if (text.size() > kFormatLimit - 1) text.resize(kFormatLimit - 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

const Shim kShims[] = {
    ZEPRTL_SHIM(CharNextA),
    ZEPRTL_SHIM(LoadStringA),
    ZEPRTL_SHIM(wsprintfA),
};

}  // namespace user32

const ShimTable kUser32Shims = {
    "USER32.dll", user32::kShims,
    sizeof(user32::kShims) / sizeof(user32::kShims[0])};

}  // namespace zeprtl::pe

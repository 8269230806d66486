// Fuzz target of the tests' PE loader's decoding: the headers and section
// table of the file, then, in an image laid out in a buffer of exactly
// SizeOfImage bytes (as the loader maps it), the base relocations for a run
// elsewhere, the imports, exports by name and ordinal, and the TLS
// directory with its callbacks. Nothing may be read or written outside the
// file or the image, and what the decoders accept must lie inside them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/windows/pe_format.h"

namespace {

using namespace zeprtl::pe;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Headers headers;
  if (!ParseHeaders(data, size, &headers).empty()) return 0;
  Check(headers.sizeOfImage <= kMaxImageSize);
  for (const Section& section : headers.sections) {
    Check(section.rva + uint64_t{section.virtualSize} <= headers.sizeOfImage);
    Check(section.rawSize == 0 ||
          section.rawOffset + uint64_t{section.rawSize} <= size);
  }
  auto* image = static_cast<BYTE*>(std::calloc(1, headers.sizeOfImage));
  if (image == nullptr) return 0;
  LayOut(data, headers, image);
  const uint64_t base = headers.imageBase + 0x7FFF0000;
  if (Relocate(image, headers, base).empty()) {
    std::vector<Import> imports;
    if (ReadImports(image, headers, &imports).empty()) {
      for (const Import& import : imports) {
        Check(import.slot + uint64_t{headers.PointerSize()} <=
              headers.sizeOfImage);
      }
    }
    DWORD rva = 0;
    for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", ""}) {
      if (FindExport(image, headers, name, 0, &rva).empty()) {
        Check(rva < headers.sizeOfImage);
      }
    }
    for (WORD ordinal : {0, 1, 4, 65535}) {
      if (FindExport(image, headers, nullptr, ordinal, &rva).empty()) {
        Check(rva < headers.sizeOfImage);
      }
    }
    Tls tls;
    if (ReadTls(image, headers, base, &tls).empty() && tls.present) {
      Check(tls.rawStart >= base && tls.rawEnd <= base + headers.sizeOfImage);
      std::vector<uint64_t> callbacks;
      if (ReadTlsCallbacks(image, headers, base, tls.callbacksAddress,
                           &callbacks)
              .empty()) {
        for (uint64_t callback : callbacks) {
          Check(callback - base < headers.sizeOfImage);
        }
      }
    }
  }
  std::free(image);
  return 0;
}

// Fuzz target of ExpandScript and the ReplacementMap, in code page 932 (a
// double-byte page: what expansion steps over and copies includes lead and
// trail bytes, and a trail byte may be "%" or "\"; ASCII text behaves as in
// 1252). The input holds the map, then the text:
//
//   name=value      one line per pair, UTF-8 (a byte that is no UTF-8
//   ...             sequence stands for the unit of the same number)
//   --              the line that ends the pairs (none: no pairs)
//   text            the script text, up to its first NUL
//
// The expansion is compared with a reference written from the expansion
// rules here: the same result, and on S_OK the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "registrar/replacement_map.h"
#include "registrar/script_parser.h"

namespace {

struct Pair {
  std::u16string name;
  std::u16string value;
};

void Fail(const char* what) {
  fprintf(stderr, "expand_script_fuzz: %s\n", what);
  abort();
}

// UTF-8 of one, two or three bytes; any other byte is the unit of its value.
// The string ends at a NUL, as the map's C strings do.
std::u16string Widen(const std::string& bytes) {
  std::u16string units;
  for (size_t i = 0; i < bytes.size();) {
    const auto b = [&](size_t k) {
      return static_cast<unsigned char>(bytes[k]);
    };
    const bool cont1 = i + 1 < bytes.size() && (b(i + 1) & 0xC0) == 0x80;
    const bool cont2 = i + 2 < bytes.size() && (b(i + 2) & 0xC0) == 0x80;
    char16_t unit;
    if ((b(i) & 0xE0) == 0xC0 && cont1) {
      unit = static_cast<char16_t>(((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F));
      i += 2;
    } else if ((b(i) & 0xF0) == 0xE0 && cont1 && cont2) {
      unit = static_cast<char16_t>(
          ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F));
      i += 3;
    } else {
      unit = b(i);
      i += 1;
    }
    if (unit == 0) break;
    units.push_back(unit);
  }
  return units;
}

std::string Ansi(const std::u16string& text) {
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0,
                                        nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &out[0], bytes, nullptr,
                          nullptr) != bytes) {
    Fail("conversion to ANSI");
  }
  out.pop_back();  // the terminator
  return out;
}

// The expansion rules, over the platform's character stepping, case-blind
// comparison and conversion.
HRESULT Reference(const std::vector<Pair>& pairs, const char* text,
                  std::string* out) {
  const char* p = text;
  while (*p != '\0') {
    const char* next = CharNextA(p);
    if (*p != '%') {
      out->append(p, next);
      p = next;
      continue;
    }
    p = next;
    if (*p == '%') {
      out->push_back('%');
      p = CharNextA(p);
      continue;
    }
    const char* close = p;
    while (*close != '\0' && *close != '%') close = CharNextA(close);
    if (*close == '\0') return DISP_E_EXCEPTION;
    if (close - p > 31) return E_FAIL;
    const std::string name(p, close);
    const Pair* found = nullptr;
    for (const Pair& pair : pairs) {
      if (lstrcmpiA(Ansi(pair.name).c_str(), name.c_str()) == 0) {
        found = &pair;
        break;
      }
    }
    if (found == nullptr) return DISP_E_EXCEPTION;
    *out += Ansi(found->value);
    p = CharNextA(close);
  }
  return S_OK;
}

// Splits the input into pairs and text.
void Split(const std::string& input, std::vector<Pair>* pairs,
           std::string* text) {
  size_t at = 0;
  std::vector<Pair> found;
  while (at <= input.size()) {
    size_t end = input.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = input.substr(at, end - at);
    at = end + 1;
    if (line == "--") {
      *pairs = std::move(found);
      *text = input.substr(at);
      return;
    }
    const size_t equals = line.find('=');
    found.push_back(
        {Widen(line.substr(0, equals)), equals == std::string::npos
                                            ? std::u16string()
                                            : Widen(line.substr(equals + 1))});
  }
  *text = input;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ZEPRTL_ACP", "932", 1);
  if (GetACP() != 932) Fail("the ANSI code page was not taken");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Pair> pairs;
  std::string text;
  Split(std::string(reinterpret_cast<const char*>(data), size), &pairs, &text);
  ReplacementMap map;
  for (const Pair& pair : pairs) {
    if (map.Add(pair.name.c_str(), pair.value.c_str()) != S_OK) {
      Fail("map.Add failed");
    }
  }
  if (map.Count() != static_cast<LONG>(pairs.size()) ||
      map.Capacity() < map.Count()) {
    Fail("map count or capacity");
  }
  ScriptParser parser(map);
  char* expanded = reinterpret_cast<char*>(1);
  const HRESULT result = ExpandScript(parser, text.c_str(), &expanded);
  std::string expected;
  const HRESULT reference = Reference(pairs, text.c_str(), &expected);
  if (result != reference) Fail("result differs from the reference");
  if (FAILED(result)) {
    if (expanded != nullptr) Fail("a failed expansion gave text");
  } else {
    if (expanded == nullptr || expected != expanded) {
      Fail("text differs from the reference");
    }
    CoTaskMemFree(expanded);
  }
  (void)map.Clear();
  if (map.Count() != 0) Fail("a cleared map has pairs");
  return 0;
}

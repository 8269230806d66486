// Fuzz target of the registry script engine: the input is a script, which
// is expanded through a fixed map, tokenized, unregistered from the fresh
// registry, registered twice and unregistered, all in one registry batch
// that is rolled back, so every input starts from the same registry.
//
// The ANSI code page is read once per process, so this file makes two
// programs: ZEPRTL_FUZZ_ACP (1252 or 932) is the page each one sets before
// the first text call.
//
// What is checked:
//   - every result is S_OK, DISP_E_EXCEPTION or E_FAIL (a marker name too
//     long), and a failed expansion is what the walk returns;
//   - the tokenizer moves forward, stays inside the text, gives an unquoted
//     token as the bytes it passed, and reads a token into a 260-byte buffer
//     as into a 4096-byte one when it fits;
//   - unregistering never creates a key;
//   - a script that registers registers again, and the second time leaves
//     the same keys and values as the first;
//   - registering and then unregistering, both with S_OK, a script without
//     "NoRemove" leaves no key that was not there before; a script that
//     registers also unregisters;
//   - the rolled-back registry has exactly the keys it had at the start.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_registry.h"
#include "platform/platform.h"
#include "registrar/registration_walk.h"
#include "registrar/replacement_map.h"
#include "registrar/script_parser.h"

namespace {

const std::set<std::u16string>* freshKeys = nullptr;

void Fail(const char* what) {
  fprintf(stderr, "script_walk_fuzz: %s\n", what);
  abort();
}

bool IsListed(HRESULT result) {
  return result == S_OK || result == DISP_E_EXCEPTION || result == E_FAIL;
}

// The markers a script may use: the module path as registration gives it,
// and values that are empty, hold "%", a quote, a blank, a brace, a
// backslash, double-byte characters (in 932, U+8868 has the trail byte
// 0x5C), and a name added twice (the first is found).
void FillMap(ReplacementMap& map) {
  static const char16_t* const kPairs[][2] = {
      {u"Module", u"/usr/lib/x86_64-linux-gnu/libzeprtl.so.1"},
      {u"CLSID", u"{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}"},
      {u"Empty", u""},
      {u"Percent", u"50%"},
      {u"Quote", u"it's"},
      {u"Blank", u"a b"},
      {u"Brace", u"}"},
      {u"Backslash", u"a\\b"},
      {u"Kana", u"\u30BC\u30C3\u30D7"},
      {u"Table", u"\u8868"},
      {u"module", u"second"},
  };
  for (const auto& pair : kPairs) {
    if (FAILED(map.Add(pair[0], pair[1]))) Fail("map.Add failed");
  }
}

bool HasNoRemove(const char* text) {
  static const char kWord[] = "noremove";
  for (const char* p = text; *p != '\0'; ++p) {
    size_t i = 0;
    while (kWord[i] != '\0' && (p[i] | 0x20) == kWord[i]) ++i;
    if (kWord[i] == '\0') return true;
  }
  return false;
}

// Reads every token of `text`, each into a 260-byte and a 4096-byte buffer
// (on the heap, so a write past either is caught).
void CheckTokens(ReplacementMap& map, const char* text) {
  const size_t length = strlen(text);
  const char* end = text + length;
  std::vector<char> small(kNameBufferSize);
  std::vector<char> large(kTokenBufferSize);
  ScriptParser parser(map);
  parser.cursor = text;
  for (size_t reads = 0; reads <= length + 1; ++reads) {
    const char* start = parser.cursor;
    HRESULT smallResult = parser.ReadToken(small.data(), kNameBufferSize);
    const char* smallEnd = parser.cursor;
    parser.cursor = start;
    HRESULT result = parser.ReadToken(large.data());
    if (parser.cursor < text || parser.cursor > end) Fail("cursor left text");
    if (FAILED(result)) {
      if (result != DISP_E_EXCEPTION || smallResult != DISP_E_EXCEPTION) {
        Fail("token read failed with an unlisted result");
      }
      return;
    }
    if (parser.cursor <= start) Fail("token read did not move");
    if (SUCCEEDED(smallResult) && (smallEnd != parser.cursor ||
                                   strcmp(small.data(), large.data()) != 0)) {
      Fail("a token reads differently into a smaller buffer");
    }
    if (*parser.tokenStart != '\'') {
      const size_t bytes =
          static_cast<size_t>(parser.cursor - parser.tokenStart);
      if (strlen(large.data()) != bytes ||
          memcmp(large.data(), parser.tokenStart, bytes) != 0) {
        Fail("an unquoted token is not the bytes it passed");
      }
    }
  }
  Fail("more token reads than bytes");
}

void CheckNoNewKey(const char* what) {
  for (const std::u16string& key : RegistryKeys()) {
    if (freshKeys->count(key) == 0) {
      fprintf(stderr, "script_walk_fuzz: %s left a new key (%zu units)\n", what,
              key.size());
      abort();
    }
  }
}

HRESULT Walk(ReplacementMap& map, const char* text, bool registering) {
  ScriptParser parser(map);
  return WalkScript(parser, text, registering);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ZEPRTL_ACP", ZEPRTL_FUZZ_ACP, 1);
  if (GetACP() != static_cast<UINT>(atoi(ZEPRTL_FUZZ_ACP))) {
    Fail("the ANSI code page was not taken");
  }
  UsePrivateRegistry();
  freshKeys = new std::set<std::u16string>(RegistryKeys());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The script ends at its first NUL, as a loaded script does.
  const std::string script(reinterpret_cast<const char*>(data), size);
  const char* text = script.c_str();
  ReplacementMap map;
  FillMap(map);

  char* expanded = nullptr;
  ScriptParser expander(map);
  const HRESULT expansion = ExpandScript(expander, text, &expanded);
  if (!IsListed(expansion)) Fail("unlisted expansion result");
  if (FAILED(expansion) != (expanded == nullptr)) Fail("expansion result");
  CheckTokens(map, text);
  bool protects = false;
  if (expanded != nullptr) {
    CheckTokens(map, expanded);
    protects = HasNoRemove(expanded);
    CoTaskMemFree(expanded);
  }

  if (ZeprtlRegBeginBatch() != ERROR_SUCCESS) Fail("no batch");
  const HRESULT cleared = Walk(map, text, false);
  CheckNoNewKey("unregistering");
  const HRESULT registered = Walk(map, text, true);
  if (registered == S_OK) {
    const std::set<std::u16string> once = RegistryContents();
    if (Walk(map, text, true) != S_OK) Fail("a second registration failed");
    if (RegistryContents() != once) {
      Fail("a second registration changed the registry");
    }
  }
  const HRESULT unregistered = Walk(map, text, false);
  for (HRESULT result : {cleared, registered, unregistered}) {
    if (!IsListed(result)) Fail("unlisted walk result");
    if (FAILED(expansion) && result != expansion) {
      Fail("the walk did not return the expansion's failure");
    }
  }
  if (registered == S_OK && unregistered != S_OK) {
    Fail("a script that registers does not unregister");
  }
  if (registered == S_OK && !protects) CheckNoNewKey("register, unregister");
  if (ZeprtlRegEndBatch(FALSE) != ERROR_SUCCESS) Fail("no rollback");
  if (RegistryKeys() != *freshKeys)
    Fail("the rollback left the registry changed");
  (void)map.Clear();
  return 0;
}

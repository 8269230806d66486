// The replacement map and script expansion.

#include "registrar/replacement_map.h"

#include <climits>
#include <cstring>

#include "module/module_heap.h"
#include "module/text_conversion.h"
#include "registrar/script_parser.h"

namespace {

// The longest marker name, in bytes.
constexpr int kMarkerNameLimit = 31;

// A task-memory copy of `text`, terminator included, or null.
WCHAR* CopyToTaskMemory(const WCHAR* text) {
  SIZE_T bytes = (static_cast<SIZE_T>(lstrlenW(text)) + 1) * sizeof(WCHAR);
  WCHAR* copy = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
  if (copy != nullptr) std::memcpy(copy, text, bytes);
  return copy;
}

}  // namespace

ReplacementMap::ReplacementMap() : count(0), capacity(kInitialCapacity) {
  entries = static_cast<ReplacementPair**>(
      ModuleAlloc(kInitialCapacity * sizeof(ReplacementPair*)));
}

ReplacementMap::~ReplacementMap() {
  if (entries != nullptr) ModuleFree(entries);
}

HRESULT ReplacementMap::Add(const WCHAR* name, const WCHAR* value) {
  // 1.
  auto* pair = static_cast<ReplacementPair*>(ModuleAlloc(sizeof(ReplacementPair)));
  if (pair == nullptr) return E_OUTOFMEMORY;
  // 2. and 3.
  pair->name = CopyToTaskMemory(name);
  pair->value = CopyToTaskMemory(value);
  // 4. and 5. (the copies are made whole, or not at all)
  if (pair->name == nullptr || pair->value == nullptr) {
    ReleasePair(pair);
    return E_OUTOFMEMORY;
  }
  // 6.
  if (entries == nullptr || (count == capacity && !Grow())) {
    ReleasePair(pair);
    return E_OUTOFMEMORY;
  }
  // 7.
  entries[count++] = pair;
  return S_OK;
}

bool ReplacementMap::Grow() {
  if (capacity > LONG_MAX / 2) return false;
  void* grown = ModuleRealloc(
      entries, 2 * static_cast<SIZE_T>(capacity) * sizeof(ReplacementPair*));
  if (grown == nullptr) return false;
  entries = static_cast<ReplacementPair**>(grown);
  capacity *= 2;
  return true;
}

void ReplacementMap::ReleasePair(ReplacementPair* pair) {
  CoTaskMemFree(pair->value);
  CoTaskMemFree(pair->name);
  ModuleFree(pair);
}

const WCHAR* ReplacementMap::Lookup(const char* name) const {
  for (LONG i = 0; i < count; ++i) {
    // 1. A name that cannot be converted cannot be compared: the lookup
    // fails rather than skip it and find a later pair of the same name.
    int bytes = (lstrlenW(entries[i]->name) + 1) * 2;
    char* ansiName = static_cast<char*>(CoTaskMemAlloc(bytes));
    if (ansiName == nullptr) return nullptr;
    WideToAnsi(ansiName, entries[i]->name, bytes);
    bool matches = lstrcmpiA(ansiName, name) == 0;
    CoTaskMemFree(ansiName);
    // 2.
    if (matches) return entries[i]->value;
  }
  // 3.
  return nullptr;
}

HRESULT ReplacementMap::Clear() {
  for (LONG i = 0; i < count; ++i) ReleasePair(entries[i]);
  count = 0;
  return S_OK;
}

ExpansionBuffer::ExpansionBuffer(LONG initialCapacity)
    : length(0), capacity(initialCapacity) {
  data_ = static_cast<char*>(CoTaskMemAlloc(static_cast<SIZE_T>(capacity)));
}

ExpansionBuffer::~ExpansionBuffer() { CoTaskMemFree(data_); }

HRESULT ExpansionBuffer::Append(char byte) {
  if (length == capacity) {
    if (capacity > LONG_MAX / 2) return E_OUTOFMEMORY;
    // An empty text starts at capacity 0 and must still take its terminator.
    LONG grown = capacity == 0 ? 1 : 2 * capacity;
    void* data = CoTaskMemRealloc(data_, static_cast<SIZE_T>(grown));
    if (data == nullptr) return E_OUTOFMEMORY;
    data_ = static_cast<char*>(data);
    capacity = grown;
  }
  data_[length++] = byte;
  return S_OK;
}

char* ExpansionBuffer::Detach() {
  char* data = data_;
  data_ = nullptr;
  return data;
}

namespace {

// Appends the bytes of `text` up to its terminator.
HRESULT AppendText(ExpansionBuffer& buffer, const char* text) {
  for (; *text != '\0'; ++text) {
    HRESULT result = buffer.Append(*text);
    if (FAILED(result)) return result;
  }
  return S_OK;
}

// Appends the marker's value in the ANSI code page.
HRESULT AppendValue(ExpansionBuffer& buffer, const WCHAR* value) {
  int bytes = (lstrlenW(value) + 1) * 2;
  char* ansiValue = static_cast<char*>(CoTaskMemAlloc(bytes));
  if (ansiValue == nullptr) return E_OUTOFMEMORY;
  WideToAnsi(ansiValue, value, bytes);
  HRESULT result = AppendText(buffer, ansiValue);
  CoTaskMemFree(ansiValue);
  return result;
}

// Step 4: one character or marker at the cursor.
HRESULT ExpandOne(ScriptParser& parser, ExpansionBuffer& buffer) {
  // 4.1
  if (*parser.cursor != '%') {
    const char* start = parser.cursor;
    parser.Advance();
    for (const char* p = start; p < parser.cursor; ++p) {
      HRESULT result = buffer.Append(*p);
      if (FAILED(result)) return result;
    }
    return S_OK;
  }
  // 4.2
  parser.Advance();
  if (*parser.cursor == '%') {
    parser.Advance();
    return buffer.Append('%');
  }
  // 4.3
  const char* closing = FindChar(parser.cursor, '%');
  if (closing == nullptr) return parser.Fail(ScriptErrorId::ScriptEndedEarly);
  // 4.4
  ptrdiff_t length = closing - parser.cursor;
  if (length > kMarkerNameLimit) return E_FAIL;
  char name[kMarkerNameLimit + 1];
  std::memcpy(name, parser.cursor, static_cast<size_t>(length));
  name[length] = '\0';
  // 4.5
  const WCHAR* value = parser.replacementMap.Lookup(name);
  if (value == nullptr) return parser.Fail(ScriptErrorId::NameNotInMap, name);
  // 4.6
  HRESULT result = AppendValue(buffer, value);
  if (FAILED(result)) return result;
  while (parser.cursor != closing) parser.Advance();
  parser.Advance();
  return S_OK;
}

}  // namespace

HRESULT ExpandScript(ScriptParser& parser, const char* text, char** result) {
  // 1.
  *result = nullptr;
  // 2. A size that a signed 32-bit count cannot hold is refused.
  int length = lstrlenA(text);
  if (length > LONG_MAX / 2 - 1) return E_OUTOFMEMORY;
  ExpansionBuffer buffer(2 * length);
  if (buffer.data() == nullptr) return E_OUTOFMEMORY;
  // 3.
  parser.cursor = text;
  HRESULT status = S_OK;
  // 4.
  while (*parser.cursor != '\0' && SUCCEEDED(status)) {
    status = ExpandOne(parser, buffer);
  }
  // 5.
  HRESULT terminated = buffer.Append('\0');
  if (SUCCEEDED(status)) status = terminated;
  // 6. The destructor releases the data unless it was detached.
  if (SUCCEEDED(status)) *result = buffer.Detach();
  // 7.
  return status;
}

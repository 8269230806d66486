// The replacement map and script expansion.

#include "registrar/replacement_map.h"

#include <cstring>

#include "module/module_heap.h"
#include "module/text_conversion.h"
#include "registrar/script_chars.h"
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

WCHAR* CopyForQuotedToken(const WCHAR* text) {
  const WCHAR quote = static_cast<WCHAR>('\'');
  SIZE_T units = 1;  // the terminator
  for (const WCHAR* unit = text; *unit != 0; ++unit) {
    units += *unit == quote ? 2 : 1;
  }
  WCHAR* copy = static_cast<WCHAR*>(CoTaskMemAlloc(units * sizeof(WCHAR)));
  if (copy == nullptr) return nullptr;
  WCHAR* out = copy;
  for (const WCHAR* unit = text; *unit != 0; ++unit) {
    *out++ = *unit;
    if (*unit == quote) *out++ = quote;
  }
  *out = 0;
  return copy;
}

ReplacementMap::ReplacementMap() : count_(0), capacity_(kInitialCapacity) {
  entries_ = static_cast<ReplacementPair**>(
      ModuleAlloc(kInitialCapacity * sizeof(ReplacementPair*)));
}

ReplacementMap::~ReplacementMap() {
  if (entries_ != nullptr) ModuleFree(entries_);
}

HRESULT ReplacementMap::Add(const WCHAR* name, const WCHAR* value) {
  auto* pair =
      static_cast<ReplacementPair*>(ModuleAlloc(sizeof(ReplacementPair)));
  if (pair == nullptr) return E_OUTOFMEMORY;
  // Both strings are copied whole, or the pair is given up.
  pair->name = CopyToTaskMemory(name);
  pair->value = CopyToTaskMemory(value);
  if (pair->name == nullptr || pair->value == nullptr) {
    ReleasePair(pair);
    return E_OUTOFMEMORY;
  }
  // A full array doubles; a map without one, or one that cannot grow, keeps
  // what it has.
  if (entries_ == nullptr || (count_ == capacity_ && !Grow())) {
    ReleasePair(pair);
    return E_OUTOFMEMORY;
  }
  entries_[count_++] = pair;
  return S_OK;
}

bool ReplacementMap::Grow() {
  LONG grown = DoubledCount(capacity_);
  if (grown < 0 ||
      static_cast<SIZE_T>(grown) > ~SIZE_T{0} / sizeof(ReplacementPair*)) {
    return false;
  }
  void* block = ModuleRealloc(
      entries_, static_cast<SIZE_T>(grown) * sizeof(ReplacementPair*));
  if (block == nullptr) return false;
  entries_ = static_cast<ReplacementPair**>(block);
  capacity_ = grown;
  return true;
}

void ReplacementMap::ReleasePair(ReplacementPair* pair) {
  CoTaskMemFree(pair->value);
  CoTaskMemFree(pair->name);
  ModuleFree(pair);
}

HRESULT ReplacementMap::Lookup(const char* name, const WCHAR** value) const {
  *value = nullptr;
  for (LONG i = 0; i < count_; ++i) {
    // A stored name that cannot be converted cannot be compared: the lookup
    // fails rather than skip it and find a later pair of the same name.
    char* ansiName = CopyToAnsi(entries_[i]->name);
    if (ansiName == nullptr) return E_OUTOFMEMORY;
    bool matches = lstrcmpiA(ansiName, name) == 0;
    CoTaskMemFree(ansiName);
    if (matches) {
      *value = entries_[i]->value;
      return S_OK;
    }
  }
  return S_OK;
}

HRESULT ReplacementMap::Clear() {
  for (LONG i = 0; i < count_; ++i) ReleasePair(entries_[i]);
  count_ = 0;
  return S_OK;
}

ExpansionBuffer::ExpansionBuffer(LONG initialCapacity)
    : length_(0), capacity_(initialCapacity) {
  data_ = static_cast<char*>(CoTaskMemAlloc(static_cast<SIZE_T>(capacity_)));
}

ExpansionBuffer::~ExpansionBuffer() { CoTaskMemFree(data_); }

HRESULT ExpansionBuffer::Append(char byte) {
  if (length_ == capacity_) {
    // An empty text starts at capacity 0 and must still take its terminator.
    LONG grown = capacity_ == 0 ? 1 : DoubledCount(capacity_);
    if (grown < 0) return E_OUTOFMEMORY;
    void* data = CoTaskMemRealloc(data_, static_cast<SIZE_T>(grown));
    if (data == nullptr) return E_OUTOFMEMORY;
    data_ = static_cast<char*>(data);
    capacity_ = grown;
  }
  data_[length_++] = byte;
  return S_OK;
}

char* ExpansionBuffer::Detach() {
  char* data = data_;
  data_ = nullptr;
  return data;
}

namespace {

// Appends the bytes of `text` up to its terminator.
[[nodiscard]] HRESULT AppendText(ExpansionBuffer& buffer, const char* text) {
  for (; *text != '\0'; ++text) {
    HRESULT result = buffer.Append(*text);
    if (FAILED(result)) return result;
  }
  return S_OK;
}

// Appends the marker's value in the ANSI code page.
[[nodiscard]] HRESULT AppendValue(ExpansionBuffer& buffer, const WCHAR* value) {
  char* ansiValue = CopyToAnsi(value);
  if (ansiValue == nullptr) return E_OUTOFMEMORY;
  HRESULT result = AppendText(buffer, ansiValue);
  CoTaskMemFree(ansiValue);
  return result;
}

// Tells the observer, if any, of a marker name too long to look up, which
// begins at the cursor and has `length` bytes; E_FAIL, as the marker's
// failure has always been. Only an observer needs the name as a string.
[[nodiscard]] HRESULT FailLongMarker(ScriptParser& parser, ptrdiff_t length) {
  char* name = nullptr;
  if (parser.observer != nullptr) {
    name = static_cast<char*>(CoTaskMemAlloc(static_cast<SIZE_T>(length) + 1));
  }
  if (name != nullptr) {
    std::memcpy(name, parser.cursor, static_cast<size_t>(length));
    name[length] = '\0';
  }
  parser.ReportFailure(ScriptErrorId::MarkerNameTooLong, name);
  CoTaskMemFree(name);
  return E_FAIL;
}

// Copies one character, or replaces one marker, at the cursor.
[[nodiscard]] HRESULT ExpandOne(ScriptParser& parser, ExpansionBuffer& buffer) {
  // Any character but "%" is copied whole, every byte of it.
  if (*parser.cursor != '%') {
    const char* start = parser.cursor;
    parser.Advance();
    for (const char* p = start; p < parser.cursor; ++p) {
      HRESULT result = buffer.Append(*p);
      if (FAILED(result)) return result;
    }
    return S_OK;
  }
  // Two "%" in a row stand for one.
  parser.Advance();
  if (*parser.cursor == '%') {
    parser.Advance();
    return buffer.Append('%');
  }
  // A marker: its name runs up to the next "%".
  const char* closing = FindChar(parser.cursor, '%');
  if (closing == nullptr) return parser.Fail(ScriptErrorId::ScriptEndedEarly);
  ptrdiff_t length = closing - parser.cursor;
  if (length > kMarkerNameLimit) return FailLongMarker(parser, length);
  char name[kMarkerNameLimit + 1];
  std::memcpy(name, parser.cursor, static_cast<size_t>(length));
  name[length] = '\0';
  // The name's value from the map, in the ANSI code page, replaces the
  // marker; the cursor goes past the closing "%".
  const WCHAR* value = nullptr;
  HRESULT result = parser.replacementMap.Lookup(name, &value);
  if (FAILED(result)) return result;
  if (value == nullptr) return parser.Fail(ScriptErrorId::NameNotInMap, name);
  result = AppendValue(buffer, value);
  if (FAILED(result)) return result;
  while (parser.cursor != closing) parser.Advance();
  parser.Advance();
  return S_OK;
}

}  // namespace

HRESULT ExpandScript(ScriptParser& parser, const char* text, char** result) {
  *result = nullptr;
  // The output starts at twice the text's length; a size that a signed
  // 32-bit count cannot hold is refused.
  LONG capacity = DoubledCount(lstrlenA(text));
  if (capacity < 0) return E_OUTOFMEMORY;
  ExpansionBuffer buffer(capacity);
  if (buffer.Data() == nullptr) return E_OUTOFMEMORY;
  // Copy the text character by character up to its end or the first failure.
  parser.cursor = text;
  HRESULT status = S_OK;
  while (*parser.cursor != '\0' && SUCCEEDED(status)) {
    status = ExpandOne(parser, buffer);
  }
  // The terminator is written on every path; the destructor releases the
  // data unless it went to the caller.
  HRESULT terminated = buffer.Append('\0');
  if (SUCCEEDED(status)) status = terminated;
  if (SUCCEEDED(status)) *result = buffer.Detach();
  return status;
}

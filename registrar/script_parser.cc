// Tokens of registry scripts.

#include "registrar/script_parser.h"

#include "registrar/script_observer.h"

namespace {

// The reader's bound for quoted tokens: a character may be copied only while
// fewer than this many bytes have been written.
constexpr int kQuotedTokenBound = kTokenBufferSize - 2;

}  // namespace

const char* ScriptErrorName(ScriptErrorId id) {
  switch (id) {
    case ScriptErrorId::NameNotInMap: return "NameNotInMap";
    case ScriptErrorId::ScriptEndedEarly: return "ScriptEndedEarly";
    case ScriptErrorId::ValueWithoutEquals: return "ValueWithoutEquals";
    case ScriptErrorId::KeyNotOpened: return "KeyNotOpened";
    case ScriptErrorId::KeyNotClosed: return "KeyNotClosed";
    case ScriptErrorId::RootNotInTable: return "RootNotInTable";
    case ScriptErrorId::RootWithoutBrace: return "RootWithoutBrace";
    case ScriptErrorId::TypeNotInTable: return "TypeNotInTable";
    case ScriptErrorId::BackslashInKeyName: return "BackslashInKeyName";
    case ScriptErrorId::QuotedTokenTooLong: return "QuotedTokenTooLong";
    case ScriptErrorId::TokenTooLong: return "TokenTooLong";
    case ScriptErrorId::MisplacedToken: return "MisplacedToken";
    case ScriptErrorId::NumberNotConverted: return "NumberNotConverted";
  }
  return "Unknown";
}

HRESULT FailScript(ScriptErrorId id) {
  (void)id;
  return DISP_E_EXCEPTION;
}

bool IsBlankChar(char byte) {
  return byte == '\t' || byte == '\n' || byte == '\r' || byte == ' ';
}

const char* FindChar(const char* text, char byte) {
  for (const char* p = text; *p != '\0'; p = CharNextA(p)) {
    if (*p == byte) return p;
  }
  return nullptr;
}

void ScriptParser::Advance() { cursor = CharNextA(cursor); }

void ScriptParser::SkipBlanks() {
  while (IsBlankChar(*cursor)) Advance();
}

bool ScriptParser::AtClosingQuote() const {
  return *cursor == '\'' && *CharNextA(cursor) != '\'';
}

HRESULT ScriptParser::ReadToken(char* buffer, int size) {
  // 1.
  SkipBlanks();
  // 2.
  if (*cursor == '\0') return Fail(ScriptErrorId::ScriptEndedEarly);
  int written = 0;
  // 3.
  if (*cursor != '\'') {
    for (;;) {
      if (IsBlankChar(*cursor)) break;
      const char* start = cursor;
      Advance();
      int bytes = static_cast<int>(cursor - start);
      if (written + bytes + 1 > size) {
        buffer[written] = '\0';
        return Fail(ScriptErrorId::TokenTooLong, buffer);
      }
      for (int i = 0; i < bytes; ++i) buffer[written++] = start[i];
      if (*cursor == '\0') break;
    }
    buffer[written] = '\0';
    return S_OK;
  }
  // 4.
  Advance();
  while (*cursor != '\0' && !AtClosingQuote()) {
    // 4.1
    if (*cursor == '\'') Advance();
    // 4.2
    const char* start = cursor;
    Advance();
    int bytes = static_cast<int>(cursor - start);
    // 4.3
    if (written >= kQuotedTokenBound) {
      buffer[written] = '\0';
      return Fail(ScriptErrorId::QuotedTokenTooLong, buffer);
    }
    if (written + bytes + 1 > size) {
      buffer[written] = '\0';
      return Fail(ScriptErrorId::TokenTooLong, buffer);
    }
    // 4.4
    for (int i = 0; i < bytes; ++i) buffer[written++] = start[i];
  }
  // 5.
  buffer[written] = '\0';
  if (*cursor == '\0') return Fail(ScriptErrorId::ScriptEndedEarly, buffer);
  Advance();
  return S_OK;
}

HRESULT ScriptParser::SkipValueClause(char* token) {
  if (token[0] != '=') return S_OK;
  HRESULT result = ReadToken(token);
  if (FAILED(result)) return result;
  SkipBlanks();
  char value[kTokenBufferSize];
  result = ReadToken(value);
  if (FAILED(result)) return result;
  return ReadToken(token);
}

HRESULT ScriptParser::Fail(ScriptErrorId id, const char* token) {
  if (observer != nullptr) observer->OnFailure(id, cursor, token);
  return FailScript(id);
}

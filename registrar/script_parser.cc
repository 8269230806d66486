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
    case ScriptErrorId::NameNotInMap:
      return "NameNotInMap";
    case ScriptErrorId::ScriptEndedEarly:
      return "ScriptEndedEarly";
    case ScriptErrorId::ValueWithoutEquals:
      return "ValueWithoutEquals";
    case ScriptErrorId::KeyNotOpened:
      return "KeyNotOpened";
    case ScriptErrorId::KeyNotClosed:
      return "KeyNotClosed";
    case ScriptErrorId::RootNotInTable:
      return "RootNotInTable";
    case ScriptErrorId::RootWithoutBrace:
      return "RootWithoutBrace";
    case ScriptErrorId::TypeNotInTable:
      return "TypeNotInTable";
    case ScriptErrorId::BackslashInKeyName:
      return "BackslashInKeyName";
    case ScriptErrorId::QuotedTokenTooLong:
      return "QuotedTokenTooLong";
    case ScriptErrorId::TokenTooLong:
      return "TokenTooLong";
    case ScriptErrorId::MisplacedToken:
      return "MisplacedToken";
    case ScriptErrorId::NumberNotConverted:
      return "NumberNotConverted";
    case ScriptErrorId::EmptyKeyName:
      return "EmptyKeyName";
    case ScriptErrorId::NestingTooDeep:
      return "NestingTooDeep";
    case ScriptErrorId::MarkerNameTooLong:
      return "MarkerNameTooLong";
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
  // A token is expected: blanks before it are skipped, and the end of the
  // text is a failure.
  SkipBlanks();
  if (*cursor == '\0') return Fail(ScriptErrorId::ScriptEndedEarly);
  tokenStart = cursor;
  int written = 0;
  // An unquoted token runs up to the next blank or the end of the text.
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
  // A quoted token runs up to its closing quote; a doubled quote inside it
  // stands for one.
  Advance();
  while (*cursor != '\0' && !AtClosingQuote()) {
    if (*cursor == '\'') Advance();
    const char* start = cursor;
    Advance();
    int bytes = static_cast<int>(cursor - start);
    if (written >= kQuotedTokenBound) {
      buffer[written] = '\0';
      return Fail(ScriptErrorId::QuotedTokenTooLong, buffer);
    }
    if (written + bytes + 1 > size) {
      buffer[written] = '\0';
      return Fail(ScriptErrorId::TokenTooLong, buffer);
    }
    for (int i = 0; i < bytes; ++i) buffer[written++] = start[i];
  }
  // The text ended before the closing quote.
  buffer[written] = '\0';
  if (*cursor == '\0') return Fail(ScriptErrorId::ScriptEndedEarly, buffer);
  Advance();
  return S_OK;
}

// The value token is read into `token` too: it is passed over unread, and the
// token after it replaces it there.
HRESULT ScriptParser::SkipValueClause(char* token) {
  if (token[0] != '=') return S_OK;
  HRESULT result = ReadToken(token);
  if (FAILED(result)) return result;
  SkipBlanks();
  result = ReadToken(token);
  if (FAILED(result)) return result;
  return ReadToken(token);
}

void ScriptParser::ReportFailure(ScriptErrorId id, const char* token) {
  if (observer != nullptr) observer->OnFailure(id, cursor, token);
}

HRESULT ScriptParser::Fail(ScriptErrorId id, const char* token) {
  ReportFailure(id, token);
  return FailScript(id);
}

HRESULT ScriptParser::FailOnRegistryError(ScriptErrorId id, const char* token,
                                          LONG error) {
  if (observer != nullptr) observer->OnRegistryError(error);
  return Fail(id, token);
}

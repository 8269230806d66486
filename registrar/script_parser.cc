// Tokens of registry scripts.

#include "registrar/script_parser.h"

#include "registrar/script_chars.h"
#include "registrar/script_observer.h"

namespace {

// The reader's bound for quoted tokens: a character may be copied only while
// fewer than this many bytes have been written.
constexpr int kQuotedTokenBound = kTokenBufferSize - 2;

}  // namespace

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

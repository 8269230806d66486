// The lexical level of registry scripts: the parser state that the stages of
// the script engine share, stepping through ANSI text by whole characters,
// reading tokens and skipping assignment clauses. Its failures follow the
// engine's convention (script_error.h).
//
// Thread safety: none; a parser, its text and its buffers belong to one call.

#ifndef ZEPRTL_REGISTRAR_SCRIPT_PARSER_H_
#define ZEPRTL_REGISTRAR_SCRIPT_PARSER_H_

#include "platform/platform.h"
#include "registrar/script_error.h"

class ReplacementMap;
class ScriptObserver;

// The size of the walk's token buffers, and of its root-key-name and
// value-name buffers, in bytes, terminator included.
constexpr int kTokenBufferSize = 4096;
constexpr int kNameBufferSize = 260;

class ScriptParser {
 public:
  // `map` must outlive the parser. The cursor starts null.
  explicit ScriptParser(ReplacementMap& map) : replacementMap(map) {}
  ScriptParser(const ScriptParser&) = delete;
  ScriptParser& operator=(const ScriptParser&) = delete;

  // Moves the cursor to the next character; stays on the terminator.
  void Advance();
  // Moves the cursor past blank characters.
  void SkipBlanks();
  // True when the cursor is on a single quote not followed by another.
  bool AtClosingQuote() const;
  // Reads the next token into `buffer` of `size` bytes (kTokenBufferSize
  // unless given) with its terminator. S_OK or DISP_E_EXCEPTION.
  [[nodiscard]] HRESULT ReadToken(char* buffer, int size = kTokenBufferSize);
  // With "=" in `token`, reads the type, value and following tokens; the
  // following token is left in `token`. Otherwise does nothing. S_OK or
  // DISP_E_EXCEPTION.
  [[nodiscard]] HRESULT SkipValueClause(char* token);

  // Tells the observer, if any, that the run stops with `id` at the cursor,
  // reading `token` (may be null). Changes nothing else.
  void ReportFailure(ScriptErrorId id, const char* token = nullptr);
  // FailScript(id), after ReportFailure.
  [[nodiscard]] HRESULT Fail(ScriptErrorId id, const char* token = nullptr);
  // Fail(id, token), first telling the observer, if any, the registry's
  // `error` that caused the failure.
  [[nodiscard]] HRESULT FailOnRegistryError(ScriptErrorId id, const char* token,
                                            LONG error);

  const char* cursor = nullptr;  // not owned
  // Where the token read last begins (its first character, after the blanks
  // before it); reading from here again gives the same token.
  const char* tokenStart = nullptr;
  ReplacementMap& replacementMap;
  // Told what the run does; null for the server's own runs, which stay silent.
  ScriptObserver* observer = nullptr;
};

#endif  // ZEPRTL_REGISTRAR_SCRIPT_PARSER_H_

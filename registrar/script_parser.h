// The lexical level of registry scripts: the parser state that the stages of
// the script engine share, stepping through ANSI text by whole characters,
// reading tokens, skipping assignment clauses, and the failure convention of
// the engine (every failure is DISP_E_EXCEPTION alone).
//
// Thread safety: none; a parser, its text and its buffers belong to one call.

#ifndef ZEPRTL_REGISTRAR_SCRIPT_PARSER_H_
#define ZEPRTL_REGISTRAR_SCRIPT_PARSER_H_

#include "platform/platform.h"

class ReplacementMap;
class ScriptObserver;

// The size of the walk's token buffers, and of its root-key-name and
// value-name buffers, in bytes, terminator included.
constexpr int kTokenBufferSize = 4096;
constexpr int kNameBufferSize = 260;

// The condition that each failure site of the script engine names.
enum class ScriptErrorId {
  NameNotInMap,        // a marker whose name the map does not hold
  ScriptEndedEarly,    // text ended where a token must begin or in a quote,
                       // or a marker lacks its closing "%"
  ValueWithoutEquals,  // a value name not followed by "="
  KeyNotOpened,        // a key neither opened nor created (registering)
  KeyNotClosed,        // a key not released before its removal
  RootNotInTable,      // a root key name not in RootKeyTable
  RootWithoutBrace,    // a root key name not followed by "{"
  TypeNotInTable,      // a type token not in ValueTypeTable
  BackslashInKeyName,  // a key name with a backslash
  QuotedTokenTooLong,  // a quoted token at the 4094-byte bound
  TokenTooLong,        // a token longer than the buffer it is read into
  MisplacedToken,      // "{" or "=" alone, or a token beginning with "}",
                       // where a key name belongs; a token beginning with
                       // "{" after a "Delete" line (registering)
  NumberNotConverted,  // a "D" value that is no 32-bit integer
  EmptyKeyName,        // a key name that is empty or blanks alone
  NestingTooDeep,      // a block nested deeper than the registry allows
  MarkerNameTooLong,   // a marker name of 32 bytes or more (E_FAIL)
};

// The name of `id`, for diagnostics.
const char* ScriptErrorName(ScriptErrorId id);

// Returns DISP_E_EXCEPTION. The condition is not stored or returned: callers
// of the engine see DISP_E_EXCEPTION alone.
[[nodiscard]] HRESULT FailScript(ScriptErrorId id);

// True for tab, line feed, carriage return and space, and no other byte.
bool IsBlankChar(char byte);

// The first character of `text` whose first byte is `byte`, stepping by whole
// characters (the trail byte of a double-byte character is never compared);
// null at the terminator.
const char* FindChar(const char* text, char byte);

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

// The conditions at which a registry script run stops, their names for
// diagnostics, and the failure convention of the script engine: every failure
// is DISP_E_EXCEPTION alone. The engine names a condition where it fails; an
// observer (script_observer.h) is told it; nothing else sees it.

#ifndef ZEPRTL_REGISTRAR_SCRIPT_ERROR_H_
#define ZEPRTL_REGISTRAR_SCRIPT_ERROR_H_

#include "platform/platform.h"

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

#endif  // ZEPRTL_REGISTRAR_SCRIPT_ERROR_H_

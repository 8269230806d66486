// The names of script errors and the engine's one failure result.

#include "registrar/script_error.h"

// A value of the enumeration type that matches no enumerator, such as one made by a cast, leaves
// the switch and is named Unknown.
const char* ScriptErrorName(ScriptErrorId id) {
  switch (id) {
    // Each name is a string literal with static storage, so a caller may keep the pointer and
    // never frees it.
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

// The registration walk: applies a registry script to the registry root block
// by root block, registering (keys created, values written, keys marked for
// forced removal removed first) or unregistering (what the script describes
// removed, except what it protects), with the undo of a root block whose
// registration failed.
//
// Thread safety: none of its own; the registry is shared with other
// programs, and each probe sees it as it is at that moment.

#ifndef ZEPRTL_REGISTRAR_REGISTRATION_WALK_H_
#define ZEPRTL_REGISTRAR_REGISTRATION_WALK_H_

#include "platform/platform.h"
#include "registrar/script_parser.h"

struct RootKeyRow {
  const char* name;  // null ends the table
  HKEY rootKey;
};

struct ValueTypeRow {
  const char* letter;  // null ends the table
  VARTYPE type;
};

// The root key names a script may use, short names first; searched in order
// without regard to case.
extern const RootKeyRow RootKeyTable[];
// The value types a script may assign: "S" (REG_SZ) and "D" (REG_DWORD).
extern const ValueTypeRow ValueTypeTable[];
// Names that forced removal never removes: "CLSID" and "TYPELIB".
extern const char* const ProtectedKeyNames[];

// The root key of `name`, or null.
HKEY LookupRootKey(const char* name);
// True, with the variant type, when `letter` is a row of ValueTypeTable.
bool LookupValueType(const char* letter, VARTYPE* type);
// False for a name of ProtectedKeyNames, true for every other.
bool IsRemovableName(const char* name);

// The deepest nesting of blocks a script may have, its root block counted:
// the registry's own limit on the depth of a key.
constexpr int kMaxBlockNesting = 512;

// Expands `text` (NUL-terminated ANSI, as loaded) through the parser's map
// and applies it in the given direction, root block by root block. S_OK;
// DISP_E_EXCEPTION for every script failure; the failures of ExpandScript;
// E_OUTOFMEMORY when the walk's buffers cannot be had. The expanded text is
// released on every path.
//
// The walk keeps its buffers and its block levels on the module heap, not
// the stack, so a script's nesting costs no stack; a block nested deeper
// than kMaxBlockNesting fails with NestingTooDeep in both directions. A root
// block whose registration fails is undone by an unregister pass over it;
// when that pass reaches the brace too deep where the registration stopped,
// it ends there as if every open block ended, removing what the registration
// wrote above it.
[[nodiscard]] HRESULT WalkScript(ScriptParser& parser, const char* text,
                                 bool registering);

// With "=" in `token`: reads the type and value tokens, both into `token`
// (kTokenBufferSize bytes), and writes the value `valueName` (null: the
// default value) of `key`, then reads the next token into `token`. A write
// that fails is passed over.
[[nodiscard]] HRESULT AssignValue(ScriptParser& parser, HKEY key,
                                  const char* valueName, char* token);

#endif  // ZEPRTL_REGISTRAR_REGISTRATION_WALK_H_

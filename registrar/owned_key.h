// OwnedKey, the owning wrapper of one registry key handle, the removal of a
// key with its whole tree, and the two probes the walk asks before removing a
// key. Results are the registry's error codes (ERROR_SUCCESS or nonzero).
//
// Thread safety: none; an OwnedKey belongs to one call on one thread.

#ifndef ZEPRTL_REGISTRAR_OWNED_KEY_H_
#define ZEPRTL_REGISTRAR_OWNED_KEY_H_

#include "platform/platform.h"

// The size of a sub-key name buffer for enumeration, in bytes of the ANSI
// code page: the longest name, 255 characters of two bytes each in a
// double-byte code page, and its terminator.
constexpr DWORD kSubkeyNameSize = 2 * 255 + 1;

// The registry's deepest tree, in levels: OwnedKey::DeleteTree goes no
// deeper beneath the key it removes.
constexpr int kMaxTreeDepth = 512;

// True iff `name` is empty or blanks alone (tab, line feed, carriage return,
// space). The registry reads an empty sub-key name as the key itself, so no
// removal takes such a name.
bool IsEmptyKeyName(const char* name);

class OwnedKey {
 public:
  OwnedKey() = default;
  // Releases the key held, if any; its result cannot be reported here.
  ~OwnedKey() { (void)Release(); }
  OwnedKey(const OwnedKey&) = delete;
  OwnedKey& operator=(const OwnedKey&) = delete;

  // Closes the key held: the close's result, the wrapper empty whatever it
  // was. ERROR_SUCCESS, calling nothing, when none is held.
  [[nodiscard]] LONG Release();
  // Opens sub-key `name` of `parent` with `access`. On failure its error, the
  // key held before still held; on success the new key held and the result
  // of releasing the old one.
  [[nodiscard]] LONG OpenChild(HKEY parent, const char* name, REGSAM access);
  // As OpenChild, creating the key when missing, with all access.
  [[nodiscard]] LONG CreateChild(HKEY parent, const char* name);

  // Sets value `name` (null: the default value) of `key` to `text`, REG_SZ
  // with its terminator.
  [[nodiscard]] static LONG WriteString(HKEY key, const char* text,
                                        const char* name);
  // Sets value `name` (null: the default value) of `key` to `value`,
  // REG_DWORD, least significant byte first.
  [[nodiscard]] static LONG WriteDword(HKEY key, LONG value, const char* name);
  // Removes sub-key `name` of `parent`, which must have no sub-keys, with
  // its values. ERROR_INVALID_PARAMETER, removing nothing, for an empty name
  // (IsEmptyKeyName).
  [[nodiscard]] static LONG DeleteKey(HKEY parent, const char* name);
  // Removes sub-key `name` of `parent` with everything beneath it, depth
  // first. Stops at the first key it cannot remove, with that key's error;
  // where the registry can undo a group of calls (ZeprtlRegBeginUnit), the
  // keys removed before come back, so a tree goes whole or not at all.
  // ERROR_INVALID_PARAMETER, removing nothing, for an empty name, also one
  // met beneath the key; ERROR_REGISTRY_CORRUPT at a key more than
  // kMaxTreeDepth levels beneath it, which the registry never makes.
  [[nodiscard]] static LONG DeleteTree(HKEY parent, const char* name);

  HKEY Get() const { return handle_; }

 private:
  // Holds `key`, releasing the key held before: the result of that release.
  LONG Hold(HKEY key);
  // DeleteTree's removal itself, key by key.
  static LONG DeleteTreeKeys(HKEY parent, const char* name);

  HKEY handle_ = nullptr;
};

// True when `key` has at least one sub-key; false also when it cannot tell.
bool ProbeSubkeys(HKEY key);

// True when `key` has a value other than a non-empty default value: a named
// value, an empty default, or two values or more. False when its values
// cannot be counted; true when there is one value and the default cannot be
// read.
bool ProbeValuesOtherThanNonEmptyDefault(HKEY key);

#endif  // ZEPRTL_REGISTRAR_OWNED_KEY_H_

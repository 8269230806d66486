// The values that replace the markers of a registry script (a name between two
// "%" characters), and ExpandScript, which makes the expanded text.
//
// Pair records and the map's array live on the module heap; names, values
// and the expanded text are COM task memory. Thread safety: none; a map and
// an expansion belong to one call.

#ifndef ZEPRTL_REGISTRAR_REPLACEMENT_MAP_H_
#define ZEPRTL_REGISTRAR_REPLACEMENT_MAP_H_

#include "platform/platform.h"

class ScriptParser;

struct ReplacementPair {
  WCHAR* name;   // owned, task memory
  WCHAR* value;  // owned, task memory
};

// Pairs in the order they were added; a name added twice is found as added
// first. The map owns its pairs, their strings and its array.
class ReplacementMap {
 public:
  static constexpr LONG kInitialCapacity = 10;

  ReplacementMap();
  // Releases the array; REQUIRES: the map was cleared.
  ~ReplacementMap();
  ReplacementMap(const ReplacementMap&) = delete;
  ReplacementMap& operator=(const ReplacementMap&) = delete;

  // Adds copies of `name` and `value`. S_OK, or E_OUTOFMEMORY with the map
  // unchanged.
  [[nodiscard]] HRESULT Add(const WCHAR* name, const WCHAR* value);
  // Finds the first pair whose name equals `name` (ANSI, compared without
  // regard to case). S_OK with *value the pair's value, valid until Clear,
  // or null when no pair has the name; E_OUTOFMEMORY, *value null, when a
  // stored name cannot be converted for the comparison.
  [[nodiscard]] HRESULT Lookup(const char* name, const WCHAR** value) const;
  // Releases every pair; the array stays for new pairs. S_OK.
  HRESULT Clear();

  LONG Count() const { return count_; }
  LONG Capacity() const { return capacity_; }

 private:
  // Doubles the array; false, with the array as it was, when it cannot.
  bool Grow();
  // Releases a pair's strings and record.
  static void ReleasePair(ReplacementPair* pair);

  ReplacementPair** entries_;
  LONG count_;
  LONG capacity_;
};

// A task-memory copy of `text` with each single quote doubled, so that a
// value put inside a quoted script token ('%MODULE%') reads back as exactly
// `text` and cannot end the token early; null when memory runs out. The
// caller frees it with CoTaskMemFree.
[[nodiscard]] WCHAR* CopyForQuotedToken(const WCHAR* text);

// The growable output of an expansion, in task memory.
class ExpansionBuffer {
 public:
  // `capacity` bytes; Data() is null when they cannot be had.
  explicit ExpansionBuffer(LONG capacity);
  ~ExpansionBuffer();
  ExpansionBuffer(const ExpansionBuffer&) = delete;
  ExpansionBuffer& operator=(const ExpansionBuffer&) = delete;

  // Appends one byte, doubling the capacity when full (from 0, to 1).
  // E_OUTOFMEMORY when it cannot grow; the bytes so far stay.
  [[nodiscard]] HRESULT Append(char byte);
  // Hands the data to the caller; the buffer then owns nothing.
  char* Detach();
  const char* Data() const { return data_; }

 private:
  LONG length_;
  LONG capacity_;
  char* data_;
};

// Copies `text` with every marker replaced by its value from the parser's
// map and "%%" by "%". On S_OK *result is the expanded text, which the caller
// releases with CoTaskMemFree; on failure it is null: E_OUTOFMEMORY (also
// for a text whose doubled length does not fit a signed 32-bit count),
// E_FAIL (a marker name of 32 bytes or more, told to the observer as
// MarkerNameTooLong), DISP_E_EXCEPTION (no closing "%", or a name not in the
// map). Moves the parser's cursor.
[[nodiscard]] HRESULT ExpandScript(ScriptParser& parser, const char* text,
                                   char** result);

#endif  // ZEPRTL_REGISTRAR_REPLACEMENT_MAP_H_

// Registry-editor files (.reg): reading both headers ("Windows Registry
// Editor Version 5.00" and "REGEDIT4") in UTF-16LE, UTF-8 or ANSI text, and
// writing the version-5 form in UTF-8 (LF) or UTF-16LE with a byte-order
// mark (CRLF). Also the names of the root keys, shared with `zeprtl reg`.
// Thread safety: pure functions and a writer object owned by one thread.

#ifndef ZEPRTL_TOOLS_REG_FILE_H_
#define ZEPRTL_TOOLS_REG_FILE_H_

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

// The most a line of a .reg file may hold, in the file's bytes, and the most
// data one value may hold, as stored. A reader holds one line, or for hex
// data one value, at a time, so these bound its memory.
constexpr size_t kRegFileLineLimit = size_t{64} << 20;
constexpr size_t kRegFileValueLimit = size_t{16} << 20;

// A root key as a path names it.
struct RegRoot {
  HKEY handle;
  const char16_t* fullName;  // HKEY_LOCAL_MACHINE, ...
};

// Why `name`, a key path or a value name, cannot go to the registry as the
// same units, or null: U+0000 would end it early (the registry functions take
// names up to their first NUL), and an unpaired UTF-16 surrogate is no text
// the registry stores.
const char* UnstorableName(const std::u16string& name);

// Splits "ROOT\path\to\key" (root short or full, any case) into the root and
// the path below it (empty for the root itself). False when the root is not
// one the registry defines (HKCR, HKCU, HKLM, HKU, HKCC, HKPD, HKDD or their
// full names), a name in the path is empty, or the path is unstorable (see
// UnstorableName). What the registry allows in a name (its length) is left
// for the registry to answer.
bool ParseKeyPath(const std::u16string& text, RegRoot* root,
                  std::u16string* path);

// The names a key path may start with: every root's short name, then every
// full name, in the order of the list above.
std::vector<std::string> RootNames();

// One value line: set (type and data as the registry stores them, strings
// in UTF-16LE) or, with `remove`, delete the named value.
struct RegFileValue {
  int line = 0;
  std::u16string name;  // empty: the default value
  bool remove = false;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// One [KEY] section with its values, or a [-KEY] removal.
struct RegFileSection {
  int line = 0;
  RegRoot root = {nullptr, nullptr};
  std::u16string path;  // below the root
  bool remove = false;
  std::vector<RegFileValue> values;
};

// Receives a file's entries in order, each as soon as it is read.
class RegFileSink {
 public:
  // A [KEY] or [-KEY] line (`values` stays empty). False stops the reading.
  virtual bool OnSection(const RegFileSection& section) = 0;
  // A value line of the last section, unless that was a [-KEY]. False stops
  // the reading.
  virtual bool OnValue(const RegFileValue& value) = 0;

 protected:
  ~RegFileSink() = default;
};

enum class RegFileRead { kDone, kMalformed, kStopped };

// Reads a file line by line from `file` (seekable: without a byte-order mark
// it is read twice, first to find whether it is UTF-8), handing each entry to
// `sink` as it goes, so memory grows with the longest line or value, never
// with the file; hex data is decoded as it is read, so a value takes about
// its own size however it is written. A line past kRegFileLineLimit bytes, or
// a value past kRegFileValueLimit, is malformed. kMalformed with `error` set to
// "line N: what is wrong" at the first malformed line, the entries before it
// already handed over; kStopped when the sink stopped it.
RegFileRead ReadRegFile(std::FILE* file, RegFileSink* sink, std::string* error);

// Reads a whole file held in memory. On failure returns false with `error`
// set to "line N: what is wrong" for the first malformed line.
bool ParseRegFile(const std::string& bytes,
                  std::vector<RegFileSection>* sections, std::string* error);

// Builds a version-5 file, section by section.
class RegFileWriter {
 public:
  // `windows`: UTF-16LE with a byte-order mark and CRLF; else UTF-8, LF.
  explicit RegFileWriter(bool windows);
  RegFileWriter(const RegFileWriter&) = delete;
  RegFileWriter& operator=(const RegFileWriter&) = delete;

  // Starts the section of a key; `fullPath` begins with the root's full name.
  // Null when written; else, with nothing written, why the path cannot be
  // written so that it reads back as the same key: a name holding a line
  // break or "]" (which would end the line or the path early), or, in UTF-8,
  // a lone UTF-16 surrogate.
  [[nodiscard]] const char* BeginKey(const std::u16string& fullPath);
  // A value of the current key, data as stored. Null when written; else,
  // with nothing written, why the name cannot be written (a line break, or
  // in UTF-8 a lone surrogate). Data of any kind can be written.
  [[nodiscard]] const char* AddValue(const std::u16string& name, DWORD type,
                                     const std::vector<BYTE>& data);
  // The bytes of what was added since the last call (the first time, from
  // the file's start), so that a long file is written as it is made.
  std::string TakeBytes();
  // The file's bytes not taken yet, with the file's end.
  std::string Finish();

 private:
  void AddHex(const std::u16string& prefix, const std::vector<BYTE>& data);

  const bool windows_;
  std::u16string text_;   // not taken yet; lines end in LF until taken
  bool started_ = false;  // the file's first bytes are taken
};

#endif  // ZEPRTL_TOOLS_REG_FILE_H_

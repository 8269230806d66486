// How `zeprtl harvest` reports: a failure on one line, and what registration
// wrote as a .reg file, as JSON or as a WiX fragment on standard output (the
// manifest's writer is tools/harvest/manifest_writer.h). A key or value that a
// format cannot carry is refused with its name, and nothing is written. Thread
// safety: the tool's one thread.

#ifndef ZEPRTL_TOOLS_HARVEST_HARVEST_OUTPUT_H_
#define ZEPRTL_TOOLS_HARVEST_HARVEST_OUTPUT_H_

#include <string>
#include <vector>

#include "tools/harvest/harvested_keys.h"

// Prints "zeprtl harvest: MESSAGE", or the registry's problem when the
// registry could not be used; returns the exit status 1.
int HarvestFailure(const std::string& message);

// Reports that `where` cannot be written in `format` because it `problem`;
// returns the exit status 1.
int Refuse(const std::u16string& where, const std::string& problem,
           const char* format);

// Writes `bytes` to standard output: 0, or 1 after the message. A reader
// that went away early took what it wanted: that end is a quiet success.
int WriteOut(const std::string& bytes);

// `keys` as a .reg file; `windows`: UTF-16LE with a byte-order mark, CRLF.
int WriteReg(const std::vector<HarvestedKey>& keys, bool windows);

// `keys` as a JSON list of keys, each with its values.
int WriteJson(const std::vector<HarvestedKey>& keys);

// `keys` as a WiX fragment; `modulePath` is kept as written where it occurs
// (installer text such as [#ZEPRTL.DLL]); `win64` marks the component.
int WriteWix(const std::vector<HarvestedKey>& keys,
             const std::u16string& modulePath, bool win64);

#endif  // ZEPRTL_TOOLS_HARVEST_HARVEST_OUTPUT_H_

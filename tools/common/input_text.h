// Outside input for the tool's messages and commands: whole files read
// without exceptions, and text made safe to print on one line.

#ifndef ZEPRTL_TOOLS_COMMON_INPUT_TEXT_H_
#define ZEPRTL_TOOLS_COMMON_INPUT_TEXT_H_

#include <string>

// Reads the whole file `path` into *bytes, at most `limit` bytes. A pipe is
// read as its writers write it (one with none is empty); endless input such
// as /dev/zero stops at the limit. False, with *reason saying why, for a file
// that cannot be opened or read, a folder, or more than `limit` bytes.
bool ReadWholeFile(const std::string& path, size_t limit, std::string* bytes,
                   std::string* reason);

// `text` with each control character (below 0x20, and 0x7F) written as
// \xNN, so that a message quoting outside input stays one line and cannot
// steer the terminal. Other bytes, those of the ANSI code page too, pass.
std::string Printable(const std::string& text);

#endif  // ZEPRTL_TOOLS_COMMON_INPUT_TEXT_H_

// File paths the tool records or loads: an argument made absolute as given,
// the server library used when none is named, and paths as text.
// Thread safety: AbsolutePath reads the current folder; call both from the
// main thread.

#ifndef ZEPRTL_TOOLS_PATHS_H_
#define ZEPRTL_TOOLS_PATHS_H_

#include <string>

// `path` made absolute against the current folder and otherwise kept as
// given: no symbolic link is resolved (libzeprtl.so stays libzeprtl.so, not
// the versioned file it points at), no "." or ".." is removed.
std::string AbsolutePath(const std::string& path);

// The server library a command loads when none is named: libzeprtl.so beside
// the tool (a build tree), else in the library folder of the prefix the tool
// is installed in, found from the tool's own file at run time.
std::string DefaultServerPath();

// A file path is the file system's bytes, passed on unchanged wherever the
// platform takes bytes. Where it takes UTF-16 (type libraries, script
// resources) or records the path as text (a server's registration, a type
// library's), it turns the text into bytes through the ANSI code page, as a
// Windows program's ANSI paths are, so the tool reads the path into text in
// that page (AnsiToUtf16). Returns "" when the page turns that text back
// into the same bytes, else why the file cannot be named through it (in a
// double-byte page, some byte sequences are no characters).
std::string UnnameablePath(const std::string& path);

// A path as text for a document that leaves this machine (harvest's output):
// UTF-8, as the command line is written, when `path` is valid UTF-8; else
// read in the ANSI code page.
std::u16string PathAsText(const std::string& path);

#endif  // ZEPRTL_TOOLS_PATHS_H_

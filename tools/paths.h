// File paths the tool records or loads: an argument made absolute as given,
// and the server library used when none is named.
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

#endif  // ZEPRTL_TOOLS_PATHS_H_

// Where the registry database lives and how its file comes to exist:
// $ZEPRTL_REGISTRY when set, else ${XDG_DATA_HOME:-$HOME/.local/share}/zeprtl/
// registry.db; missing folders are made (mode 0700), the file with mode 0600.
// Thread safety: both functions may run on any thread; they read the
// environment, so callers must not change it concurrently.

#ifndef ZEPRTL_PLATFORM_REGISTRY_LOCATION_H_
#define ZEPRTL_PLATFORM_REGISTRY_LOCATION_H_

#include <string>

namespace zeprtl {
namespace registry {

// The database path from the environment; empty (with `problem` set) when no
// home folder can be found.
std::string DatabasePath(std::string* problem);

// Makes sure `path` names a regular file that this process can read and
// write, creating it and its folders when missing. False with `problem` set
// (a one-line description naming the path) when that is impossible.
bool PrepareDatabaseFile(const std::string& path, std::string* problem);

}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_LOCATION_H_

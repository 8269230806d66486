// Where the registry database lives and how its file comes to exist:
// $ZEPRTL_REGISTRY when set, else ${XDG_DATA_HOME:-$HOME/.local/share}/zeprtl/
// registry.db; missing folders are made (mode 0700), the file with mode 0600.
// The file is never reached through a symbolic link and must be a regular
// file; SQLite, which opens by path, is held to the very file checked.
// Thread safety: both functions may run on any thread; DatabasePath reads
// the environment, so callers must not change it concurrently.

#ifndef ZEPRTL_PLATFORM_REGISTRY_LOCATION_H_
#define ZEPRTL_PLATFORM_REGISTRY_LOCATION_H_

#include <string>

struct sqlite3;

namespace zeprtl {
namespace registry {

// The database path from the environment; empty (with `problem` set) when no
// home folder can be found.
std::string DatabasePath(std::string* problem);

// Opens the database at `path` with SQLite into `*db`, making the file and
// its folders when missing. A new file is created exclusively (never through
// a link) with mode 0600. A symbolic link, anything but a regular file, or a
// file other than the one checked turning up when SQLite opens the path, is
// refused. Returns SQLITE_OK; a failure of SQLite with `problem` left empty;
// or SQLITE_CANTOPEN with `problem` set (a one-line description naming the
// path). `*db` is set as sqlite3_open_v2 sets it; the caller closes it.
int OpenDatabaseFile(const std::string& path, sqlite3** db, std::string* problem);

}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_LOCATION_H_

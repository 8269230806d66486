// How a registry database file comes to exist and is opened: missing folders
// and the file are made with the modes the file's rules give, and only by an
// open that may create them. The file itself is never a symbolic link (the
// folders above it may be), must be a regular file, and must be one that no
// other user could have written; SQLite, which opens by path, is held to the
// very file checked. Which files there are, and their rules, is hives.h's
// business.
// Thread safety: both functions may run on any thread; DataFolder reads the
// environment, so callers must not change it concurrently.

#ifndef ZEPRTL_PLATFORM_REGISTRY_LOCATION_H_
#define ZEPRTL_PLATFORM_REGISTRY_LOCATION_H_

#include <sys/types.h>

#include <string>

struct sqlite3;

namespace zeprtl {
namespace registry {

// The user's data folder for the registry: ${XDG_DATA_HOME:-$HOME/.local/
// share}/zeprtl; empty (with `problem` set) when no home folder can be found.
std::string DataFolder(std::string* problem);

// How one database file is made and opened.
struct FileRules {
  mode_t folderMode;  // of each folder made above the file
  mode_t fileMode;    // of a new file, exactly, whatever the umask
  // A file this process may not write is opened read-only, and a missing
  // file that cannot be made is an empty database in memory, which is then
  // never written.
  bool readOnlyFallback;
  // The write-ahead log and its index stay beside the file after the last
  // connection closes: a user who may not create them there can then read.
  bool keepLog;
  // Read by every user: the file may belong to root as well as to this
  // process's user, and group and others may read it but never write it.
  // Otherwise it must belong to the user and give group and others nothing.
  bool shared;
};

// How a database was opened. kAbsent: the file is not there (or may not be
// made), and `*db` is an empty database in memory.
enum class FileAccess { kWritable, kReadOnly, kAbsent };

// Opens the database at `path` with SQLite into `*db`. With `create`, a
// missing file and its folders are made; a new file is created exclusively
// (never through a link), and removed again when SQLite then fails to open
// it. Without `create` nothing is made, and a missing file is kAbsent. A
// symbolic link, anything but a regular file, a file the rules do not let
// this user trust (or SQLite's log, index or journal beside it, where one
// is there), or a file other than the one checked turning up when
// SQLite opens the path, is refused. Returns SQLITE_OK with `*access` set; a
// failure of SQLite with `problem` left empty; or SQLITE_CANTOPEN with
// `problem` set (a one-line description naming the path). `*db` is set as
// sqlite3_open_v2 sets it; the caller closes it.
int OpenDatabaseFile(const std::string& path, const FileRules& rules,
                     bool create, sqlite3** db, FileAccess* access,
                     std::string* problem);

}  // namespace registry
}  // namespace zeprtl

#endif  // ZEPRTL_PLATFORM_REGISTRY_LOCATION_H_

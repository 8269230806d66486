// The registry database's location, and the creation and opening of its file.

#include "platform/registry/location.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "platform/kernel/file_descriptor.h"

namespace zeprtl {
namespace registry {
namespace {

// The registry's files are known by device and inode number, which a 32-bit
// stat refuses (EOVERFLOW) when the number does not fit 32 bits.
static_assert(sizeof(ino_t) == 8 && sizeof(off_t) == 8,
              "the platform is built with 64-bit file offsets");

std::string Describe(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return std::string();
  }
  return found->pw_dir;
}

// True iff `error` says this process may not write there.
bool NotPermitted(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// Makes every missing folder above the file at `path`, each with `mode`
// exactly. 0, or the errno of the failure (with `problem` set).
int MakeParentFolders(const std::string& path, mode_t mode,
                      std::string* problem) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), mode) == 0) {
      (void)chmod(folder.c_str(), mode);  // the umask may have taken bits away
      continue;
    }
    if (errno == EEXIST) continue;
    const int error = errno;
    *problem = Describe("cannot create registry folder", folder, error);
    return error;
  }
  return 0;
}

// Describes why `path` could not be opened; -1.
int Refuse(const std::string& path, int error, std::string* problem) {
  struct stat info;
  if (error == ELOOP && lstat(path.c_str(), &info) == 0 &&
      S_ISLNK(info.st_mode)) {
    *problem = "registry database " + path + " is a symbolic link (refused)";
  } else {
    *problem = Describe("cannot open registry database", path, error);
  }
  return -1;
}

// Opens the file at `path` without following a link; with `create`,
// creates it (with the rules' mode, exclusively, so never at a link's
// target) when there is none, and sets `*made`. -1 with `problem` set when
// that fails. Nonblocking, so that a FIFO planted there does not hang the
// open before it is refused. A missing file that is not to be created is
// left absent (-1, `*access` kAbsent, no problem). With the read-only
// fallback, a file this process may not write is opened for reading
// (`*access` kReadOnly), and one it may not create is left absent.
int OpenForCheck(const std::string& path, const FileRules& rules, bool create,
                 FileAccess* access, bool* made, std::string* problem) {
  constexpr int kFlags = O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  *access = FileAccess::kWritable;
  // Twice at most: another process may create the file between the two.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = kernel::RobustOpen(path.c_str(), O_RDWR | kFlags);
    if (fd >= 0) return fd;
    if (rules.readOnlyFallback && NotPermitted(errno)) {
      *access = FileAccess::kReadOnly;
      fd = kernel::RobustOpen(path.c_str(), O_RDONLY | kFlags);
      return fd >= 0 ? fd : Refuse(path, errno, problem);
    }
    if (errno != ENOENT) return Refuse(path, errno, problem);
    if (!create) {
      *access = FileAccess::kAbsent;
      return -1;
    }
    fd = kernel::RobustOpen(
        path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, rules.fileMode);
    if (fd >= 0) {
      (void)fchmod(fd, rules.fileMode);  // the umask may have taken bits away
      *made = true;
      return fd;
    }
    if (rules.readOnlyFallback && NotPermitted(errno)) {
      *access = FileAccess::kAbsent;
      return -1;
    }
    if (errno != EEXIST) return Refuse(path, errno, problem);
  }
  return Refuse(path, EEXIST, problem);
}

// The name of the account `uid`, else its number.
std::string OwnerName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

// "owner NAME (uid N), mode 0MMM" of the file described by `info`.
std::string OwnerAndMode(const struct stat& info) {
  char mode[8];
  std::snprintf(mode, sizeof(mode), "%04o",
                static_cast<unsigned>(info.st_mode & 07777));
  return "owner " + OwnerName(info.st_uid) + " (uid " +
         std::to_string(info.st_uid) + "), mode " + mode;
}

// True iff no one but this process's user (and root, for a shared file)
// could have written the file described by `info`: what another user may
// change could name any library for this user to load. Otherwise false,
// with `problem` naming the file, its owner and mode, and the fix.
bool Trusted(const std::string& path, const struct stat& info,
             const FileRules& rules, std::string* problem) {
  const uid_t user = geteuid();
  const bool ownerTrusted =
      info.st_uid == user || (rules.shared && info.st_uid == 0);
  if (!ownerTrusted) {
    *problem = "registry database " + path + " (" + OwnerAndMode(info) +
               ") belongs to another user, who could change what it makes " +
               "you load (refused): remove it, or use a file of your own";
    return false;
  }
  const mode_t forbidden = rules.shared ? 022 : 077;
  if ((info.st_mode & forbidden) == 0) return true;
  *problem = "registry database " + path + " (" + OwnerAndMode(info) + ") " +
             (rules.shared ? "may be written by others (refused): chmod go-w "
                           : "is open to others (refused): chmod 600 ") +
             path;
  return false;
}

// True iff the files SQLite keeps beside the file at `path` (its log, the
// log's index, its journal), those that are there, pass as the file itself
// does: a log planted there by another user would be read as part of the
// registry, and would receive what is written. Otherwise false, with
// `problem` set. A log planted after this check is not caught here.
bool CompanionsTrusted(const std::string& path, const FileRules& rules,
                       std::string* problem) {
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string companion = path + suffix;
    struct stat info;
    if (lstat(companion.c_str(), &info) != 0) continue;
    if (!S_ISREG(info.st_mode)) {
      *problem =
          "registry database " + companion + " is not a regular file (refused)";
      return false;
    }
    if (!Trusted(companion, info, rules, problem)) return false;
  }
  return true;
}

// Removes the file at `path` that this open made, described by `made`,
// unless another file has taken its place.
void RemoveMade(const std::string& path, const struct stat& made) {
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && info.st_dev == made.st_dev &&
      info.st_ino == made.st_ino) {
    (void)unlink(path.c_str());
  }
}

// SQLite opens the database by path, so by then the path may name another
// file than the one checked. Its unix VFS makes every open through a
// replaceable "open" call, and a check is put in front of it once per
// process: while a thread opens the registry database, every file SQLite
// opens on that thread must be the checked one (same device and inode; the
// checked file is held open meanwhile, so its inode cannot pass to another
// file), or the open fails. Other threads and other times pass through.

// SQLite's signature for "open".
typedef int (*OpenCall)(const char* path, int flags, int mode);

// The file SQLite must open, and what it did.
struct CheckedFile {
  dev_t device;
  ino_t inode;
  bool opened = false;    // SQLite opened the checked file
  bool replaced = false;  // SQLite met another file at the path
};

thread_local CheckedFile* checking = nullptr;
OpenCall sqliteOpen = nullptr;  // set once, before any check runs

int OpenChecked(const char* path, int flags, int mode) {
  const int fd = sqliteOpen(path, flags, mode);
  CheckedFile* file = checking;
  // SQLite keeps descriptors 0 to 2 filled with /dev/null rather than use them.
  if (fd < 0 || file == nullptr || std::strcmp(path, "/dev/null") == 0)
    return fd;
  struct stat info;
  if (fstat(fd, &info) == 0 && info.st_dev == file->device &&
      info.st_ino == file->inode) {
    file->opened = true;
    return fd;
  }
  (void)close(fd);  // not the registry's file: nothing was written to it
  file->replaced = true;
  errno = EACCES;
  return -1;
}

// The default VFS with OpenChecked in front of its "open"; null when it has
// no replaceable calls.
sqlite3_vfs* CheckingVfs() {
  static sqlite3_vfs* const vfs = []() -> sqlite3_vfs* {
    sqlite3_vfs* found = sqlite3_vfs_find(nullptr);
    if (found == nullptr || found->iVersion < 3 ||
        found->xGetSystemCall == nullptr || found->xSetSystemCall == nullptr) {
      return nullptr;
    }
    sqlite3_syscall_ptr current = found->xGetSystemCall(found, "open");
    if (current == nullptr) return nullptr;
    sqliteOpen = reinterpret_cast<OpenCall>(current);
    if (found->xSetSystemCall(
            found, "open",
            reinterpret_cast<sqlite3_syscall_ptr>(OpenChecked)) != SQLITE_OK) {
      return nullptr;
    }
    return found;
  }();
  return vfs;
}

// A database that exists only in memory, for a file that is not there.
int OpenAbsent(sqlite3** db) {
  return sqlite3_open_v2(
      ":memory:", db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
      nullptr);
}

// `path` as the file name of an SQLite URI: the characters that end or
// escape a name there are written as %XX.
std::string UriPath(const std::string& path) {
  std::string uri;
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      std::snprintf(escaped, sizeof(escaped), "%%%02X",
                    static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  return uri;
}

// Lets SQLite open the checked file at `path` through `vfs`. No mutex of
// SQLite's own: the Store serializes every use of the connection already.
// A reader that may not write the folder cannot create the log's index
// beside the file, and SQLite cannot read a database in write-ahead mode
// without one; where none is there, no connection has the file open to
// write (a writer makes the index first, and the machine's file keeps it),
// so the file alone holds the registry and is read as it is.
// SQLite may follow links on the way (its own refusal of links counts those
// in the folders above too): the file it opens is checked to be the one
// opened without following a link.
int OpenChecking(const std::string& path, bool readOnly, sqlite3_vfs* vfs,
                 sqlite3** db) {
  constexpr int kFlags = SQLITE_OPEN_NOMUTEX;
  if (!readOnly) {
    return sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE | kFlags,
                           vfs->zName);
  }
  struct stat index;
  if (lstat((path + "-shm").c_str(), &index) == 0) {
    return sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READONLY | kFlags,
                           vfs->zName);
  }
  const std::string uri = "file:" + UriPath(path) + "?immutable=1";
  return sqlite3_open_v2(uri.c_str(), db,
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | kFlags,
                         vfs->zName);
}

// Has SQLite open the file at `path`, which `info` describes, once it is
// known to be a regular file this user may trust. As OpenDatabaseFile.
int OpenCheckedFile(const std::string& path, const FileRules& rules,
                    const struct stat& info, FileAccess access,
                    sqlite3_vfs* vfs, sqlite3** db, std::string* problem) {
  if (!S_ISREG(info.st_mode)) {
    *problem = "registry database " + path + " is not a regular file (refused)";
    return SQLITE_CANTOPEN;
  }
  if (!Trusted(path, info, rules, problem) ||
      !CompanionsTrusted(path, rules, problem)) {
    return SQLITE_CANTOPEN;
  }
  CheckedFile checked{info.st_dev, info.st_ino};
  checking = &checked;
  const int rc = OpenChecking(path, access == FileAccess::kReadOnly, vfs, db);
  checking = nullptr;
  if (checked.replaced) {
    *problem = "registry database " + path +
               " was replaced while it was being opened (refused)";
    return SQLITE_CANTOPEN;
  }
  if (rc == SQLITE_OK && !checked.opened) {
    *problem = "registry database " + path + " could not be checked (refused)";
    return SQLITE_CANTOPEN;
  }
  if (rc == SQLITE_OK && rules.keepLog && access == FileAccess::kWritable) {
    int keep = 1;
    (void)sqlite3_file_control(*db, "main", SQLITE_FCNTL_PERSIST_WAL,
                               &keep);  // a hint
  }
  return rc;
}

}  // namespace

std::string DataFolder(std::string* problem) {
  const char* data = std::getenv("XDG_DATA_HOME");
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (data != nullptr && data[0] == '/') return std::string(data) + "/zeprtl";
  std::string home = HomeFolder();
  if (home.empty()) {
    *problem =
        "cannot place the user's registry: no home folder"
        " (set ZEPRTL_USER_REGISTRY, or ZEPRTL_REGISTRY for one file)";
    return home;
  }
  return home + "/.local/share/zeprtl";
}

int OpenDatabaseFile(const std::string& path, const FileRules& rules,
                     bool create, sqlite3** db, FileAccess* access,
                     std::string* problem) {
  *db = nullptr;
  sqlite3_vfs* vfs = CheckingVfs();
  if (vfs == nullptr) {
    *problem = "cannot open registry database " + path +
               ": this SQLite cannot be held to the file checked";
    return SQLITE_CANTOPEN;
  }
  const int folderError =
      create ? MakeParentFolders(path, rules.folderMode, problem) : 0;
  if (folderError != 0 && rules.readOnlyFallback && NotPermitted(folderError)) {
    problem->clear();
    *access = FileAccess::kAbsent;
    return OpenAbsent(db);
  }
  if (folderError != 0) return SQLITE_CANTOPEN;
  bool made = false;
  // Held open until SQLite has opened the path: its inode stays this file's.
  const kernel::FileDescriptor file(
      OpenForCheck(path, rules, create, access, &made, problem));
  if (*access == FileAccess::kAbsent) return OpenAbsent(db);
  if (file.get() < 0) return SQLITE_CANTOPEN;
  struct stat info;
  if (fstat(file.get(), &info) != 0) {
    *problem = Describe("cannot open registry database", path, errno);
    return SQLITE_CANTOPEN;
  }
  const int rc = OpenCheckedFile(path, rules, info, *access, vfs, db, problem);
  if (made && (rc != SQLITE_OK || !problem->empty())) RemoveMade(path, info);
  return rc;
}

}  // namespace registry
}  // namespace zeprtl

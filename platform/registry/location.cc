// The registry database's location, and the creation and opening of its file.

#include "platform/registry/location.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <sqlite3.h>

#include "platform/kernel/file_descriptor.h"

namespace zeprtl {
namespace registry {
namespace {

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

// Makes every missing folder above the file at `path`.
bool MakeParentFolders(const std::string& path, std::string* problem) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) continue;
    *problem = Describe("cannot create registry folder", folder, errno);
    return false;
  }
  return true;
}

// Describes why `path` could not be opened; -1.
int Refuse(const std::string& path, int error, std::string* problem) {
  struct stat info;
  if (error == ELOOP && lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    *problem = "registry database " + path + " is a symbolic link (refused)";
  } else {
    *problem = Describe("cannot open registry database", path, error);
  }
  return -1;
}

// Opens the file at `path` without following a link, creating it (mode
// 0600, exclusively, so never at a link's target) when there is none. -1
// with `problem` set when that fails. Nonblocking, so that a FIFO planted
// there does not hang the open before it is refused.
int OpenForCheck(const std::string& path, std::string* problem) {
  // Twice at most: another process may create the file between the two.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = RobustOpen(path.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) return fd;
    if (errno != ENOENT) return Refuse(path, errno, problem);
    fd = RobustOpen(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return Refuse(path, errno, problem);
  }
  return Refuse(path, EEXIST, problem);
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
  if (fd < 0 || file == nullptr || std::strcmp(path, "/dev/null") == 0) return fd;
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
    if (found->xSetSystemCall(found, "open",
                              reinterpret_cast<sqlite3_syscall_ptr>(OpenChecked)) !=
        SQLITE_OK) {
      return nullptr;
    }
    return found;
  }();
  return vfs;
}

}  // namespace

std::string DatabasePath(std::string* problem) {
  const char* configured = std::getenv("ZEPRTL_REGISTRY");
  if (configured != nullptr && configured[0] != '\0') return configured;
  const char* data = std::getenv("XDG_DATA_HOME");
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (data != nullptr && data[0] == '/') {
    return std::string(data) + "/zeprtl/registry.db";
  }
  std::string home = HomeFolder();
  if (home.empty()) {
    *problem = "cannot place the registry: no home folder (set ZEPRTL_REGISTRY)";
    return home;
  }
  return home + "/.local/share/zeprtl/registry.db";
}

int OpenDatabaseFile(const std::string& path, sqlite3** db, std::string* problem) {
  *db = nullptr;
  sqlite3_vfs* vfs = CheckingVfs();
  if (vfs == nullptr) {
    *problem = "cannot open registry database " + path +
               ": this SQLite cannot be held to the file checked";
    return SQLITE_CANTOPEN;
  }
  if (!MakeParentFolders(path, problem)) return SQLITE_CANTOPEN;
  // Held open until SQLite has opened the path: its inode stays this file's.
  const FileDescriptor file(OpenForCheck(path, problem));
  if (file.get() < 0) return SQLITE_CANTOPEN;
  struct stat info;
  if (fstat(file.get(), &info) != 0) {
    *problem = Describe("cannot open registry database", path, errno);
    return SQLITE_CANTOPEN;
  }
  if (!S_ISREG(info.st_mode)) {
    *problem = "registry database " + path + " is not a regular file (refused)";
    return SQLITE_CANTOPEN;
  }
  CheckedFile checked{info.st_dev, info.st_ino};
  checking = &checked;
  // No mutex of SQLite's own: the Store serializes every use of the
  // connection under its mutex already.
  int rc = sqlite3_open_v2(path.c_str(), db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW |
                               SQLITE_OPEN_NOMUTEX,
                           vfs->zName);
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
  return rc;
}

}  // namespace registry
}  // namespace zeprtl

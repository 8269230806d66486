// The registry database's location and the creation of its file.

#include "platform/registry/location.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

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

bool PrepareDatabaseFile(const std::string& path, std::string* problem) {
  if (!MakeParentFolders(path, problem)) return false;
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *problem = Describe("cannot open registry database", path, errno);
    return false;
  }
  struct stat info;
  bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  close(fd);
  if (!regular) {
    *problem = "registry database " + path + " is not a regular file";
    return false;
  }
  return true;
}

}  // namespace registry
}  // namespace zeprtl

// Registry files of a command's own.

#include "tools/scratch_registry.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/platform.h"

namespace {

std::string BaseFolder() {
  if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
  const char* temporary = std::getenv("TMPDIR");
  return temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*) {
  (void)remove(path);
  return 0;
}

// The path of the file that holds `root`, or "" when it has no place.
std::string FileOf(HKEY root) {
  std::vector<char> text(1024);
  DWORD length =
      ZeprtlRegHivePath(root, text.data(), static_cast<DWORD>(text.size()));
  if (length >= text.size()) {
    text.resize(static_cast<size_t>(length) + 1);
    length =
        ZeprtlRegHivePath(root, text.data(), static_cast<DWORD>(text.size()));
  }
  return std::string(text.data(), length < text.size() ? length : 0);
}

// True iff no file is at `path` and this user could make one there: a
// folder can be made in the nearest folder above it that exists (tried, and
// removed at once: permission bits alone do not tell, for root or on a file
// system such as /proc). One the user could not make is left as it is, so
// that a run writing to it fails as a kept run would, and still makes
// nothing.
bool MissingButMakeable(const std::string& path) {
  struct stat info;
  if (path.empty() || lstat(path.c_str(), &info) == 0 || errno != ENOENT)
    return false;
  std::string folder = path;
  for (;;) {
    const size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? "."
             : slash == 0               ? "/"
                                        : folder.substr(0, slash);
    if (folder == "/" || folder == "." || stat(folder.c_str(), &info) == 0 ||
        errno != ENOENT) {
      std::string probe = folder + "/.zeprtl-probe-XXXXXX";
      if (mkdtemp(&probe[0]) == nullptr) return false;
      (void)rmdir(probe.c_str());  // empty, and ours
      return true;
    }
  }
}

}  // namespace

ScratchFolder::ScratchFolder() {
  std::string pattern = BaseFolder() + "/zeprtl-XXXXXX";
  if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // Best effort: what cannot be removed is the command's own leftover.
  if (!path_.empty())
    (void)nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

ThrowAwayRegistry::ThrowAwayRegistry() {
  if (!made()) return;
  setenv("ZEPRTL_REGISTRY", (folder_.path() + "/registry.db").c_str(), 1);
  ZeprtlRegReset();
}

ThrowAwayRegistry::~ThrowAwayRegistry() {
  if (made()) ZeprtlRegReset();
}

StandInsForMissingFiles::StandInsForMissingFiles() {
  const char* one = std::getenv("ZEPRTL_REGISTRY");
  if (one != nullptr && one[0] != '\0') {
    StandIn("ZEPRTL_REGISTRY", one);
  } else {
    StandIn("ZEPRTL_MACHINE_REGISTRY", FileOf(HKEY_LOCAL_MACHINE));
    StandIn("ZEPRTL_USER_REGISTRY", FileOf(HKEY_CURRENT_USER));
  }
  if (!saved_.empty()) ZeprtlRegReset();
}

StandInsForMissingFiles::~StandInsForMissingFiles() {
  if (saved_.empty()) return;
  for (const auto& [variable, value] : saved_) {
    if (value) {
      setenv(variable, value->c_str(), 1);
    } else {
      unsetenv(variable);
    }
  }
  ZeprtlRegReset();
}

void StandInsForMissingFiles::StandIn(const char* variable,
                                      const std::string& path) {
  if (!MissingButMakeable(path)) return;
  if (!folder_) folder_.emplace();
  if (folder_->path().empty()) {
    made_ = false;
    return;
  }
  const char* value = std::getenv(variable);
  saved_.emplace_back(variable, value == nullptr
                                    ? std::nullopt
                                    : std::optional<std::string>(value));
  setenv(variable, (folder_->path() + "/" + variable + ".db").c_str(), 1);
}

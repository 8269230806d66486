// A registry of its own for one test: a fresh temporary folder, with
// ZEPRTL_REGISTRY pointing at a database file inside it; the platform's
// registry is reset on entry and on exit, and the folder removed.
//
// The folder is always one this helper made itself: when it cannot make one,
// the process stops with a message instead of falling back to a shared folder
// whose contents the clean-up would then remove.

#ifndef ZEPRTL_TESTS_SUPPORT_TEMP_REGISTRY_H_
#define ZEPRTL_TESTS_SUPPORT_TEMP_REGISTRY_H_

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/faults.h"
#include "platform/platform.h"

class TempRegistry {
 public:
  // A memory-backed base folder where there is one: the registry syncs every
  // write to disk, which tests need not wait for.
  static std::string DefaultBase() {
    return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  }

  // Makes a new folder inside `base`; aborts the process when it cannot.
  explicit TempRegistry(const std::string& base = DefaultBase()) {
    std::string pattern = base + "/zeprtl-registry-test-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      fprintf(stderr,
              "TempRegistry: cannot make a temporary folder in %s: %s\n",
              base.c_str(), strerror(errno));
      abort();
    }
    folder_ = pattern;
    path_ = folder_ + "/registry.db";
    setenv("ZEPRTL_REGISTRY", path_.c_str(), 1);
    ZeprtlRegReset();
  }
  ~TempRegistry() {
    ZeprtlRegReset();
    zeprtl::kernel::FaultReset();
    // Best effort: a leftover temporary folder is harmless.
    (void)nftw(folder_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;

  const std::string& folder() const { return folder_; }
  const std::string& path() const { return path_; }

 private:
  static int RemoveEntry(const char* path, const struct stat*, int, FTW*) {
    (void)remove(path);
    return 0;
  }

  std::string folder_;
  std::string path_;
};

#endif  // ZEPRTL_TESTS_SUPPORT_TEMP_REGISTRY_H_

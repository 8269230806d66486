// fdatasync in front of the C library's, for log_syncs.h. The program's own
// definition is the one SQLite's shared library binds to.

#include "tests/support/log_syncs.h"

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

std::atomic<long> logSyncs{0};
std::atomic<bool> failLogSyncs{false};

// True iff descriptor `fd` is open on a file whose name ends in "-wal".
bool IsLog(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[4096];
  const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
  if (length < 4) return false;
  return std::memcmp(target + length - 4, "-wal", 4) == 0;
}

}  // namespace

long LogSyncs() { return logSyncs.load(); }

void FailLogSyncs(bool fail) { failLogSyncs.store(fail); }

extern "C" int fdatasync(int fd) {
  using SyncCall = int (*)(int);
  static const SyncCall next =
      reinterpret_cast<SyncCall>(dlsym(RTLD_NEXT, "fdatasync"));
  if (IsLog(fd)) {
    ++logSyncs;
    if (failLogSyncs.load()) {
      errno = EIO;
      return -1;
    }
  }
  return next(fd);
}

// fdatasync in front of the C library's, for log_syncs.h. Linked into a
// test program, the program's own definition is the one SQLite's shared
// library binds to; built as a library (log_syncs_preload) and preloaded
// into another program, the library's is.

#include "tests/support/log_syncs.h"

#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> logSyncs{0};
// A preloaded copy cannot be told to fail: it fails from the start when
// ZEPRTL_TEST_FAIL_LOG_SYNCS is set.
std::atomic<bool> failLogSyncs{std::getenv("ZEPRTL_TEST_FAIL_LOG_SYNCS") !=
                               nullptr};

// True iff descriptor `fd` is open on a file whose name ends in "-wal".
// Allocates nothing: it runs inside SQLite, where an exception from a
// failing operator new could not pass.
bool IsLog(int fd) {
  char link[64];
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t length = readlink(link, target, sizeof(target) - 1);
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

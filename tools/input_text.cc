// Whole files and printable text for the tool.

#include "tools/input_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/kernel/file_descriptor.h"

namespace {

// Reads from `fd` to its end; false, with errno set, on a read error.
bool ReadToEnd(int fd, std::string* bytes) {
  char block[65536];
  for (;;) {
    ssize_t got = read(fd, block, sizeof(block));
    if (got == 0) return true;
    // A read interrupted by a signal is retried, not taken as a read error.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    bytes->append(block, static_cast<size_t>(got));
  }
}

}  // namespace

// Empties `bytes` first, so after a failed read it holds only what was read before the error;
// `reason` is then the errno text, or "is a folder".
bool ReadWholeFile(const std::string& path, std::string* bytes,
                   std::string* reason) {
  bytes->clear();
  const zeprtl::kernel::FileDescriptor file(
      zeprtl::kernel::RobustOpen(path.c_str(), O_RDONLY));
  if (file.get() < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  struct stat info;
  bool ok = fstat(file.get(), &info) == 0;
  // A folder is named as such rather than left to the read that would fail on it.
  if (ok && S_ISDIR(info.st_mode)) {
    *reason = "is a folder";
    return false;
  }
  ok = ok && ReadToEnd(file.get(), bytes);
  // errno is from whichever of fstat or the read failed.
  if (!ok) *reason = std::strerror(errno);
  return ok;
}

// Bytes below 0x20 and 0x7F become escapes, so a newline shows as "\x0A"; bytes from 0x80 up are
// kept, letting UTF-8 text through.
std::string Printable(const std::string& text) {
  std::string shown;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      shown += c;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
    shown += escaped;
  }
  return shown;
}

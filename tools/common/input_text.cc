// Whole files and printable text for the tool.

#include "tools/common/input_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/kernel/file_descriptor.h"

namespace {

// Reads from `fd` to its end, or one byte past `limit`; false, with errno
// set, on a read error.
bool ReadToEnd(int fd, size_t limit, std::string* bytes) {
  char block[65536];
  while (bytes->size() <= limit) {
    ssize_t got = read(fd, block, sizeof(block));
    if (got == 0) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    bytes->append(block, static_cast<size_t>(got));
  }
  return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, size_t limit, std::string* bytes,
                   std::string* reason) {
  bytes->clear();
  // Without a writer, opening a pipe would wait for one: it opens at once,
  // and reads as it is written once the descriptor blocks again.
  const zeprtl::kernel::FileDescriptor file(
      zeprtl::kernel::RobustOpen(path.c_str(), O_RDONLY | O_NONBLOCK));
  if (file.get() < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(file.get(), &info) != 0 ||
      fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK) !=
          0) {
    *reason = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    *reason = "is a folder";
    return false;
  }
  if (!ReadToEnd(file.get(), limit, bytes)) {
    *reason = std::strerror(errno);
    return false;
  }
  if (bytes->size() > limit) {
    bytes->clear();
    *reason = "holds more than " + std::to_string(limit) + " bytes, the limit";
    return false;
  }
  return true;
}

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

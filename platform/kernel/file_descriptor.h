// Opening files for the platform's own use: the one open(2) wrapper, which
// retries a call a signal interrupted and always sets close-on-exec, an
// owner that closes the descriptor on every path, and the Win32 error of a
// failed file call.
// Thread safety: a FileDescriptor belongs to one thread at a time.

#ifndef ZEPRTL_PLATFORM_KERNEL_FILE_DESCRIPTOR_H_
#define ZEPRTL_PLATFORM_KERNEL_FILE_DESCRIPTOR_H_

#include <errno.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/platform.h"

namespace zeprtl::kernel {

// open(2) of `path` with `flags` and O_CLOEXEC, and `mode` for a file it
// creates, retried while a signal interrupts it. The descriptor, or -1 with
// errno set.
inline int RobustOpen(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The Win32 error for a failed open(2), stat(2) or mmap(2) of a file the
// platform reads: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY, and ERROR_BAD_EXE_FORMAT for
// any other cause (the file is no image it can use).
inline DWORD FileErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_BAD_EXE_FORMAT;
  }
}

// Takes ownership of `fd` (negative: none) and closes it on destruction.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    // Nothing is written through these descriptors: a failed close loses no
    // data.
    if (fd_ >= 0) (void)close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }

 private:
  const int fd_;
};

}  // namespace zeprtl::kernel

#endif  // ZEPRTL_PLATFORM_KERNEL_FILE_DESCRIPTOR_H_

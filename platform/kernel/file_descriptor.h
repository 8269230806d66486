// Opening files for the platform's own use: the one open(2) wrapper, which
// retries a call a signal interrupted and always sets close-on-exec, and an
// owner that closes the descriptor on every path.
// Thread safety: a FileDescriptor belongs to one thread at a time.

#ifndef ZEPRTL_PLATFORM_KERNEL_FILE_DESCRIPTOR_H_
#define ZEPRTL_PLATFORM_KERNEL_FILE_DESCRIPTOR_H_

#include <errno.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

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

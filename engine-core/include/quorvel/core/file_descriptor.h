// An owned POSIX file descriptor, closed when dropped.
#pragma once

#include <unistd.h>

namespace quorvel {

class FileDescriptor {
 public:
  // Takes `descriptor` (negative for a failed open: nothing is owned).
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }

  int get() const { return descriptor_; }

  // Closes now, for writers that must know whether the data reached the
  // file; false with errno set when the close failed.
  bool close() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return ::close(descriptor) == 0;
  }

 private:
  int descriptor_;
};

}  // namespace quorvel

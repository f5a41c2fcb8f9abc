// Files as the operating system hands them out: owned descriptors, the error
// of a failed call, and the one check every path passes before the system sees it.
#pragma once

#include <filesystem>

#include "quorvel/types/result.h"

namespace quorvel {

// The "IO error: {}" kind for an errno value ("No such file or directory (os error 2)").
QuorvelEngineError os_error(int error_number);

// The C library reads a path only up to its first NUL, so a path holding one
// would name a different file: such a path fails with the "IO error: {}"
// kind "file name contained an unexpected NUL byte", before anything is
// opened or created.
Result<void> check_no_nul(const std::filesystem::path& path);

// An open file descriptor, closed when dropped; -1 holds none.
class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  // Closes without looking at the outcome: call `close()` where a failed
  // close matters (written data may be lost).
  ~FileDescriptor();

  bool valid() const { return descriptor_ >= 0; }
  int get() const { return descriptor_; }

  // Closes now; the Io error of a failed close. Holds none afterwards.
  Result<void> close();

 private:
  int descriptor_;
};

}  // namespace quorvel

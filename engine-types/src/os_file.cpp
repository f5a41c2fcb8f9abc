/*
 * Gives a POSIX file descriptor a single owner that closes it, and turns errno values and
 * NUL-bearing paths into I/O errors. A descriptor_ of -1 marks an object that owns nothing, as
 * after a move or close().
 */
#include "quorvel/types/os_file.h"

#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>

namespace quorvel {

QuorvelEngineError os_error(int error_number) {
  return QuorvelEngineError::io(std::error_code(error_number, std::system_category()));
}

// System calls take the path as a C string and would stop at an embedded NUL, reaching a different
// file than the one named.
Result<void> check_no_nul(const std::filesystem::path& path) {
  if (path.native().find('\0') == std::filesystem::path::string_type::npos) return ok();
  return QuorvelEngineError::io(std::string("file name contained an unexpected NUL byte"));
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (valid()) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (valid()) ::close(descriptor_);
}

Result<void> FileDescriptor::close() {
  // Linux releases the descriptor even when close fails, so it is never retried.
  if (::close(std::exchange(descriptor_, -1)) != 0) return os_error(errno);
  return ok();
}

}  // namespace quorvel

/*
 * Loads a whole file into memory and, as a separate step, checks that bytes are UTF-8 text. Both
 * report failure as an io error in the Result. The descriptor has an owner, so leaving the read
 * loop by any return closes it.
 */
#include "quorvel/types/file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "quorvel/types/text.h"

namespace quorvel {
namespace {

// Owns a file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }

 private:
  int fd_;
};

QuorvelEngineError last_os_error() { return QuorvelEngineError::io(std::error_code(errno, std::system_category())); }

}  // namespace

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // The error is built from errno before the descriptor's owner is destroyed, so closing cannot
  // overwrite it.
  if (file.get() < 0) return last_os_error();
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      // A signal interrupted the call before it read anything, so the same read is repeated.
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

Result<std::string> utf8_text(std::string bytes) {
  if (!is_valid_utf8(bytes)) return QuorvelEngineError::io(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

}  // namespace quorvel

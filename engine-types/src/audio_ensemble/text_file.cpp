/*
 * Reads a file in blocks through POSIX calls, then checks the collected bytes as UTF-8 in one go.
 */
#include "text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "quorvel/types/text.h"

namespace quorvel::audio_ensemble {
namespace {

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }

 private:
  int fd_;
};

// Call it straight after the failed call, before anything else can change errno.
QuorvelEngineError last_os_error() { return QuorvelEngineError::io(std::error_code(errno, std::generic_category())); }

}  // namespace

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return last_os_error();
  std::string bytes;
  std::array<char, 64 * 1024> buffer;
  while (true) {
    const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
    if (count == 0) break;
    if (count < 0) {
      // A signal interrupted the read before any data arrived, so it is simply retried.
      if (errno == EINTR) continue;
      return last_os_error();
    }
    bytes.append(buffer.data(), static_cast<std::size_t>(count));
  }
  // Checked on the whole text because a multi-byte character may straddle two blocks.
  if (!is_valid_utf8(bytes)) return QuorvelEngineError::io("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace quorvel::audio_ensemble

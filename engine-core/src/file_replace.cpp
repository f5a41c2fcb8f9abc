#include "quorvel/core/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

QuorvelEngineError os_error(int error_number) {
  return QuorvelEngineError::io(std::error_code(error_number, std::generic_category()));
}

// A new file that is removed again unless `keep()` was called.
class TemporaryFile {
 public:
  // Creates a file with an unused name beside `target`, with the permissions
  // a plain create would give (0666 less the umask).
  static Result<TemporaryFile> create_beside(const fs::path& target) {
    std::random_device entropy;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 16; ++attempt) {
      // Short, so that a target name near the length limit still leaves room.
      const fs::path path = folder / (".quorvel-" + std::to_string(entropy()) + ".tmp");
      const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (descriptor >= 0) return TemporaryFile(path, descriptor);
      if (errno != EEXIST) return os_error(errno);
    }
    return os_error(EEXIST);
  }

  TemporaryFile(TemporaryFile&& other) noexcept
      : path_(std::move(other.path_)),
        descriptor_(std::exchange(other.descriptor_, -1)),
        keep_(std::exchange(other.keep_, true)) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  ~TemporaryFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!keep_) ::unlink(path_.c_str());
  }

  const fs::path& path() const { return path_; }
  int descriptor() const { return descriptor_; }

  // Closes the descriptor; a failed close can mean lost data.
  Result<void> close() {
    const int descriptor = std::exchange(descriptor_, -1);
    if (::close(descriptor) != 0) return os_error(errno);
    return ok();
  }

  void keep() { keep_ = true; }

 private:
  TemporaryFile(fs::path path, int descriptor) : path_(std::move(path)), descriptor_(descriptor) {}

  fs::path path_;
  int descriptor_;
  bool keep_ = false;
};

Result<void> write_all(int descriptor, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return ok();
}

// The file a symbolic link leads to, so that replacing it keeps the link;
// any other path as given.
fs::path followed(const fs::path& target) {
  std::error_code error;
  if (!fs::is_symlink(target, error)) return target;
  fs::path resolved = fs::canonical(target, error);
  return error ? target : resolved;
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  const fs::path destination = followed(target);
  QUORVEL_TRY(TemporaryFile temporary, TemporaryFile::create_beside(destination));
  // An existing file keeps its permissions, as it would when overwritten in place.
  struct stat existing {};
  if (::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ::fchmod(temporary.descriptor(), existing.st_mode & 07777) != 0) {
    return os_error(errno);
  }
  if (auto written = write_all(temporary.descriptor(), bytes); !written) return std::move(written).error();
  if (::fsync(temporary.descriptor()) != 0) return os_error(errno);
  if (auto closed = temporary.close(); !closed) return std::move(closed).error();
  if (::rename(temporary.path().c_str(), destination.c_str()) != 0) return os_error(errno);
  temporary.keep();
  return ok();
}

}  // namespace quorvel

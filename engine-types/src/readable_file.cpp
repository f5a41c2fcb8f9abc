#include "quorvel/types/readable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "quorvel/types/utf8.h"

namespace quorvel {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

}  // namespace

bool has_metadata(const std::filesystem::path& path) {
  struct stat metadata {};
  return check_no_nul(path) && ::stat(path.c_str(), &metadata) == 0;
}

Result<ReadableFile> ReadableFile::open(const std::filesystem::path& path) {
  if (auto whole = check_no_nul(path); !whole) return std::move(whole).error();
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; it has
  // no effect on the reads of the regular file that is all this accepts.
  ReadableFile file(FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)));
  if (!file.descriptor_.valid()) return os_error(errno);
  struct stat metadata {};
  if (::fstat(file.descriptor_.get(), &metadata) != 0) return os_error(errno);
  if (S_ISDIR(metadata.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(metadata.st_mode)) return QuorvelEngineError::io(std::string("not a regular file"));
  return file;
}

Result<std::size_t> ReadableFile::read_some(std::span<std::byte> buffer) const {
  while (true) {
    const ssize_t count = ::read(descriptor_.get(), buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return os_error(errno);
  }
}

Result<std::vector<std::uint8_t>> ReadableFile::read_to_end() const {
  // Sized from the file's length, with one spare byte so that the read that
  // finds the end needs no growth; a file that grows meanwhile is still read
  // to its end, and so are files that report no length (/proc).
  struct stat metadata {};
  const bool sized = ::fstat(descriptor_.get(), &metadata) == 0 && metadata.st_size > 0;
  std::vector<std::uint8_t> contents(sized ? static_cast<std::size_t>(metadata.st_size) + 1 : kChunkBytes);
  std::size_t filled = 0;
  while (true) {
    if (filled == contents.size()) contents.resize(std::max(2 * contents.size(), kChunkBytes));
    QUORVEL_TRY(const std::size_t count, read_some(std::as_writable_bytes(std::span(contents).subspan(filled))));
    if (count == 0) break;
    filled += count;
  }
  contents.resize(filled);
  return contents;
}

Result<std::size_t> ReadableFile::read_at(std::uint64_t offset, std::span<std::byte> buffer) const {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t count =
        ::pread(descriptor_.get(), buffer.data() + filled, buffer.size() - filled, static_cast<off_t>(offset + filled));
    if (count == 0) break;
    if (count > 0) {
      filled += static_cast<std::size_t>(count);
    } else if (errno != EINTR) {
      return os_error(errno);
    }
  }
  return filled;
}

Result<std::uint64_t> ReadableFile::size() const {
  struct stat metadata {};
  if (::fstat(descriptor_.get(), &metadata) != 0) return os_error(errno);
  return static_cast<std::uint64_t>(metadata.st_size);
}

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  QUORVEL_TRY(const ReadableFile file, ReadableFile::open(path));
  return file.read_to_end();
}

Result<void> require_utf8(std::string_view text) {
  if (!is_valid_utf8(text)) return QuorvelEngineError::io(std::string("stream did not contain valid UTF-8"));
  return ok();
}

Result<std::string> utf8_text(std::span<const std::uint8_t> bytes) {
  std::string text(bytes.begin(), bytes.end());
  if (auto valid = require_utf8(text); !valid) return std::move(valid).error();
  return text;
}

}  // namespace quorvel

#include "quorvel/types/readable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include "quorvel/types/allocation.h"
#include "quorvel/types/stop_scope.h"
#include "quorvel/types/utf8.h"

namespace quorvel {
namespace {

constexpr std::uint64_t kChunkBytes = 64 * 1024;
// What a full buffer asks for to learn whether the file goes on.
constexpr std::size_t kProbeBytes = 64;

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

Result<std::vector<std::uint8_t>> ReadableFile::read_to_end(std::uint64_t limit,
                                                            std::vector<std::uint8_t> read_before) const {
  // Sized from the file's length; a file that reports no length (/proc) or
  // grows meanwhile grows the buffer to exactly twice its size, never past
  // the limit. A full buffer asks for a few bytes more to learn whether the
  // file goes on.
  struct stat metadata {};
  const bool sized = ::fstat(descriptor_.get(), &metadata) == 0 && metadata.st_size > 0;
  if (sized && static_cast<std::uint64_t>(metadata.st_size) > limit) return larger_than_limit(limit);
  std::vector<std::uint8_t> contents = std::move(read_before);
  std::size_t filled = contents.size();
  const std::uint64_t room = sized ? static_cast<std::uint64_t>(metadata.st_size) : std::min(kChunkBytes, limit);
  if (room > filled) allocating(room, [&] { contents.resize(room); });
  while (true) {
    if (filled == contents.size()) {
      std::array<std::uint8_t, kProbeBytes> next{};
      QUORVEL_TRY(const std::size_t more, read_some_within(limit, filled, std::as_writable_bytes(std::span(next))));
      if (more == 0) break;
      const std::uint64_t grown =
          std::max<std::uint64_t>(std::min<std::uint64_t>(std::max(2 * filled, kChunkBytes), limit), filled + more);
      allocating(grown, [&] {
        contents.reserve(grown);
        contents.resize(grown);
      });
      std::copy_n(next.begin(), more, contents.begin() + static_cast<std::ptrdiff_t>(filled));
      filled += more;
      continue;
    }
    QUORVEL_TRY(const std::size_t count,
                read_some_within(limit, filled, std::as_writable_bytes(std::span(contents).subspan(filled))));
    if (count == 0) break;
    filled += count;
  }
  contents.resize(filled);
  return contents;
}

Result<std::size_t> ReadableFile::read_some_within(std::uint64_t limit, std::uint64_t consumed,
                                                   std::span<std::byte> buffer) const {
  if (stop_requested()) return stopped_error();
  if (consumed < limit) {
    return read_some(buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - consumed))));
  }
  // A few bytes, not one: some files (/proc/self/pagemap) refuse reads of
  // less than a whole entry.
  std::array<std::byte, kProbeBytes> beyond{};
  QUORVEL_TRY(const std::size_t more, read_some(beyond));
  if (more > 0) return larger_than_limit(limit);
  return std::size_t{0};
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

QuorvelEngineError larger_than_limit(std::uint64_t limit) {
  return QuorvelEngineError::io("the file is larger than the limit of " + std::to_string(limit) + " bytes");
}

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path, std::uint64_t limit) {
  QUORVEL_TRY(const ReadableFile file, ReadableFile::open(path));
  return file.read_to_end(limit);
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

// The one way the engine reads a file it is pointed at: opened without
// waiting, regular files only, and a path is never cut short at a NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/types/os_file.h"
#include "quorvel/types/result.h"

namespace quorvel {

// True when the file system can report the path's metadata, following
// symbolic links (the path need not be a regular file). A path holding a NUL
// byte has none: the file system cannot be asked about it.
bool has_metadata(const std::filesystem::path& path);

// An open regular file. Owns its descriptor.
class ReadableFile {
 public:
  // Opens `path` for reading. The open never waits (a FIFO or a device cannot
  // block it) and only a regular file is accepted, symbolic links followed.
  // Io errors: the operating system's ("No such file or directory (os error
  // 2)"), "Is a directory (os error 21)", "not a regular file" for any other
  // kind of file, "file name contained an unexpected NUL byte".
  static Result<ReadableFile> open(const std::filesystem::path& path);

  ReadableFile(ReadableFile&& other) noexcept = default;
  ReadableFile& operator=(ReadableFile&&) = delete;

  // Reads up to `buffer.size()` bytes; 0 at the end of the file. Io error with
  // the operating system's text.
  Result<std::size_t> read_some(std::span<std::byte> buffer) const;

  // Everything from the current position to the end of the file, which may
  // hold at most `limit` bytes: a file whose length says more is refused
  // before anything is read, and one that reports no length (/proc) or grows
  // while it is read is refused once it gives more. The file's first bytes
  // the caller read already come as `read_before`, which the contents begin
  // with and the limit counts. Errors of read_some_within. The buffer's
  // failed allocation throws AllocationFailure.
  Result<std::vector<std::uint8_t>> read_to_end(std::uint64_t limit, std::vector<std::uint8_t> read_before = {}) const;

  // The next bytes of a read that may give at most `limit` bytes in all, of
  // which `consumed` were given: up to `buffer.size()` of them (not empty), never past
  // the limit; 0 at the end of the file. At the limit a few bytes more are
  // asked for, and a file that gives them is refused. Asks the thread's stop
  // scope first. Io error "the file is larger than the limit of {limit}
  // bytes" (larger_than_limit), the operating system's text, or
  // stopped_error().
  Result<std::size_t> read_some_within(std::uint64_t limit, std::uint64_t consumed, std::span<std::byte> buffer) const;

  // Reads up to `buffer.size()` bytes from byte `offset` on, leaving the
  // current position alone; fewer only at the end of the file. Io error with
  // the operating system's text.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer) const;

  // The file's length in bytes now. Io error with the operating system's text.
  Result<std::uint64_t> size() const;

 private:
  explicit ReadableFile(FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

  FileDescriptor descriptor_;
};

// The refusal of a file that gives more than a read's `limit` of bytes: Io
// error "the file is larger than the limit of {limit} bytes".
QuorvelEngineError larger_than_limit(std::uint64_t limit);

// The whole file of at most `limit` bytes: ReadableFile::open, then
// read_to_end, with their errors.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path, std::uint64_t limit);

// Nothing when `text` is valid UTF-8, else the "IO error: {}" kind with
// "stream did not contain valid UTF-8".
Result<void> require_utf8(std::string_view text);

// The bytes as text when they are valid UTF-8, else the error above.
Result<std::string> utf8_text(std::span<const std::uint8_t> bytes);

}  // namespace quorvel

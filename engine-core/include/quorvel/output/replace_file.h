// Writing a whole output file without damaging what its path names: readers
// of a regular file see the old contents or the new ones, never a part, and
// anything else (a device, a FIFO) is written to, never replaced by a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "quorvel/types/os_file.h"
#include "quorvel/types/result.h"

namespace quorvel {

// Writes `bytes` to what `target` names, as opening it for writing would:
// symbolic links are followed (those of the folders on the way too), and a
// missing file is created (also the one a dangling link names) in a folder
// that must exist.
// - Links are followed by this function, one at a time, and in a shared
//   folder (sticky, and writable by everyone or by its group) only those of
//   this process's effective user or of the folder's owner, whatever the
//   machine's fs.protected_symlinks says: any other fails with "refusing to
//   follow the symbolic link '<link>' of user <uid> in the sticky
//   world-writable folder of user <uid>" ("group-writable" for a folder only
//   its group may write to), and nothing is written.
// - In a shared folder, a FIFO or a regular file at the name that belongs to
//   neither this process's effective user nor the folder's owner is left as
//   it is, whatever fs.protected_fifos and fs.protected_regular say: "refusing
//   to write into the FIFO '<fifo>' of user <uid> in the sticky
//   world-writable folder of user <uid>", "refusing to replace the file
//   '<file>' of user <uid> in …". The FIFO is judged before it is opened and
//   again once it is, so its reader gets nothing.
// - An existing file that is not a regular one (a character device, a FIFO)
//   is written in place; opening a FIFO waits for its reader.
// - A link of /proc standing for one of this process's descriptors whose
//   file is regular (/dev/stdout redirected to a file) is written through
//   that descriptor, at its offset, never truncated; one standing for a pipe
//   or a device is opened and written as it is, and one standing for a
//   regular file this process does not hold open fails with "'<link>' stands
//   for a file this process does not hold open: not written". A descriptor of
//   this process opened read-only fails with "'<link>' stands for descriptor
//   <n>, which is not open for writing".
// - A regular file, or a new one, is written to a temporary file beside it
//   and renamed over it once every byte reached the disk, and the folder is
//   flushed after; on failure the temporary file is removed and the old file
//   is whole. The new file keeps the old one's owner and group where this
//   process may set them, and its permissions less the set-user-id and
//   set-group-id bits. Where the temporary file cannot be made or filled (a
//   read-only folder, no free inode, no space, a file-size limit), an
//   existing file is left as it was, with the error "cannot make a temporary
//   file in '<folder>' to replace the file: <system text>".
// A signal that interrupts a blocking call (the open of a FIFO, a write to a
// full pipe) asks the thread's stop scope (stop_scope.h): the call goes on,
// or fails with stopped_error() when the scope asks to stop.
// Io errors carry the operating system's text; a path holding a NUL fails with
// "file name contained an unexpected NUL byte" before anything is touched.
Result<void> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// replace_file in two steps, for callers that must act between finding where
// the path leads and writing there: a program's own buffered writes to the
// descriptor the path stands for go first.
class OutputTarget {
 public:
  // Where `target` leads, its links followed under the shared-folder rule;
  // nothing is opened for writing yet. The errors of replace_file's path.
  static Result<OutputTarget> resolve(const std::filesystem::path& target);

  // The descriptor of this process the path stands for (/dev/stdout,
  // /dev/stderr, /dev/fd/<n>, /proc/self/fd/<n>): the bytes go to its open
  // file, after whatever the program wrote there before.
  std::optional<int> own_descriptor() const { return own_descriptor_; }

  // Writes `bytes` there as replace_file does.
  Result<void> write(std::span<const std::uint8_t> bytes) const;

 private:
  OutputTarget(FileDescriptor folder, std::filesystem::path shown, std::filesystem::path name, bool process_link);

  // The folder the name is in, and its path as messages show it.
  FileDescriptor folder_;
  std::filesystem::path shown_;
  std::filesystem::path name_;
  // `name_` is a link of /proc, standing for an open file.
  bool process_link_;
  std::optional<int> own_descriptor_;
};

}  // namespace quorvel

// Writing a whole output file without damaging what its path names: readers
// of a regular file see the old contents or the new ones, never a part, and
// anything else (a device, a FIFO) is written to, never replaced by a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "quorvel/types/result.h"

namespace quorvel {

// Writes `bytes` to what `target` names, as opening it for writing would:
// symbolic links are followed (those of the folders on the way too), and a
// missing file is created (also the one a dangling link names) in a folder
// that must exist.
// - Links are followed by this function, one at a time, and in a sticky
//   world-writable folder only those of this process's effective user or of
//   the folder's owner, whatever the machine's fs.protected_symlinks says:
//   any other fails with "refusing to follow the symbolic link '<link>' of
//   user <uid> in the sticky world-writable folder of user <uid>", and
//   nothing is written.
// - An existing file that is not a regular one (a character device, a FIFO)
//   is written in place; opening a FIFO waits for its reader.
// - A link of /proc standing for one of this process's descriptors whose
//   file is regular (/dev/stdout redirected to a file) is written through
//   that descriptor, at its offset, never truncated; one standing for a pipe
//   or a device is opened and written as it is, and one standing for a
//   regular file this process does not hold open fails with "'<link>' stands
//   for a file this process does not hold open: not written".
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

}  // namespace quorvel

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
// symbolic links are followed, and a missing file is created (also the one a
// dangling link names) in a folder that must exist.
// - An existing file that is not a regular one (a character device, a FIFO)
//   is written in place; opening a FIFO waits for its reader. So is a link of
//   /proc (/dev/stdout), whatever the open file it stands for is.
// - A regular file, or a new one, is written to a temporary file beside it
//   and renamed over it once every byte reached the disk; on failure the
//   temporary file is removed and the old file is whole. The new file keeps
//   the old one's owner and group where this process may set them, and its
//   permissions less the set-user-id and set-group-id bits. Where no
//   temporary file can be made (a read-only folder, no free inode, no space),
//   an existing file is left as it was, with the error "cannot make a
//   temporary file in '<folder>' to replace the file: <system text>".
// Io errors carry the operating system's text; a path holding a NUL fails with
// "file name contained an unexpected NUL byte" before anything is touched.
Result<void> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace quorvel

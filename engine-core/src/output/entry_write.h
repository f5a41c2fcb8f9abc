// The writes behind replace_file and OutputFolder: one entry of a folder,
// written in place or replaced by a new file renamed over it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "output/folder_step.h"
#include "quorvel/types/os_file.h"
#include "quorvel/types/result.h"

namespace quorvel {

// An open folder and its path as messages show it (empty for the working
// directory).
struct EntryFolder {
  int descriptor;
  std::filesystem::path shown;
};

// What becomes of an entry that is there and is neither a regular file nor a
// symbolic link (a device, a FIFO, a socket, a folder).
enum class OtherEntry {
  // Opened and written as it is, as the caller named it.
  WriteInPlace,
  // Replaced by the new file like a link is: the name is only ever a regular file.
  Replace,
};

// Writes `bytes` as `name` relative to `folder`, with the rules of
// `replace_file`, except that a symbolic link at the last component of `name`
// is replaced by the new file, never followed, and other entries are treated
// as `other` says. In a shared folder (shared_folder_policy.h) a FIFO or
// regular file of another user is refused before anything is opened or made,
// and again when one was swapped in by the time the new file replaces it; an
// entry this process may not replace there fails with not_replaceable(), a
// folder at the name with folder_not_replaced(). What stood at the name and
// could not be removed or put back once the new file was placed is logged
// (a warning on quorvel_engine_core.output), the call succeeding.
// `name` holds no NUL.
Result<void> replace_entry(const EntryFolder& folder, const std::filesystem::path& name, OtherEntry other,
                           std::span<const std::uint8_t> bytes);

// Writes everything (hearing signals), flushes it to the disk where the file
// has one (a regular file), and closes, each step's failure reported: a
// failed flush or close can mean lost data.
Result<void> write_and_close(FileDescriptor file, std::span<const std::uint8_t> bytes);

// Whether a symbolic link at the last component of a name is followed.
enum class LastLink { Follow, Refuse };

// An entry opened to be written in place, and what it is.
struct OpenedEntry {
  // Empty for a regular file, which is only ever replaced whole.
  std::optional<FileDescriptor> file;
  // Of what was opened, not of what the name stood for before.
  struct stat metadata;
};

// Opens what `name` in `folder` names for writing in place (hearing signals
// while the open of a FIFO waits for its reader). Never truncates: what is
// written in place has no length to cut. A socket fails with ENXIO, whoever
// owns it.
Result<OpenedEntry> open_for_writing_in_place(int folder, const std::filesystem::path& name, LastLink last_link);

}  // namespace quorvel

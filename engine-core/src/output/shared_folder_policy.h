// What the engine may do with an entry another user planted in a shared
// folder: the rules the kernel applies with fs.protected_symlinks,
// fs.protected_fifos and fs.protected_regular, applied by the engine itself
// whatever the machine's settings, since it resolves output paths and opens
// what stands at them on its own.
#pragma once

#include <sys/stat.h>

#include <filesystem>

#include "quorvel/types/result.h"

namespace quorvel {

// A sticky folder any other user may add entries to: writable by everyone
// (a system's temporary folder) or by its group. Group-writable ones count
// too, as the kernel's protected_fifos=2 and protected_regular=2 have it:
// the members of the group may plant entries there as anyone may in /tmp.
bool is_shared_folder(const struct stat& folder);

// In a shared folder any user may plant an entry where another user's
// program will write. A symbolic link is followed, a FIFO written into and
// a regular file replaced only when it belongs to this process's effective
// user or to the folder's owner; other entries, and any entry of another
// folder, are fine. `folder` and `entry` are the metadata of the folder and
// of the entry in it (not followed); `shown` is the entry's path as messages
// show it. The Io errors "refusing to follow the symbolic link '<link>' of
// user <uid> in the sticky world-writable folder of user <uid>", "refusing
// to write into the FIFO '<fifo>' of user <uid> in …" and "refusing to
// replace the file '<file>' of user <uid> in …" ("sticky group-writable
// folder" where only its group may write to it).
Result<void> check_entry_of_shared_folder(const struct stat& folder, const struct stat& entry,
                                          const std::filesystem::path& shown);

}  // namespace quorvel

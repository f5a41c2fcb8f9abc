// What the engine may do with an entry another user planted in a shared
// folder: the rules the kernel applies with fs.protected_symlinks,
// fs.protected_fifos and fs.protected_regular, applied by the engine itself
// whatever the machine's settings, since it resolves output paths and opens
// what stands at them on its own.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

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
// folder, are fine. A link or FIFO with more than one hard link is refused
// whoever owns it: where the machine lets users hard-link files of others
// (fs.protected_hardlinks=0), any user may have given the caller's own link
// this name. `folder` and `entry` are the metadata of the folder and of the
// entry in it (not followed); `shown` is the entry's path as messages show
// it. The Io errors "refusing to follow the symbolic link '<link>' of user
// <uid> in the sticky world-writable folder of user <uid>", "refusing to
// write into the FIFO '<fifo>' of user <uid> in …" and "refusing to replace
// the file '<file>' of user <uid> in …" ("sticky group-writable folder"
// where only its group may write to it), followed by ": it has <n> hard
// links, and any user may have made this one" for a hard-linked one.
Result<void> check_entry_of_shared_folder(const struct stat& folder, const struct stat& entry,
                                          const std::filesystem::path& shown);

// A folder on the way to an output, entered from `from` (metadata of both).
// Inside a shared folder, a folder another user made is his to fill with
// links of his own, which the rule above, looking only at the shared folder
// itself, would follow: so the step from a shared folder into a folder that
// belongs to neither this process's effective user, nor root, nor the shared
// folder's owner is refused: "refusing to enter the folder '<folder>' of
// user <uid> in the sticky world-writable folder of user <uid>".
Result<void> check_folder_entered(const struct stat& from, const struct stat& entered,
                                  const std::filesystem::path& shown);

// Why an entry of a shared folder could not be replaced (the system said
// EPERM: a sticky folder lets only the owner of the entry or of the folder
// remove it): "cannot replace the symbolic link '<link>' of user <uid> in
// the sticky world-writable folder of user <uid>: only the owner of the
// entry or of the folder may" (the FIFO, the file, the device, the socket).
QuorvelEngineError not_replaceable(const struct stat& folder, const struct stat& entry,
                                   const std::filesystem::path& shown);

// The entry `shown` as the refusals above name it, for messages about it:
// "the FIFO '<fifo>' of user <uid> in the sticky world-writable folder of
// user <uid>" in a shared folder, "the FIFO '<fifo>' of user <uid>" elsewhere.
std::string entry_named(const struct stat& folder, const struct stat& entry, const std::filesystem::path& shown);

// What stands where a folder or a file was to be, in a shared folder, where
// another user may have put it: the Io errors "cannot enter the file
// '<file>' of user <uid> in the sticky world-writable folder of user <uid>:
// it is not a folder" and "cannot replace the folder '<folder>' of user
// <uid> in …: a folder is never replaced by a file". Elsewhere, where only
// the caller's own mistake puts it there, the system's `reason` as it is.
QuorvelEngineError not_a_folder(const struct stat& folder, const struct stat& entry, const std::filesystem::path& shown,
                                QuorvelEngineError reason);
QuorvelEngineError folder_not_replaced(const struct stat& folder, const struct stat& entry,
                                       const std::filesystem::path& shown, QuorvelEngineError reason);

}  // namespace quorvel

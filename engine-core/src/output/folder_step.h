// One step of a walk down output folders by open descriptors: the folder a
// name stands for in an open folder, made where it is missing, and never
// reached through a symbolic link, so that the walk goes on where its
// checks were made.
#pragma once

#include <fcntl.h>

#include <filesystem>

#include "quorvel/types/os_file.h"
#include "quorvel/types/result.h"

namespace quorvel {

// How the folders outputs are written into are opened. O_PATH: a folder is
// only walked through and written into, which needs no permission to read it.
inline constexpr int kOutputFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Whether a folder missing on the way is made.
enum class MissingFolder { Fail, Make };

// The Io error of a symbolic link where a folder is entered without
// following links: "'<shown>' is a symbolic link: not followed".
QuorvelEngineError link_not_followed(const std::filesystem::path& shown);

// The error of making `name` in the open folder `folder` (`shown` its path as
// messages show it, empty for the working directory): where the folder
// itself was removed meanwhile (another process clearing the same tree),
// whatever the system said then (ENOENT, EPERM for a file without a name),
// the Io error "the folder '<folder>' of user <uid>
// was removed while '<name>' was being made in it"; else `reason` as it is.
QuorvelEngineError unless_folder_removed(int folder, const std::filesystem::path& shown,
                                         const std::filesystem::path& name, QuorvelEngineError reason);

// Opens the folder `name` (one component) in `parent`, making it first
// (0777 less the umask) when it is missing and `missing` says so. A symbolic
// link at `name`, also one that took the folder's place since it was looked
// at, is not followed: link_not_followed(shown), `shown` being the path
// messages give the entry. In a shared folder, a folder of another user is
// not entered (check_folder_entered), and another entry there is told by
// not_a_folder(), and a `parent` removed meanwhile by
// unless_folder_removed(). Io errors of the system otherwise.
Result<FileDescriptor> open_folder_step(int parent, const std::filesystem::path& name,
                                        const std::filesystem::path& shown, MissingFolder missing);

}  // namespace quorvel

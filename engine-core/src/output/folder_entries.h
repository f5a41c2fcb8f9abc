// The entries of an open folder, read through a descriptor of its own, and
// the removal of a whole folder tree by descriptors: nothing below the
// folder is reached through a symbolic link.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "quorvel/types/result.h"

namespace quorvel {

// Calls `visit` with the name and metadata (links not followed) of each
// entry of the open folder `folder` but "." and "..", in listing order,
// until it returns false. An entry removed meanwhile is passed over. Io
// errors of the system.
Result<void> for_each_entry(int folder, const std::function<bool(const char*, const struct stat&)>& visit);

// Removes the entry `name` (one component) of the open folder `folder`,
// and where it is a folder everything in it first. A link is removed
// itself, never followed; a missing entry is fine. Io errors of the system.
Result<void> remove_tree(int folder, const std::filesystem::path& name);

}  // namespace quorvel

// Which symbolic links an output path may follow: the rule the kernel applies
// with fs.protected_symlinks, applied by the engine itself whatever the
// machine's setting, since it resolves links of output paths on its own.
#pragma once

#include <sys/stat.h>

#include <filesystem>

#include "quorvel/types/result.h"

namespace quorvel {

// In a sticky world-writable folder (a system's temporary folder) any user
// may plant a link where another user's program will write; such a link is
// followed only when it belongs to this process's effective user or to the
// folder's owner. Elsewhere every link is followed. `folder` and `link` are
// the metadata of the folder and of the link in it (not followed); `shown`
// is the link's path as messages show it. The Io error "refusing to follow
// the symbolic link '<link>' of user <uid> in the sticky world-writable
// folder of user <uid>".
Result<void> check_link_may_be_followed(const struct stat& folder, const struct stat& link,
                                        const std::filesystem::path& shown);

}  // namespace quorvel

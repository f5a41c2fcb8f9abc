#include "output/shared_folder_policy.h"

#include <unistd.h>

#include <string>

#include "quorvel/types/path_text.h"

namespace quorvel {

Result<void> check_link_may_be_followed(const struct stat& folder, const struct stat& link,
                                        const std::filesystem::path& shown) {
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  if (!shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid) return ok();
  return QuorvelEngineError::io("refusing to follow the symbolic link '" + path_display(shown) + "' of user " +
                                std::to_string(link.st_uid) + " in the sticky world-writable folder of user " +
                                std::to_string(folder.st_uid));
}

}  // namespace quorvel

#include "output/folder_step.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "output/shared_folder_policy.h"
#include "quorvel/types/path_text.h"

namespace quorvel {

QuorvelEngineError link_not_followed(const std::filesystem::path& shown) {
  return QuorvelEngineError::io("'" + path_display(shown) + "' is a symbolic link: not followed");
}

Result<FileDescriptor> open_folder_step(int parent, const std::filesystem::path& name,
                                        const std::filesystem::path& shown, MissingFolder missing) {
  if (missing == MissingFolder::Make && ::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
    return os_error(errno);
  }
  FileDescriptor folder(::openat(parent, name.c_str(), kOutputFolderFlags | O_NOFOLLOW));
  if (folder.valid()) {
    // Judged on what was opened, so that a folder swapped in since is judged too.
    struct stat from {};
    struct stat entered {};
    if (::fstat(parent, &from) != 0 || ::fstat(folder.get(), &entered) != 0) return os_error(errno);
    if (auto allowed = check_folder_entered(from, entered, shown); !allowed) return std::move(allowed).error();
    return folder;
  }
  const int open_error = errno;
  // With O_PATH the system opens a link itself and calls it no directory.
  struct stat entry {};
  struct stat from {};
  if (open_error != ENOTDIR || ::fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstat(parent, &from) != 0 || S_ISDIR(entry.st_mode)) {
    return os_error(open_error);
  }
  if (S_ISLNK(entry.st_mode)) return link_not_followed(shown);
  return not_a_folder(from, entry, shown, os_error(open_error));
}

}  // namespace quorvel

/*
 * Enters one folder below an open one, making it first on request, and explains a failure as
 * precisely as it can. open_folder_step judges the folder from the descriptor it opened; when the
 * open fails, it looks at the entry to tell a link from another kind of entry. Remaining failures
 * of making or opening pass through unless_folder_removed, which checks whether the parent itself
 * is gone.
 */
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

QuorvelEngineError unless_folder_removed(int folder, const std::filesystem::path& shown,
                                         const std::filesystem::path& name, QuorvelEngineError reason) {
  struct stat metadata {};
  // A removed folder keeps no link to itself.
  if (::fstat(folder, &metadata) != 0 || metadata.st_nlink != 0) return reason;
  return QuorvelEngineError::io("the folder '" + path_display(shown.empty() ? "." : shown) + "' of user " +
                                std::to_string(metadata.st_uid) + " was removed while '" + path_display(name) +
                                "' was being made in it");
}

Result<FileDescriptor> open_folder_step(int parent, const std::filesystem::path& name,
                                        const std::filesystem::path& shown, MissingFolder missing) {
  // `shown` is the path of the entry, so its parent path is what messages call `parent`; for a
  // bare name it is empty and shown as ".".
  const auto failed = [&](int error) {
    return unless_folder_removed(parent, shown.parent_path(), name, os_error(error));
  };
  // EEXIST is no failure: a folder already there, or made by another process just now, is opened
  // below, and anything else at the name is refused there.
  if (missing == MissingFolder::Make && ::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
    return failed(errno);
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
  // Saved at once, because the calls below overwrite errno.
  const int open_error = errno;
  // With O_PATH the system opens a link itself and calls it no directory.
  struct stat entry {};
  struct stat from {};
  // Only ENOTDIR with an entry that is still no folder can be explained further. If the entry has
  // vanished or become a folder since, the error of the open is reported.
  if (open_error != ENOTDIR || ::fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstat(parent, &from) != 0 || S_ISDIR(entry.st_mode)) {
    return failed(open_error);
  }
  if (S_ISLNK(entry.st_mode)) return link_not_followed(shown);
  return not_a_folder(from, entry, shown, os_error(open_error));
}

}  // namespace quorvel

#include "quorvel/output/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "output/entry_write.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Opens the folder `name` inside `parent`, making it first when it is missing;
// never follows a link called `name`.
Result<FileDescriptor> open_or_make_folder(int parent, const fs::path& name) {
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return os_error(errno);
  FileDescriptor folder(::openat(parent, name.c_str(), kOutputFolderFlags | O_NOFOLLOW));
  if (folder.valid()) return folder;
  const int open_error = errno;
  // The system calls a link "not a directory" here; say that it is a link.
  struct stat metadata {};
  if (open_error == ENOTDIR && ::fstatat(parent, name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(metadata.st_mode)) {
    return os_error(ELOOP);
  }
  return os_error(open_error);
}

}  // namespace

Result<OutputFolder> OutputFolder::create(const fs::path& path) {
  if (auto whole = check_no_nul(path); !whole) return std::move(whole).error();
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return os_error(error.value());
  FileDescriptor folder(::open(path.c_str(), kOutputFolderFlags));
  if (!folder.valid()) return os_error(errno);
  return OutputFolder(std::move(folder), path);
}

Result<OutputFolder> OutputFolder::subfolder(const fs::path& relative) const {
  if (auto whole = check_no_nul(relative); !whole) return std::move(whole).error();
  FileDescriptor folder(::fcntl(descriptor_.get(), F_DUPFD_CLOEXEC, 0));
  if (!folder.valid()) return os_error(errno);
  fs::path path = path_;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.has_root_directory()) return os_error(EINVAL);
    QUORVEL_TRY(folder, open_or_make_folder(folder.get(), part));
    path /= part;
  }
  return OutputFolder(std::move(folder), std::move(path));
}

Result<void> OutputFolder::replace_file(const fs::path& name, std::span<const std::uint8_t> bytes) const {
  if (auto whole = check_no_nul(name); !whole) return std::move(whole).error();
  // Folders on the way would be followed: those are subfolder()'s to walk.
  if (name.has_parent_path()) return os_error(EINVAL);
  return replace_entry(EntryFolder{descriptor_.get(), path_}, name, OtherEntry::Replace, bytes);
}

}  // namespace quorvel

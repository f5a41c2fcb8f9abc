/*
 * Holds an output folder as an open descriptor: the path is resolved once, and later work starts
 * from the descriptor, so a link swapped in on that path afterwards redirects nothing. The path
 * kept beside it is extended and passed along, never opened here. Paths are first checked for NUL,
 * where a system call would cut them short.
 */
#include "quorvel/output/output_folder.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "output/entry_write.h"
#include "output/folder_entries.h"
#include "output/folder_step.h"
#include "output/path_resolver.h"

namespace quorvel {

namespace fs = std::filesystem;

Result<OutputFolder> OutputFolder::create(const fs::path& path) {
  if (auto whole = check_no_nul(path); !whole) return std::move(whole).error();
  QUORVEL_TRY(FileDescriptor folder, resolve_output_folder(path, MissingFolder::Make));
  return OutputFolder(std::move(folder), path);
}

Result<std::optional<OutputFolder>> OutputFolder::open_existing(const fs::path& path) {
  if (auto whole = check_no_nul(path); !whole) return std::move(whole).error();
  Result<FileDescriptor> folder = resolve_output_folder(path, MissingFolder::Fail);
  if (!folder) {
    // ENOENT also covers a missing parent, a link leading nowhere and an empty path; other errors,
    // such as a file standing where a folder should be, are passed on.
    if (folder.error() == os_error(ENOENT)) return std::optional<OutputFolder>();
    return std::move(folder).error();
  }
  return std::optional(OutputFolder(std::move(*folder), path));
}

Result<bool> OutputFolder::holds_entry(const std::function<bool(const struct stat&)>& test) const {
  bool found = false;
  const Result<void> listed = for_each_entry(descriptor_.get(), [&](const char*, const struct stat& entry) {
    // The walk has to end at the first match, since a later entry's answer would overwrite this
    // one.
    found = test(entry);
    return !found;
  });
  if (!listed) return listed.error();
  return found;
}

Result<void> OutputFolder::remove_tree(const fs::path& name) const {
  if (auto whole = check_no_nul(name); !whole) return std::move(whole).error();
  // Folders on the way would be followed.
  if (name.has_parent_path() || !name.has_filename() || name == "." || name == "..") return os_error(EINVAL);
  return quorvel::remove_tree(descriptor_.get(), name);
}

Result<OutputFolder> OutputFolder::subfolder(const fs::path& relative) const {
  if (auto whole = check_no_nul(relative); !whole) return std::move(whole).error();
  // The walk replaces its descriptor at each step, so it starts from a duplicate and this object
  // keeps its own. An empty path or "." returns that duplicate.
  FileDescriptor folder(::fcntl(descriptor_.get(), F_DUPFD_CLOEXEC, 0));
  if (!folder.valid()) return os_error(errno);
  fs::path path = path_;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    // Parts are judged as they are reached: "a/./b/" enters a, then b, while "a/../b" fails only
    // once a has been opened or made.
    if (part == ".." || part.has_root_directory()) return os_error(EINVAL);
    path /= part;
    QUORVEL_TRY(folder, open_folder_step(folder.get(), part, path, MissingFolder::Make));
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

// A folder that receives files under names the engine chooses itself. Nothing
// below it is followed, so symbolic links planted in it cannot send a write
// anywhere else, and what it holds under those names is only ever a regular
// file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "quorvel/types/os_file.h"
#include "quorvel/types/result.h"

namespace quorvel {

// An open folder. Owns its descriptor.
class OutputFolder {
 public:
  // Opens the folder `path`, making it and its missing parents (0777 less
  // the umask). The folders are walked and made one at a time by open
  // descriptors, never by path: links on the way are followed, since the
  // caller named the path, under the same rule as replace_file's (in a
  // shared folder only links of this process's effective user or of the
  // folder's owner). Io errors with the operating system's text, that
  // rule's refusal, the refusal to enter another user's folder in a shared
  // folder (as subfolder() refuses it), "'<folder>' is a symbolic link: not
  // followed" for a folder that turned into a link while it was entered, or
  // the NUL refusal of `check_no_nul`.
  static Result<OutputFolder> create(const std::filesystem::path& path);

  // Opens the folder `path` where it is there, reached as create() reaches
  // it but making nothing: none where it or a folder on its way is missing.
  // The other errors of create().
  static Result<std::optional<OutputFolder>> open_existing(const std::filesystem::path& path);

  // The folder `relative` below this one, creating each missing folder on the
  // way (0777 less the umask). A symbolic link on the way is not followed: it
  // fails with "'<folder>' is a symbolic link: not followed". In a shared
  // folder, a folder of another user than this process's, root or the shared
  // folder's owner is not entered: "refusing to enter the folder '<folder>'
  // of user <uid> in the sticky world-writable folder of user <uid>". A component
  // that would leave this folder ("..", a root) fails with "Invalid argument
  // (os error 22)"; other Io errors carry the operating system's text.
  Result<OutputFolder> subfolder(const std::filesystem::path& relative) const;

  // Writes `bytes` as the file `name` in this folder, as `replace_file` does,
  // except that whatever else stands at `name` (a symbolic link, a FIFO, a
  // device, a socket) is replaced by the new file, never followed or opened;
  // in a shared folder, a FIFO or regular file of another user than this
  // process's or the folder's owner is refused as replace_file refuses it.
  // Messages name the folder by the path it was reached by. A name with
  // folders in it fails with "Invalid argument (os error 22)".
  Result<void> replace_file(const std::filesystem::path& name, std::span<const std::uint8_t> bytes) const;

  // Whether an entry of this folder (its metadata, links not followed)
  // passes `test`; stops at the first that does. Io errors of the system.
  Result<bool> holds_entry(const std::function<bool(const struct stat&)>& test) const;

  // Removes the entry `name` of this folder, and where it is a folder
  // everything below it; links are removed, never followed, and a missing
  // entry is fine. A name with folders in it fails with "Invalid argument
  // (os error 22)"; Io errors of the system otherwise.
  Result<void> remove_tree(const std::filesystem::path& name) const;

  // The path messages show the folder by: as created, then as walked.
  const std::filesystem::path& path() const { return path_; }

  // The open folder (O_PATH): "/proc/self/fd/<descriptor>" reaches it, and
  // only it, for code that takes paths, as long as this object lives.
  int descriptor() const { return descriptor_.get(); }

 private:
  OutputFolder(FileDescriptor descriptor, std::filesystem::path path)
      : descriptor_(std::move(descriptor)), path_(std::move(path)) {}

  FileDescriptor descriptor_;
  // As messages show the folder: the path created, then the subfolders walked.
  std::filesystem::path path_;
};

}  // namespace quorvel

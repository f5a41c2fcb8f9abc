#include "quorvel/core/file_replace.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "file_entry_write.h"
#include "quorvel/types/os_file.h"
#include "quorvel/types/path_text.h"
#include "replacement_file.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// As many links as the system follows in one path before it gives up.
constexpr int kMostLinksFollowed = 40;

// Writes everything, flushes it to the disk where the file has one (a
// regular file), and closes, each step's failure reported: a failed flush or
// close can mean lost data.
Result<void> write_and_close(FileDescriptor file, std::span<const std::uint8_t> bytes) {
  if (auto written = write_all(file.get(), bytes); !written) return std::move(written).error();
  struct stat metadata {};
  if (::fstat(file.get(), &metadata) != 0) return os_error(errno);
  if (S_ISREG(metadata.st_mode) && ::fsync(file.get()) != 0) return os_error(errno);
  return file.close();
}

// Whether a symbolic link at the last component of a name is followed.
enum class LastLink { Follow, Refuse };

// Opens what `name` names for writing in place; none when it is a regular
// file after all (one took the place of what was there before), since those
// are only ever replaced whole. Never truncates: what is written in place has
// no length to cut.
Result<std::optional<FileDescriptor>> open_unless_regular(int folder, const fs::path& name, LastLink last_link) {
  const int no_follow = last_link == LastLink::Refuse ? O_NOFOLLOW : 0;
  FileDescriptor file(::openat(folder, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | no_follow));
  if (!file.valid()) return os_error(errno);
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return os_error(errno);
  if (S_ISREG(opened.st_mode)) return std::optional<FileDescriptor>();
  return std::optional(std::move(file));
}

// A /proc link names a file this process has open, not a path: it is written
// through (truncated first, as a shell's redirection it stands for would
// be). Renamed over, the open file would keep the old contents and go on
// receiving output nobody can find.
Result<void> write_through_process_link(const fs::path& link, std::span<const std::uint8_t> bytes) {
  FileDescriptor file(::open(link.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return os_error(errno);
  return write_and_close(std::move(file), bytes);
}

// The error of a regular file that cannot be replaced: it is left as it was.
QuorvelEngineError no_replacement_file(const EntryFolder& folder, const fs::path& name,
                                       const QuorvelEngineError& reason) {
  fs::path directory = name.has_parent_path() ? folder.shown / name.parent_path() : folder.shown;
  if (directory.empty()) directory = ".";
  return QuorvelEngineError::io("cannot make a temporary file in '" + path_display(directory) +
                                "' to replace the file: " + reason.fields()[0]);
}

// True for a symbolic link of /proc (/dev/stdout leads to /proc/self/fd/1):
// it stands for an open file, and its text, where it reads as a path at all,
// is no name to rename over.
bool is_process_link(const fs::path& link) {
  struct statfs system {};
  const fs::path folder = link.has_parent_path() ? link.parent_path() : fs::path(".");
  return ::statfs(folder.c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

// The path reached by following the symbolic links at the last component of
// `target` one after the other (the system follows those of the folders on
// the way); `target` itself when it is no link or does not exist. None when a
// /proc link is met.
Result<std::optional<fs::path>> link_destination(const fs::path& target) {
  fs::path path = target;
  for (int followed = 0; followed <= kMostLinksFollowed; ++followed) {
    std::error_code error;
    if (!fs::is_symlink(path, error)) return std::optional(path);
    if (is_process_link(path)) return std::optional<fs::path>();
    const fs::path text = fs::read_symlink(path, error);
    if (error) return os_error(error.value());
    path = text.is_absolute() ? text : path.parent_path() / text;
  }
  return os_error(ELOOP);
}

}  // namespace

Result<void> replace_entry(const EntryFolder& folder, const fs::path& name, OtherEntry other,
                           std::span<const std::uint8_t> bytes) {
  struct stat existing {};
  const bool present = ::fstatat(folder.descriptor, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  const bool regular = present && S_ISREG(existing.st_mode);
  const bool other_kind = present && !regular && !S_ISLNK(existing.st_mode);
  // No name to put a file under ("", "out/"): opening it says why.
  if (!name.has_filename() || (other_kind && other == OtherEntry::WriteInPlace)) {
    QUORVEL_TRY(std::optional<FileDescriptor> opened, open_unless_regular(folder.descriptor, name, LastLink::Refuse));
    if (opened) return write_and_close(std::move(*opened), bytes);
  }
  Result<ReplacementFile> replacement = ReplacementFile::create_in(folder.descriptor, name.parent_path());
  if (!replacement) {
    // A new file meets the error creating it would; an existing one is kept.
    if (!regular) return std::move(replacement).error();
    return no_replacement_file(folder, name, replacement.error());
  }
  if (regular) {
    if (auto taken = replacement->take_over_from(existing); !taken) return std::move(taken).error();
  }
  return replacement->write_and_rename_to(name, bytes);
}

Result<void> replace_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
  if (auto whole = check_no_nul(target); !whole) return std::move(whole).error();
  struct stat followed {};
  if (::stat(target.c_str(), &followed) == 0 && !S_ISREG(followed.st_mode)) {
    QUORVEL_TRY(std::optional<FileDescriptor> opened, open_unless_regular(AT_FDCWD, target, LastLink::Follow));
    if (opened) return write_and_close(std::move(*opened), bytes);
  }
  QUORVEL_TRY(const std::optional<fs::path> destination, link_destination(target));
  if (!destination) return write_through_process_link(target, bytes);
  return replace_entry(EntryFolder{AT_FDCWD, {}}, *destination, OtherEntry::WriteInPlace, bytes);
}

}  // namespace quorvel

#include "quorvel/core/file_replace.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "file_entry_write.h"
#include "quorvel/types/os_file.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// As many links as the system follows in one path before it gives up.
constexpr int kMostLinksFollowed = 40;

Result<void> write_all(int descriptor, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return ok();
}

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

// Truncates (where the file has a length) and writes what `name` names.
Result<void> write_in_place(int folder, const fs::path& name, LastLink last_link, std::span<const std::uint8_t> bytes) {
  const int no_follow = last_link == LastLink::Refuse ? O_NOFOLLOW : 0;
  FileDescriptor file(::openat(folder, name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | no_follow));
  if (!file.valid()) return os_error(errno);
  return write_and_close(std::move(file), bytes);
}

// A new file beside an entry, removed again unless renamed over it.
class TemporaryFile {
 public:
  // Creates a file with an unused name in the folder of `name`, with the
  // permissions a plain create would give (0666 less the umask).
  static Result<TemporaryFile> create_beside(int folder, const fs::path& name) {
    std::random_device entropy;
    for (int attempt = 0; attempt < 16; ++attempt) {
      // Short, so that a target name near the length limit still leaves room.
      fs::path path = name.parent_path() / (".quorvel-" + std::to_string(entropy()) + ".tmp");
      FileDescriptor file(::openat(folder, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (file.valid()) return TemporaryFile(folder, std::move(path), std::move(file));
      if (errno != EEXIST) return os_error(errno);
    }
    return os_error(EEXIST);
  }

  TemporaryFile(TemporaryFile&& other) noexcept
      : folder_(other.folder_),
        path_(std::move(other.path_)),
        file_(std::move(other.file_)),
        renamed_(std::exchange(other.renamed_, true)) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  ~TemporaryFile() {
    if (!renamed_) ::unlinkat(folder_, path_.c_str(), 0);
  }

  int descriptor() const { return file_.get(); }

  // Writes `bytes`, then renames the file over `name` in the same folder.
  Result<void> write_and_rename_to(const fs::path& name, std::span<const std::uint8_t> bytes) {
    if (auto written = write_and_close(std::move(file_), bytes); !written) return std::move(written).error();
    if (::renameat(folder_, path_.c_str(), folder_, name.c_str()) != 0) return os_error(errno);
    renamed_ = true;
    return ok();
  }

 private:
  TemporaryFile(int folder, fs::path path, FileDescriptor file)
      : folder_(folder), path_(std::move(path)), file_(std::move(file)) {}

  int folder_;
  fs::path path_;
  FileDescriptor file_;
  bool renamed_ = false;
};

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

Result<void> replace_entry(int folder, const fs::path& name, std::span<const std::uint8_t> bytes) {
  // No name to put a file under ("", "out/"): opening it says why.
  if (!name.has_filename()) return write_in_place(folder, name, LastLink::Refuse, bytes);
  struct stat existing {};
  const bool present = ::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  // A device, a FIFO or a folder is written to (or refuses it), never replaced.
  if (present && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
    return write_in_place(folder, name, LastLink::Refuse, bytes);
  }
  const bool regular = present && S_ISREG(existing.st_mode);
  Result<TemporaryFile> temporary = TemporaryFile::create_beside(folder, name);
  if (!temporary) {
    // A read-only folder may still hold a writable file.
    if (regular) return write_in_place(folder, name, LastLink::Refuse, bytes);
    return std::move(temporary).error();
  }
  // An existing file keeps its permissions, as it would when overwritten in place.
  if (regular && ::fchmod(temporary->descriptor(), existing.st_mode & 07777) != 0) return os_error(errno);
  return temporary->write_and_rename_to(name, bytes);
}

Result<void> replace_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
  if (auto whole = check_no_nul(target); !whole) return std::move(whole).error();
  struct stat followed {};
  if (::stat(target.c_str(), &followed) == 0 && !S_ISREG(followed.st_mode)) {
    return write_in_place(AT_FDCWD, target, LastLink::Follow, bytes);
  }
  QUORVEL_TRY(const std::optional<fs::path> destination, link_destination(target));
  if (!destination) return write_in_place(AT_FDCWD, target, LastLink::Follow, bytes);
  return replace_entry(AT_FDCWD, *destination, bytes);
}

}  // namespace quorvel

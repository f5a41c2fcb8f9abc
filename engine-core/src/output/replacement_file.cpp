#include "output/replacement_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <utility>

#include "output/call_hearing_signals.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Hidden names are drawn at random; a few clashes in a row mean something
// else is filling the folder with them.
constexpr int kNameAttempts = 16;

// Calls `give_name` (0, or -1 with errno set, as the system calls do) with
// unused hidden names in `directory` until one is free; the name it took.
Result<fs::path> under_unused_name(const fs::path& directory, const std::function<int(const fs::path&)>& give_name) {
  std::random_device entropy;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // Short, so that a target name near the length limit still leaves room.
    fs::path name = directory / (".quorvel-" + std::to_string(entropy()) + ".tmp");
    if (give_name(name) == 0) return name;
    if (errno != EEXIST) return os_error(errno);
  }
  return os_error(EEXIST);
}

// Links the anonymous file `file` into `folder` as `name`.
int link_anonymous(int file, int folder, const fs::path& name) {
  if (::linkat(file, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT) return -1;
  // Kernels that keep the empty path to privileged processes answer ENOENT;
  // the descriptor's name under /proc needs no privilege.
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(file);
  return ::linkat(AT_FDCWD, by_descriptor.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW);
}

struct NamedFile {
  FileDescriptor file;
  fs::path name;
};

// A new file with a hidden name in `directory` of `folder`.
Result<NamedFile> create_named(int folder, const fs::path& directory) {
  FileDescriptor named(-1);
  QUORVEL_TRY(fs::path hidden_name, under_unused_name(directory, [&](const fs::path& name) {
                named = FileDescriptor(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
                return named.valid() ? 0 : -1;
              }));
  return NamedFile{std::move(named), std::move(hidden_name)};
}

Result<void> take_over(int file, const struct stat& replaced) {
  // EPERM: this process may not give files away, yet the group alone may be
  // one of its own. EINVAL: the owner has no id in this user namespace.
  const auto refused = [] { return errno == EPERM || errno == EINVAL; };
  if (::fchown(file, replaced.st_uid, replaced.st_gid) != 0) {
    if (!refused()) return os_error(errno);
    if (::fchown(file, static_cast<uid_t>(-1), replaced.st_gid) != 0 && !refused()) return os_error(errno);
  }
  if (::fchmod(file, replaced.st_mode & 07777 & ~(S_ISUID | S_ISGID)) != 0) return os_error(errno);
  return ok();
}

Result<void> write_and_flush(int file, std::span<const std::uint8_t> bytes) {
  if (auto written = write_all(file, bytes); !written) return std::move(written).error();
  if (::fsync(file) != 0) return os_error(errno);
  return ok();
}

// What flushes a folder's entries to the disk: the folder opened for
// reading, or where this process may not read it, a file of its file system
// (syncfs then flushes all of that).
struct FolderFlush {
  FileDescriptor descriptor;
  bool whole_file_system;

  static Result<FolderFlush> open(int folder, const fs::path& directory, int file_in_it) {
    const fs::path where = directory.empty() ? fs::path(".") : directory;
    FileDescriptor readable(::openat(folder, where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.valid()) return FolderFlush{std::move(readable), false};
    if (errno != EACCES) return os_error(errno);
    FileDescriptor file(::fcntl(file_in_it, F_DUPFD_CLOEXEC, 0));
    if (!file.valid()) return os_error(errno);
    return FolderFlush{std::move(file), true};
  }

  Result<void> flush() const {
    const int flushed = whole_file_system ? ::syncfs(descriptor.get()) : ::fsync(descriptor.get());
    if (flushed != 0) return os_error(errno);
    return ok();
  }
};

}  // namespace

// The bytes go in one call, asked again only for what a short write left:
// a pipe is full only while that call waits in the kernel, where a signal
// interrupts it and is heard. Pieces would leave the full pipe between two
// calls, where a signal interrupts nothing and the next call waits on.
Result<void> write_all(int descriptor, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (stop_requested()) return stopped_error();
    QUORVEL_TRY(const ssize_t written,
                call_hearing_signals([&] { return ::write(descriptor, bytes.data(), bytes.size()); }));
    // A signal that comes once part of the bytes went (a full pipe) ends the
    // write short instead of failing it: it is heard all the same.
    if (static_cast<std::size_t>(written) < bytes.size()) check_stop_at_next_ask();
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return ok();
}

Result<ReplacementFile> ReplacementFile::create_in(int folder, const fs::path& directory) {
  const fs::path where = directory.empty() ? fs::path(".") : directory;
  FileDescriptor anonymous(::openat(folder, where.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (anonymous.valid()) return ReplacementFile(folder, directory, std::move(anonymous), std::nullopt);
  // EOPNOTSUPP: the file system has no anonymous files; EISDIR: the kernel
  // predates them. Any other error a named file would meet as well.
  if (errno != EOPNOTSUPP && errno != EISDIR) return os_error(errno);
  QUORVEL_TRY(NamedFile named, create_named(folder, directory));
  return ReplacementFile(folder, directory, std::move(named.file), std::move(named.name));
}

ReplacementFile::ReplacementFile(int folder, fs::path directory, FileDescriptor file,
                                 std::optional<fs::path> hidden_name)
    : folder_(folder), directory_(std::move(directory)), file_(std::move(file)), hidden_name_(std::move(hidden_name)) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : folder_(other.folder_),
      directory_(std::move(other.directory_)),
      file_(std::move(other.file_)),
      hidden_name_(std::exchange(other.hidden_name_, std::nullopt)) {}

ReplacementFile::~ReplacementFile() {
  if (hidden_name_) ::unlinkat(folder_, hidden_name_->c_str(), 0);
}

Result<void> ReplacementFile::take_over_from(const struct stat& replaced) { return take_over(file_.get(), replaced); }

Result<void> ReplacementFile::fill(std::span<const std::uint8_t> bytes) {
  if (auto written = write_and_flush(file_.get(), bytes); !written) return std::move(written).error();
  if (hidden_name_) return ok();
  Result<fs::path> linked = under_unused_name(
      directory_, [&](const fs::path& hidden) { return link_anonymous(file_.get(), folder_, hidden); });
  if (linked) {
    hidden_name_ = std::move(*linked);
    return ok();
  }
  // ENOENT: neither way of naming a file without a name is open to this process.
  if (linked.error() != os_error(ENOENT)) return std::move(linked).error();
  return refill_named_file(bytes);
}

Result<void> ReplacementFile::refill_named_file(std::span<const std::uint8_t> bytes) {
  // The anonymous file holds the owner and permissions the new file gets.
  struct stat anonymous {};
  if (::fstat(file_.get(), &anonymous) != 0) return os_error(errno);
  QUORVEL_TRY(NamedFile named, create_named(folder_, directory_));
  file_ = std::move(named.file);
  hidden_name_ = std::move(named.name);
  if (auto taken = take_over(file_.get(), anonymous); !taken) return std::move(taken).error();
  return write_and_flush(file_.get(), bytes);
}

Result<bool> ReplacementFile::rename_into_free_name(const fs::path& name) {
  if (::renameat2(folder_, hidden_name_->c_str(), folder_, name.c_str(), RENAME_NOREPLACE) == 0) {
    hidden_name_.reset();
    return true;
  }
  if (errno == EEXIST) return false;
  // EINVAL: a file system without the flag; the plain rename follows.
  if (errno == EINVAL) return false;
  return os_error(errno);
}

Result<void> ReplacementFile::rename_over(const fs::path& name, const EntryCheck* check_taken_name) {
  QUORVEL_TRY(const FolderFlush folder_flush, FolderFlush::open(folder_, directory_, file_.get()));
  if (auto closed = file_.close(); !closed) return std::move(closed).error();
  if (check_taken_name != nullptr) {
    QUORVEL_TRY(const bool placed, rename_into_free_name(name));
    if (!placed) {
      struct stat taken {};
      if (::fstatat(folder_, name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        if (auto allowed = (*check_taken_name)(taken); !allowed) return allowed;
      } else if (errno != ENOENT) {
        return os_error(errno);
      }
    }
  }
  if (hidden_name_ && ::renameat(folder_, hidden_name_->c_str(), folder_, name.c_str()) != 0) return os_error(errno);
  hidden_name_.reset();
  return folder_flush.flush();
}

}  // namespace quorvel

#include "output/replacement_file.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// A new file with a hidden name in `directory` of `folder`, private to its
// owner from its first moment: others who could open it meanwhile would
// keep a descriptor and read the bytes written later.
Result<NamedFile> create_named(int folder, const fs::path& directory) {
  FileDescriptor named(-1);
  QUORVEL_TRY(fs::path hidden_name, under_unused_name(directory, [&](const fs::path& name) {
                named = FileDescriptor(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                return named.valid() ? 0 : -1;
              }));
  return NamedFile{std::move(named), std::move(hidden_name)};
}

// The permissions a plain create gives a new file (0666 less the umask),
// read without changing the process's umask, which other threads share;
// none where /proc cannot tell.
std::optional<mode_t> plain_create_mode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) != 0) continue;
    const mode_t umask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 0666 & ~umask;
  }
  return std::nullopt;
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
  // Readable too: where it cannot be given a name, its bytes are copied to a named file.
  FileDescriptor anonymous(::openat(folder, where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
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
      hidden_name_(std::exchange(other.hidden_name_, std::nullopt)),
      left_behind_(std::move(other.left_behind_)) {}

ReplacementFile::~ReplacementFile() {
  if (hidden_name_) ::unlinkat(folder_, hidden_name_->c_str(), 0);
}

Result<void> ReplacementFile::fill(std::span<const std::uint8_t> bytes) { return write_and_flush(file_.get(), bytes); }

Result<std::optional<LeftBehind>> ReplacementFile::rename_over(const fs::path& name, const EntryRules& rules) {
  QUORVEL_TRY(const FolderFlush folder_flush, FolderFlush::open(folder_, directory_, file_.get()));
  if (auto done = take_over_at(name, rules); !done) return std::move(done).error();
  if (auto done = place_at(name, rules); !done) return std::move(done).error();
  if (auto done = file_.close(); !done) return std::move(done).error();
  if (auto done = folder_flush.flush(); !done) return std::move(done).error();
  return std::move(left_behind_);
}

// Only now, with its bytes in: a hidden file given to another user or
// opened to others earlier would let them read it while it is written.
Result<void> ReplacementFile::take_over_at(const fs::path& name, const EntryRules& rules) {
  struct stat standing {};
  if (::fstatat(folder_, name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0) {
    // An entry the rules refuse is refused before the file is given away.
    if (auto allowed = rules.check(standing); !allowed) return allowed;
    if (S_ISREG(standing.st_mode)) return take_over(file_.get(), standing);
  } else if (errno != ENOENT) {
    return os_error(errno);
  }
  // A file without a name was made with a plain create's permissions.
  if (!hidden_name_) return ok();
  const std::optional<mode_t> mode = plain_create_mode();
  if (mode && ::fchmod(file_.get(), *mode) != 0) return os_error(errno);
  return ok();
}

Result<void> ReplacementFile::place_at(const fs::path& name, const EntryRules& rules) {
  if (!hidden_name_) {
    // Where nothing stands at the name the file goes straight to it: a kill
    // at any moment leaves no name of its own behind.
    if (link_anonymous(file_.get(), folder_, name) == 0) return ok();
    if (errno == ENOENT) {
      // Neither way of naming a file without a name is open to this process.
      if (auto done = copy_to_named_file(); !done) return std::move(done).error();
    } else if (errno != EEXIST) {
      return os_error(errno);
    } else {
      // The name is taken: the file needs a name of its own for the
      // exchange, for the shortest time the system allows.
      QUORVEL_TRY(hidden_name_, under_unused_name(directory_, [&](const fs::path& hidden) {
                    return link_anonymous(file_.get(), folder_, hidden);
                  }));
    }
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    if (::renameat2(folder_, hidden_name_->c_str(), folder_, name.c_str(), RENAME_NOREPLACE) == 0) {
      hidden_name_.reset();
      return ok();
    }
    // EINVAL: a file system without the flags of renameat2.
    QUORVEL_TRY(const bool placed, errno == EINVAL   ? rename_judged_before(name, rules)
                                   : errno == EEXIST ? exchange_judged(name, rules)
                                                     : Result<bool>(os_error(errno)));
    if (placed) return ok();
  }
  return os_error(EEXIST);
}

Result<bool> ReplacementFile::exchange_judged(const fs::path& name, const EntryRules& rules) {
  if (::renameat2(folder_, hidden_name_->c_str(), folder_, name.c_str(), RENAME_EXCHANGE) != 0) {
    // ENOENT: the entry went away since; the name is tried again.
    if (errno == ENOENT) return false;
    if (errno == EINVAL) return rename_judged_before(name, rules);
    if (errno == EPERM) return not_moved(name, rules);
    return os_error(errno);
  }
  // The file is in place, and what stood at the name has the hidden one.
  // Its owner may still rename it away from there (a sticky folder lets
  // him) and put something else of his there: it is judged by what a
  // descriptor of it shows, and what the hidden name holds after that is
  // his own doing.
  const FileDescriptor came_out(::openat(folder_, hidden_name_->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat replaced {};
  if (!came_out.valid() || ::fstat(came_out.get(), &replaced) != 0) {
    const int look_error = errno;
    // Taken away by its owner at once: nothing of it is left to judge.
    if (look_error == ENOENT) {
      hidden_name_.reset();
      return true;
    }
    return put_back(name, os_error(look_error), std::nullopt);
  }
  Result<void> allowed = rules.check(replaced);
  if (allowed && S_ISDIR(replaced.st_mode)) allowed = os_error(EISDIR);
  if (!allowed) return put_back(name, std::move(allowed).error(), replaced);
  const fs::path replaced_name = *std::exchange(hidden_name_, std::nullopt);
  if (::unlinkat(folder_, replaced_name.c_str(), 0) != 0 && errno != ENOENT) {
    left_behind_ = LeftBehind{replaced, replaced_name, std::nullopt, os_error(errno)};
  }
  return true;
}

// What came out goes back to the name, and the file, which then has the
// hidden name, is removed by the destructor. Where the hidden name went
// away meanwhile (its owner took what came out), the file stays placed;
// where the system will not exchange them back, it stays placed as well,
// and what came out is left for the caller to tell.
Result<bool> ReplacementFile::put_back(const fs::path& name, QuorvelEngineError reason,
                                       const std::optional<struct stat>& refused) {
  if (::renameat2(folder_, hidden_name_->c_str(), folder_, name.c_str(), RENAME_EXCHANGE) == 0) return reason;
  const int put_back_error = errno;
  const fs::path left_name = *std::exchange(hidden_name_, std::nullopt);
  if (put_back_error != ENOENT) {
    left_behind_ = LeftBehind{refused, left_name, std::move(reason), os_error(put_back_error)};
  }
  return true;
}

Result<bool> ReplacementFile::rename_judged_before(const fs::path& name, const EntryRules& rules) {
  // Without an exchange the entry is judged first and replaced after: one
  // swapped in between is replaced unjudged.
  struct stat taken {};
  if (::fstatat(folder_, name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
    if (auto done = rules.check(taken); !done) return std::move(done).error();
  } else if (errno != ENOENT) {
    return os_error(errno);
  }
  if (::renameat(folder_, hidden_name_->c_str(), folder_, name.c_str()) != 0) {
    if (errno == EPERM) return not_moved(name, rules);
    return os_error(errno);
  }
  hidden_name_.reset();
  return true;
}

// The entry the system would not let this process move, looked at again: it
// may have gone away since, freeing the name.
Result<bool> ReplacementFile::not_moved(const fs::path& name, const EntryRules& rules) const {
  struct stat standing {};
  if (::fstatat(folder_, name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0) return rules.not_movable(standing);
  if (errno == ENOENT) return false;
  return os_error(EPERM);
}

Result<void> ReplacementFile::copy_to_named_file() {
  // The anonymous file holds the owner and permissions the new file gets,
  // given to the copy only once it holds all the bytes.
  struct stat anonymous {};
  if (::fstat(file_.get(), &anonymous) != 0) return os_error(errno);
  QUORVEL_TRY(NamedFile named, create_named(folder_, directory_));
  hidden_name_ = std::move(named.name);
  off_t offset = 0;
  while (offset < anonymous.st_size) {
    const ssize_t copied =
        ::sendfile(named.file.get(), file_.get(), &offset, static_cast<std::size_t>(anonymous.st_size - offset));
    if (copied < 0 && errno != EINTR) return os_error(errno);
    if (copied == 0) return os_error(EIO);
  }
  if (::fsync(named.file.get()) != 0) return os_error(errno);
  if (auto done = take_over(named.file.get(), anonymous); !done) return std::move(done).error();
  file_ = std::move(named.file);
  return ok();
}

}  // namespace quorvel

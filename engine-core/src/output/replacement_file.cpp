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
      taken_over_(other.taken_over_) {}

ReplacementFile::~ReplacementFile() {
  if (hidden_name_) ::unlinkat(folder_, hidden_name_->c_str(), 0);
}

Result<void> ReplacementFile::take_over_from(const struct stat& replaced) {
  if (auto done = take_over(file_.get(), replaced); !done) return std::move(done).error();
  taken_over_ = true;
  return ok();
}

Result<void> ReplacementFile::fill(std::span<const std::uint8_t> bytes) {
  if (auto done = write_and_flush(file_.get(), bytes); !done) return std::move(done).error();
  if (!hidden_name_ || taken_over_) return ok();
  // A new file made private gets a plain create's permissions once its bytes
  // are in: those are what the name will show anyway.
  const std::optional<mode_t> mode = plain_create_mode();
  if (mode && ::fchmod(file_.get(), *mode) != 0) return os_error(errno);
  return ok();
}

Result<void> ReplacementFile::rename_over(const fs::path& name, const EntryCheck& check) {
  QUORVEL_TRY(const FolderFlush folder_flush, FolderFlush::open(folder_, directory_, file_.get()));
  if (auto done = place_at(name, check); !done) return std::move(done).error();
  if (auto done = file_.close(); !done) return std::move(done).error();
  return folder_flush.flush();
}

Result<void> ReplacementFile::place_at(const fs::path& name, const EntryCheck& check) {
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
    if (errno == EINVAL) return rename_judged_before(name, check);
    if (errno != EEXIST) return os_error(errno);
    QUORVEL_TRY(const bool exchanged, exchange_judged(name, check));
    if (exchanged) return ok();
  }
  return os_error(EEXIST);
}

Result<bool> ReplacementFile::exchange_judged(const fs::path& name, const EntryCheck& check) {
  if (::renameat2(folder_, hidden_name_->c_str(), folder_, name.c_str(), RENAME_EXCHANGE) != 0) {
    // ENOENT: the entry went away since; the name is tried again.
    if (errno == ENOENT) return false;
    if (errno == EINVAL) {
      if (auto done = rename_judged_before(name, check); !done) return std::move(done).error();
      return true;
    }
    return os_error(errno);
  }
  // What stood at the name now has the hidden one, judged as it was
  // replaced: nothing can swap it any more.
  struct stat replaced {};
  if (::fstatat(folder_, hidden_name_->c_str(), &replaced, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
  Result<void> allowed = S_ISDIR(replaced.st_mode) ? Result<void>(os_error(EISDIR)) : check(replaced);
  if (!allowed) {
    if (::renameat2(folder_, hidden_name_->c_str(), folder_, name.c_str(), RENAME_EXCHANGE) != 0) {
      // The entry stays under the hidden name: removing it would lose it.
      hidden_name_.reset();
      return os_error(errno);
    }
    return std::move(allowed).error();
  }
  const fs::path replaced_name = *std::exchange(hidden_name_, std::nullopt);
  if (::unlinkat(folder_, replaced_name.c_str(), 0) != 0) return os_error(errno);
  return true;
}

Result<void> ReplacementFile::rename_judged_before(const fs::path& name, const EntryCheck& check) {
  // Without an exchange the entry is judged first and replaced after: one
  // swapped in between is replaced unjudged.
  struct stat taken {};
  if (::fstatat(folder_, name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
    if (auto done = check(taken); !done) return std::move(done).error();
  } else if (errno != ENOENT) {
    return os_error(errno);
  }
  if (::renameat(folder_, hidden_name_->c_str(), folder_, name.c_str()) != 0) return os_error(errno);
  hidden_name_.reset();
  return ok();
}

Result<void> ReplacementFile::copy_to_named_file() {
  // The anonymous file holds the owner and permissions the new file gets.
  struct stat anonymous {};
  if (::fstat(file_.get(), &anonymous) != 0) return os_error(errno);
  QUORVEL_TRY(NamedFile named, create_named(folder_, directory_));
  hidden_name_ = std::move(named.name);
  if (auto done = take_over(named.file.get(), anonymous); !done) return std::move(done).error();
  off_t offset = 0;
  while (offset < anonymous.st_size) {
    const ssize_t copied =
        ::sendfile(named.file.get(), file_.get(), &offset, static_cast<std::size_t>(anonymous.st_size - offset));
    if (copied < 0 && errno != EINTR) return os_error(errno);
    if (copied == 0) return os_error(EIO);
  }
  if (::fsync(named.file.get()) != 0) return os_error(errno);
  file_ = std::move(named.file);
  return ok();
}

}  // namespace quorvel

#include "output/path_resolver.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "output/shared_folder_policy.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// As many links as the system follows in one path before it gives up.
constexpr int kMostLinksFollowed = 40;

struct Folder {
  FileDescriptor descriptor;
  fs::path shown;
};

Result<Folder> open_folder(const char* path, fs::path shown) {
  FileDescriptor folder(::open(path, kOutputFolderFlags));
  if (!folder.valid()) return os_error(errno);
  return Folder{std::move(folder), std::move(shown)};
}

// Links of /proc stand for open files and folders; their text, where it
// reads as a path at all, may name nothing this process can reach.
bool on_proc(const Folder& folder) {
  struct statfs system {};
  return ::fstatfs(folder.descriptor.get(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

Result<fs::path> read_link_at(const Folder& folder, const fs::path& name) {
  std::string text(256, '\0');
  while (true) {
    const ssize_t length = ::readlinkat(folder.descriptor.get(), name.c_str(), text.data(), text.size());
    if (length < 0) return os_error(errno);
    if (static_cast<std::size_t>(length) < text.size()) {
      text.resize(static_cast<std::size_t>(length));
      return fs::path(std::move(text));
    }
    text.resize(text.size() * 2);
  }
}

class LinkFollower {
 public:
  explicit LinkFollower(MissingFolder missing) : missing_(missing) {}

  // Where `path` leads from `start` (used for a relative path).
  Result<OutputPlace> place_of(Folder start, const fs::path& path);
  // The folder `name` in `folder` leads to, made where it is missing and
  // this walk makes folders.
  Result<Folder> enter(Folder folder, const fs::path& name);

 private:
  // The text of the link `name` in `folder` (`link` its metadata), once it
  // counts among the links followed and the shared-folder rule lets it be
  // followed.
  Result<fs::path> text_to_follow(const Folder& folder, const fs::path& name, const struct stat& link);

  MissingFolder missing_;
  int links_left_ = kMostLinksFollowed;
};

Result<OutputPlace> LinkFollower::place_of(Folder start, const fs::path& path) {
  if (path.empty()) return os_error(ENOENT);
  Folder folder = std::move(start);
  if (path.is_absolute()) {
    QUORVEL_TRY(folder, open_folder("/", "/"));
  }
  const fs::path last = path.filename();
  const bool names_folder = last.empty() || last == "." || last == "..";
  for (const fs::path& part : (names_folder ? path : path.parent_path()).relative_path()) {
    if (part.empty() || part == ".") continue;
    QUORVEL_TRY(folder, enter(std::move(folder), part));
  }
  if (names_folder) return OutputPlace{std::move(folder.descriptor), std::move(folder.shown), ".", false};
  struct stat entry {};
  if (::fstatat(folder.descriptor.get(), last.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return os_error(errno);
    return OutputPlace{std::move(folder.descriptor), std::move(folder.shown), last, false};
  }
  if (!S_ISLNK(entry.st_mode) || on_proc(folder)) {
    const bool process_link = S_ISLNK(entry.st_mode);
    return OutputPlace{std::move(folder.descriptor), std::move(folder.shown), last, process_link};
  }
  QUORVEL_TRY(const fs::path text, text_to_follow(folder, last, entry));
  return place_of(std::move(folder), text);
}

Result<Folder> LinkFollower::enter(Folder folder, const fs::path& name) {
  fs::path shown = folder.shown / name;
  struct stat entry {};
  if (::fstatat(folder.descriptor.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT || missing_ == MissingFolder::Fail) return os_error(errno);
    QUORVEL_TRY(FileDescriptor made, open_folder_step(folder.descriptor.get(), name, shown, MissingFolder::Make));
    return Folder{std::move(made), std::move(shown)};
  }
  if (!S_ISLNK(entry.st_mode)) {
    // A link swapped in since is not followed.
    QUORVEL_TRY(FileDescriptor entered, open_folder_step(folder.descriptor.get(), name, shown, MissingFolder::Fail));
    return Folder{std::move(entered), std::move(shown)};
  }
  if (on_proc(folder)) {
    // The system follows a link of /proc itself.
    FileDescriptor entered(::openat(folder.descriptor.get(), name.c_str(), kOutputFolderFlags));
    if (!entered.valid()) return os_error(errno);
    return Folder{std::move(entered), std::move(shown)};
  }
  QUORVEL_TRY(const fs::path text, text_to_follow(folder, name, entry));
  QUORVEL_TRY(OutputPlace place, place_of(std::move(folder), text));
  return enter(Folder{std::move(place.folder), std::move(place.shown)}, place.name);
}

Result<fs::path> LinkFollower::text_to_follow(const Folder& folder, const fs::path& name, const struct stat& link) {
  if (links_left_-- == 0) return os_error(ELOOP);
  struct stat metadata {};
  if (::fstat(folder.descriptor.get(), &metadata) != 0) return os_error(errno);
  if (auto allowed = check_entry_of_shared_folder(metadata, link, folder.shown / name); !allowed) {
    return std::move(allowed).error();
  }
  return read_link_at(folder, name);
}

}  // namespace

Result<OutputPlace> resolve_output_path(const fs::path& path) {
  QUORVEL_TRY(Folder working_directory, open_folder(".", fs::path()));
  return LinkFollower(MissingFolder::Fail).place_of(std::move(working_directory), path);
}

Result<FileDescriptor> resolve_output_folder(const fs::path& path, MissingFolder missing) {
  QUORVEL_TRY(Folder working_directory, open_folder(".", fs::path()));
  LinkFollower follower(missing);
  QUORVEL_TRY(OutputPlace place, follower.place_of(std::move(working_directory), path));
  QUORVEL_TRY(Folder folder, follower.enter(Folder{std::move(place.folder), std::move(place.shown)}, place.name));
  return std::move(folder.descriptor);
}

}  // namespace quorvel

/*
 * Lists an open folder and removes folder trees, working from descriptors rather than full paths.
 * remove_tree opens the folder, has for_each_entry call it again for each entry inside, and
 * removes the emptied folder last. An entry that vanishes along the way counts as already gone in
 * both.
 */
#include "output/folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

#include "quorvel/types/os_file.h"

namespace quorvel {
namespace {

struct ListingCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

using Listing = std::unique_ptr<DIR, ListingCloser>;

// A listing of `folder` on a descriptor of its own (an O_PATH one cannot be read).
Result<Listing> open_listing(int folder) {
  // Opening "." anew, unlike dup, gives the listing its own read position, so listings of the same
  // folder do not disturb each other.
  const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return os_error(errno);
  Listing listing(::fdopendir(readable));
  if (listing) return listing;
  // fdopendir takes over the descriptor only on success, so it is closed by hand here, after
  // saving errno, which close may change.
  const int error = errno;
  ::close(readable);
  return os_error(error);
}

}  // namespace

Result<void> for_each_entry(int folder, const std::function<bool(const char*, const struct stat&)>& visit) {
  QUORVEL_TRY(const Listing listing, open_listing(folder));
  while (true) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) return errno == 0 ? ok() : Result<void>(os_error(errno));
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat metadata {};
    if (::fstatat(::dirfd(listing.get()), entry->d_name, &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return os_error(errno);
    }
    if (!visit(entry->d_name, metadata)) return ok();
  }
}

Result<void> remove_tree(int folder, const std::filesystem::path& name) {
  // O_NOFOLLOW with O_PATH opens a link itself, which O_DIRECTORY refuses.
  const FileDescriptor inside(::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!inside.valid()) {
    if (errno == ENOENT) return ok();
    // ENOTDIR means a file, a link or another entry that is no folder, which a plain unlink
    // removes.
    if (errno != ENOTDIR) return os_error(errno);
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return os_error(errno);
    return ok();
  }
  // The visitor can only answer whether to go on, so the first error inside is carried out through
  // `emptied`, and returning false ends the listing.
  Result<void> emptied = ok();
  const Result<void> listed = for_each_entry(inside.get(), [&](const char* entry, const struct stat&) {
    emptied = remove_tree(inside.get(), entry);
    return static_cast<bool>(emptied);
  });
  if (!listed) return listed;
  if (!emptied) return emptied;
  // An entry added after the listing makes this fail, and the error is returned rather than the
  // listing repeated.
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return os_error(errno);
  return ok();
}

}  // namespace quorvel

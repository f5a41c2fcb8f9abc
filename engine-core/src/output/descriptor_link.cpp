/*
 * Turns the name of a /proc link into one of this process's descriptor numbers where it is one,
 * and writes bytes to what the link stands for. The number decides the route: a regular file
 * behind an own descriptor is written through a duplicate of it, and everything else is opened
 * through the link. Both routes end in write_and_close, which takes over the descriptor it is
 * given.
 */
#include "output/descriptor_link.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <utility>

#include "quorvel/types/path_text.h"

namespace quorvel {
namespace {

bool same_file(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

std::optional<int> own_descriptor_of(int folder, const std::filesystem::path& name) {
  const std::string& text = name.native();
  int descriptor = -1;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), descriptor);
  // The whole name has to be the number: "12x" stops at "x" and an empty name fails to parse, so
  // neither names a descriptor.
  if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  struct stat links {};
  if (::fstat(folder, &links) != 0) return std::nullopt;
  // The folder is recognised by device and inode, not by its path, so it does not matter which
  // path led to it.
  for (const char* own_folder : {"/proc/self/fd", "/proc/thread-self/fd"}) {
    struct stat own {};
    if (::stat(own_folder, &own) == 0 && same_file(own, links)) return descriptor;
  }
  return std::nullopt;
}

Result<void> write_descriptor_link(const EntryFolder& folder, const std::filesystem::path& name, std::optional<int> own,
                                   std::span<const std::uint8_t> bytes) {
  const std::string shown = path_display(folder.shown / name);
  if (own) {
    const int flags = ::fcntl(*own, F_GETFL);
    if (flags == -1) return os_error(errno);
    // Opening the link anew would give write access the descriptor lacks.
    if ((flags & O_ACCMODE) == O_RDONLY) {
      return QuorvelEngineError::io("'" + shown + "' stands for descriptor " + std::to_string(*own) +
                                    ", which is not open for writing");
    }
    struct stat open_file {};
    if (::fstat(*own, &open_file) != 0) return os_error(errno);
    // The bytes go through a duplicate because write_and_close closes what it gets; `*own` stays
    // open for the rest of the program.
    if (S_ISREG(open_file.st_mode)) {
      // A duplicate shares the open file's offset and append mode.
      FileDescriptor duplicate(::fcntl(*own, F_DUPFD_CLOEXEC, 0));
      if (!duplicate.valid()) return os_error(errno);
      return write_and_close(std::move(duplicate), bytes);
    }
  }
  // Pipes, terminals and devices of this process come here too. The link has to be followed, since
  // it is itself the last component.
  QUORVEL_TRY(OpenedEntry opened, open_for_writing_in_place(folder.descriptor, name, LastLink::Follow));
  if (!opened.file) {
    return QuorvelEngineError::io("'" + shown + "' stands for a file this process does not hold open: not written");
  }
  return write_and_close(std::move(*opened.file), bytes);
}

}  // namespace quorvel

#include "output/descriptor_link.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "output/entry_write.h"
#include "quorvel/types/path_text.h"

namespace quorvel {
namespace {

bool same_file(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The descriptor of this process `link` stands for, where it is one of
// /proc/self/fd (also reached as /dev/fd, /proc/<this pid>/fd or
// /proc/thread-self/fd).
std::optional<int> own_descriptor(const OutputPlace& link) {
  const std::string& name = link.name.native();
  int descriptor = -1;
  const auto [end, failure] = std::from_chars(name.data(), name.data() + name.size(), descriptor);
  if (failure != std::errc() || end != name.data() + name.size()) return std::nullopt;
  struct stat folder {};
  if (::fstat(link.folder.get(), &folder) != 0) return std::nullopt;
  for (const char* own_folder : {"/proc/self/fd", "/proc/thread-self/fd"}) {
    struct stat own {};
    if (::stat(own_folder, &own) == 0 && same_file(own, folder)) return descriptor;
  }
  return std::nullopt;
}

}  // namespace

Result<void> write_descriptor_link(const OutputPlace& link, std::span<const std::uint8_t> bytes) {
  const std::optional<int> own = own_descriptor(link);
  struct stat open_file {};
  if (own && ::fstat(*own, &open_file) == 0 && S_ISREG(open_file.st_mode)) {
    // A duplicate shares the open file's offset and append mode.
    FileDescriptor duplicate(::fcntl(*own, F_DUPFD_CLOEXEC, 0));
    if (!duplicate.valid()) return os_error(errno);
    return write_and_close(std::move(duplicate), bytes);
  }
  QUORVEL_TRY(std::optional<FileDescriptor> opened,
              open_unless_regular(link.folder.get(), link.name, LastLink::Follow));
  if (!opened) {
    return QuorvelEngineError::io("'" + path_display(link.shown / link.name) +
                                  "' stands for a file this process does not hold open: not written");
  }
  return write_and_close(std::move(*opened), bytes);
}

}  // namespace quorvel

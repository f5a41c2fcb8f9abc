#include "quorvel/output/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "output/call_hearing_signals.h"
#include "output/descriptor_link.h"
#include "output/entry_write.h"
#include "output/path_resolver.h"
#include "output/replacement_file.h"
#include "quorvel/types/os_file.h"
#include "quorvel/types/path_text.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The error of a regular file whose new contents could not be made ready:
// it is left as it was. An interruption stays what it is.
QuorvelEngineError no_replacement_file(const EntryFolder& folder, const fs::path& name, QuorvelEngineError reason) {
  if (reason == stopped_error()) return reason;
  fs::path directory = name.has_parent_path() ? folder.shown / name.parent_path() : folder.shown;
  if (directory.empty()) directory = ".";
  return QuorvelEngineError::io("cannot make a temporary file in '" + path_display(directory) +
                                "' to replace the file: " + reason.fields()[0]);
}

}  // namespace

Result<void> write_and_close(FileDescriptor file, std::span<const std::uint8_t> bytes) {
  if (auto written = write_all(file.get(), bytes); !written) return std::move(written).error();
  struct stat metadata {};
  if (::fstat(file.get(), &metadata) != 0) return os_error(errno);
  if (S_ISREG(metadata.st_mode) && ::fsync(file.get()) != 0) return os_error(errno);
  return file.close();
}

Result<std::optional<FileDescriptor>> open_unless_regular(int folder, const fs::path& name, LastLink last_link) {
  const int no_follow = last_link == LastLink::Refuse ? O_NOFOLLOW : 0;
  QUORVEL_TRY(const int opened, call_hearing_signals([&] {
                return ::openat(folder, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | no_follow);
              }));
  FileDescriptor file(opened);
  struct stat metadata {};
  if (::fstat(file.get(), &metadata) != 0) return os_error(errno);
  if (S_ISREG(metadata.st_mode)) return std::optional<FileDescriptor>();
  return std::optional(std::move(file));
}

Result<void> replace_entry(const EntryFolder& folder, const fs::path& name, OtherEntry other,
                           std::span<const std::uint8_t> bytes) {
  struct stat existing {};
  const bool present = ::fstatat(folder.descriptor, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  const bool regular = present && S_ISREG(existing.st_mode);
  const bool other_kind = present && !regular && !S_ISLNK(existing.st_mode);
  // No name to put a file under ("", "out/"): opening it says why.
  if (!name.has_filename() || name == "." || (other_kind && other == OtherEntry::WriteInPlace)) {
    QUORVEL_TRY(std::optional<FileDescriptor> opened, open_unless_regular(folder.descriptor, name, LastLink::Refuse));
    if (opened) return write_and_close(std::move(*opened), bytes);
  }
  // A new file meets the errors making it would; an existing one is kept.
  const auto kept_or_plain = [&](QuorvelEngineError reason) {
    return regular ? no_replacement_file(folder, name, std::move(reason)) : std::move(reason);
  };
  Result<ReplacementFile> replacement = ReplacementFile::create_in(folder.descriptor, name.parent_path());
  if (!replacement) return kept_or_plain(std::move(replacement).error());
  if (regular) {
    if (auto taken = replacement->take_over_from(existing); !taken) return std::move(taken).error();
  }
  if (auto filled = replacement->fill(bytes); !filled) return kept_or_plain(std::move(filled).error());
  return replacement->rename_over(name);
}

Result<void> replace_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
  if (auto whole = check_no_nul(target); !whole) return std::move(whole).error();
  QUORVEL_TRY(const OutputPlace place, resolve_output_path(target));
  if (place.process_link) return write_descriptor_link(place, bytes);
  return replace_entry(EntryFolder{place.folder.get(), place.shown}, place.name, OtherEntry::WriteInPlace, bytes);
}

}  // namespace quorvel

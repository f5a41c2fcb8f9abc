#include "output/entry_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "output/call_hearing_signals.h"
#include "output/replacement_file.h"
#include "output/shared_folder_policy.h"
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

// The shared-folder rule for what stands at `name`, never followed here:
// links at the name are replaced, so only FIFOs and regular files are judged.
Result<void> check_entry_at_name(const struct stat& folder, const struct stat& entry, const fs::path& shown) {
  if (S_ISLNK(entry.st_mode)) return ok();
  return check_entry_of_shared_folder(folder, entry, shown);
}

}  // namespace

Result<void> write_and_close(FileDescriptor file, std::span<const std::uint8_t> bytes) {
  if (auto written = write_all(file.get(), bytes); !written) return std::move(written).error();
  struct stat metadata {};
  if (::fstat(file.get(), &metadata) != 0) return os_error(errno);
  if (S_ISREG(metadata.st_mode) && ::fsync(file.get()) != 0) return os_error(errno);
  return file.close();
}

Result<OpenedEntry> open_for_writing_in_place(int folder, const fs::path& name, LastLink last_link) {
  const int no_follow = last_link == LastLink::Refuse ? O_NOFOLLOW : 0;
  QUORVEL_TRY(const int opened, call_hearing_signals([&] {
                return ::openat(folder, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | no_follow);
              }));
  FileDescriptor file(opened);
  OpenedEntry entry{std::nullopt, {}};
  if (::fstat(file.get(), &entry.metadata) != 0) return os_error(errno);
  if (!S_ISREG(entry.metadata.st_mode)) entry.file = std::move(file);
  return entry;
}

Result<void> replace_entry(const EntryFolder& folder, const fs::path& name, OtherEntry other,
                           std::span<const std::uint8_t> bytes) {
  const fs::path shown = folder.shown / name;
  struct stat folder_metadata {};
  if (::fstat(folder.descriptor, &folder_metadata) != 0) return os_error(errno);
  struct stat existing {};
  const bool present = ::fstatat(folder.descriptor, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  // Judged before the open, so that a planted FIFO cannot hold the call
  // until its owner reads.
  if (present) {
    if (auto allowed = check_entry_at_name(folder_metadata, existing, shown); !allowed) return allowed;
  }
  bool regular = present && S_ISREG(existing.st_mode);
  const bool other_kind = present && !regular && !S_ISLNK(existing.st_mode);
  // No name to put a file under ("", "out/"): opening it says why.
  if (!name.has_filename() || name == "." || (other_kind && other == OtherEntry::WriteInPlace)) {
    QUORVEL_TRY(OpenedEntry opened, open_for_writing_in_place(folder.descriptor, name, LastLink::Refuse));
    // Judged again on what was opened: an entry swapped in since the first
    // look is closed unwritten, so its reader gets nothing.
    if (auto allowed = check_entry_at_name(folder_metadata, opened.metadata, shown); !allowed) return allowed;
    if (opened.file) return write_and_close(std::move(*opened.file), bytes);
    existing = opened.metadata;
    regular = true;
  }
  // A new file meets the errors making it would; an existing one is kept.
  // In a shared folder no other user may rename or remove an entry of this
  // process's user or of the folder's owner, so the regular file judged
  // above is the one replaced.
  const auto kept_or_plain = [&](QuorvelEngineError reason) {
    return regular ? no_replacement_file(folder, name, std::move(reason)) : std::move(reason);
  };
  Result<ReplacementFile> replacement = ReplacementFile::create_in(folder.descriptor, name.parent_path());
  if (!replacement) return kept_or_plain(std::move(replacement).error());
  if (regular) {
    if (auto taken = replacement->take_over_from(existing); !taken) return std::move(taken).error();
  }
  if (auto filled = replacement->fill(bytes); !filled) return kept_or_plain(std::move(filled).error());
  // Another user may plant a file at a name found free while the new file
  // was written: it is judged like one found at the first look.
  if (present || !is_shared_folder(folder_metadata)) return replacement->rename_over(name);
  const ReplacementFile::EntryCheck check_taken_name = [&](const struct stat& taken) {
    return check_entry_at_name(folder_metadata, taken, shown);
  };
  return replacement->rename_over(name, &check_taken_name);
}

}  // namespace quorvel

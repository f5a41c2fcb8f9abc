#include "output/entry_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "output/call_hearing_signals.h"
#include "output/replacement_file.h"
#include "output/shared_folder_policy.h"
#include "quorvel/types/logging.h"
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
// links at the name are replaced, so only FIFOs and regular files are judged,
// and a folder is never replaced.
Result<void> check_entry_at_name(const struct stat& folder, const struct stat& entry, const fs::path& shown) {
  if (S_ISDIR(entry.st_mode)) return folder_not_replaced(folder, entry, shown, os_error(EISDIR));
  if (S_ISLNK(entry.st_mode)) return ok();
  return check_entry_of_shared_folder(folder, entry, shown);
}

constexpr std::string_view kLogTarget = "quorvel_engine_core::output";

// The new file placed, what stood at the name is left under a hidden name.
void warn_left_behind(const EntryFolder& folder, const struct stat& folder_metadata, const fs::path& name,
                      const LeftBehind& left) {
  const fs::path shown = folder.shown / name;
  const std::string what = left.entry ? entry_named(folder_metadata, *left.entry, shown) : "the entry";
  const std::string undone = left.refusal ? "put back" : "removed";
  log_event(LogLevel::Warn, kLogTarget,
            "'" + path_display(shown) + "' was replaced, but " + what + " that stood there could not be " + undone +
                " and is left as '" + path_display(folder.shown / left.hidden_name) + "': " + left.reason.fields()[0]);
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
  Result<int> opened =
      call_hearing_signals([&] { return ::openat(folder, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | no_follow); });
  struct stat refused {};
  // A socket cannot be opened as a file, but the system checks the caller's
  // permission first: one the caller may not write to is told the same way.
  if (!opened && opened.error() == os_error(EACCES) &&
      ::fstatat(folder, name.c_str(), &refused, last_link == LastLink::Refuse ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
      S_ISSOCK(refused.st_mode)) {
    return os_error(ENXIO);
  }
  QUORVEL_TRY(const int descriptor, std::move(opened));
  FileDescriptor file(descriptor);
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
    regular = true;
  }
  // A new file meets the errors making it would; an existing one is kept.
  const auto kept_or_plain = [&](QuorvelEngineError reason) {
    QuorvelEngineError told = unless_folder_removed(folder.descriptor, folder.shown, name, reason);
    if (told != reason) return told;
    return regular ? no_replacement_file(folder, name, std::move(reason)) : std::move(reason);
  };
  Result<ReplacementFile> replacement = ReplacementFile::create_in(folder.descriptor, name.parent_path());
  if (!replacement) return kept_or_plain(std::move(replacement).error());
  if (auto filled = replacement->fill(bytes); !filled) return kept_or_plain(std::move(filled).error());
  // Another user may swap an entry in at the name while the new file is
  // written, also for one judged above: what the rename replaces is judged
  // by the same rule as it is replaced.
  const EntryRules rules{
      [&](const struct stat& replaced) { return check_entry_at_name(folder_metadata, replaced, shown); },
      [&](const struct stat& standing) {
        // A sticky folder lets only the owner of an entry or of the folder replace it.
        return is_shared_folder(folder_metadata) ? not_replaceable(folder_metadata, standing, shown) : os_error(EPERM);
      }};
  Result<std::optional<LeftBehind>> placed = replacement->rename_over(name, rules);
  if (!placed) return unless_folder_removed(folder.descriptor, folder.shown, name, std::move(placed).error());
  if (*placed) warn_left_behind(folder, folder_metadata, name, **placed);
  return ok();
}

}  // namespace quorvel

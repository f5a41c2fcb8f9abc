// The new file that replaces an entry of a folder: written whole and flushed
// to the disk, then renamed over the entry, so readers see the old contents
// or the new ones, never a part.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "quorvel/types/os_file.h"
#include "quorvel/types/result.h"

namespace quorvel {

// Writes every byte, going on after signals unless the thread's stop scope
// (stop_scope.h) asks to stop. Io error of the system, or stopped_error().
Result<void> write_all(int descriptor, std::span<const std::uint8_t> bytes);

// How an entry found at the name a file replaces is judged.
struct EntryRules {
  // Whether the entry (its metadata, not followed) may be replaced: its
  // refusal otherwise.
  std::function<Result<void>(const struct stat&)> check;
  // Why an entry this process may not move stays (the system said EPERM:
  // a sticky folder keeps it to its owner and the folder's).
  std::function<QuorvelEngineError(const struct stat&)> not_movable;
};

// What stood at the name, left under a hidden name although the new file was
// placed: it could not be removed, or, refused, not be put back.
struct LeftBehind {
  // Its metadata, where it could be looked at.
  std::optional<struct stat> entry;
  std::filesystem::path hidden_name;  // relative to the folder
  // Its refusal, where it was refused.
  std::optional<QuorvelEngineError> refusal;
  // Why it could not be removed or put back.
  QuorvelEngineError reason;
};

class ReplacementFile {
 public:
  // Creates the file in `directory` (relative to the open folder `folder`,
  // the folder itself when empty). Where the file system allows, the file
  // has no name until it is put in place, with the permissions a plain
  // create gives (0666 less the umask). Elsewhere it has a hidden name from
  // the start, and no access for group and others, nor another owner, until
  // it is filled and about to be placed. Io error of the system.
  static Result<ReplacementFile> create_in(int folder, const std::filesystem::path& directory);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Removes the hidden name unless the file was put in place.
  ~ReplacementFile();

  // Writes `bytes` and flushes them to the disk. Io error of the system, or
  // stopped_error().
  Result<void> fill(std::span<const std::uint8_t> bytes);

  // Puts the filled file at `name` (relative to the folder), then flushes
  // the folder's entries to the disk, so that the old entry cannot come back
  // after a power cut (where this process may not read the folder, its
  // whole file system is flushed).
  //
  // Just before, what stands at the name is judged by `rules.check`, and
  // the file takes the owner and group of the regular file it replaces
  // where this process may set them, and its permissions without the
  // set-user-id and set-group-id bits (those were granted to the old
  // contents, not the new); a hidden file that replaces no file gets a plain
  // create's permissions.
  //
  // A file without a name is linked straight to a free name. An entry that
  // stands at the name is exchanged with the file and judged again as it
  // comes out, through a descriptor (a folder fails with EISDIR where the
  // check lets it through): refused, or where it cannot be looked at, it is
  // put back over the file and the refusal (the error) returned; accepted,
  // it is removed. Its owner may take it away from the hidden name at any
  // moment: the file is placed then. Only where the file system has no
  // exchange is the entry judged before a plain rename. An entry that cannot
  // be moved (EPERM) fails with rules.not_movable, a name that came free
  // meanwhile is tried again.
  //
  // A kill can leave the file, or the entry it replaced, under a hidden name
  // only while a hidden name is needed: from the start where the file system
  // has no files without names, else between the exchange's two steps. The
  // file placed, what stood at the name may be left under its hidden name
  // where the system would not remove it or put it back: returned so. Io
  // error of the system; a failed flush is reported although the file was
  // placed.
  Result<std::optional<LeftBehind>> rename_over(const std::filesystem::path& name, const EntryRules& rules);

 private:
  ReplacementFile(int folder, std::filesystem::path directory, FileDescriptor file,
                  std::optional<std::filesystem::path> hidden_name);

  Result<void> take_over_at(const std::filesystem::path& name, const EntryRules& rules);
  Result<void> place_at(const std::filesystem::path& name, const EntryRules& rules);
  // Each of these: whether the file was placed (false: the name changed
  // meanwhile and is tried again).
  Result<bool> exchange_judged(const std::filesystem::path& name, const EntryRules& rules);
  Result<bool> put_back(const std::filesystem::path& name, QuorvelEngineError reason,
                        const std::optional<struct stat>& refused);
  Result<bool> rename_judged_before(const std::filesystem::path& name, const EntryRules& rules);
  Result<bool> not_moved(const std::filesystem::path& name, const EntryRules& rules) const;
  // Copies the anonymous file to a hidden named one, which it becomes.
  Result<void> copy_to_named_file();

  int folder_;
  std::filesystem::path directory_;
  FileDescriptor file_;
  // Set while the file has a name of its own in the folder.
  std::optional<std::filesystem::path> hidden_name_;
  std::optional<LeftBehind> left_behind_;
};

}  // namespace quorvel

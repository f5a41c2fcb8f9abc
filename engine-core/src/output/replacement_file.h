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

class ReplacementFile {
 public:
  // Creates the file in `directory` (relative to the open folder `folder`,
  // the folder itself when empty) with the permissions a plain create gives
  // (0666 less the umask). Where the file system allows, the file has no name
  // until it is filled, so a process killed while writing leaves nothing
  // behind; elsewhere it has a hidden name from the start. Io error of the
  // system.
  static Result<ReplacementFile> create_in(int folder, const std::filesystem::path& directory);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Removes the hidden name unless the file was renamed.
  ~ReplacementFile();

  // Takes the owner and group of the file being replaced where this process
  // may set them, and its permissions without the set-user-id and
  // set-group-id bits: those were granted to the old contents, not the new.
  Result<void> take_over_from(const struct stat& replaced);

  // Writes `bytes`, flushes them to the disk and gives the file its hidden
  // name. Where a file without a name cannot be given one (no /proc, and
  // empty-path links kept to privileged processes), the bytes go again to a
  // file named from the start. Io error of the system, or stopped_error().
  Result<void> fill(std::span<const std::uint8_t> bytes);

  // Renames the filled file over `name` (relative to the folder), then
  // flushes the folder's entries to the disk, so that the old file cannot
  // come back after a power cut (where this process may not read the folder,
  // its whole file system is flushed). Io error of the system; a failed
  // flush is reported although the file was replaced. With
  // `check_taken_name` (a name found free in a shared folder), an entry that
  // took the name meanwhile is replaced only if that check accepts its
  // metadata (not followed); else the check's error is returned and the
  // entry stays as it was.
  using EntryCheck = std::function<Result<void>(const struct stat&)>;
  Result<void> rename_over(const std::filesystem::path& name, const EntryCheck* check_taken_name = nullptr);

 private:
  ReplacementFile(int folder, std::filesystem::path directory, FileDescriptor file,
                  std::optional<std::filesystem::path> hidden_name);

  Result<void> refill_named_file(std::span<const std::uint8_t> bytes);
  // Renames the file to `name` unless an entry stands there: whether it did.
  Result<bool> rename_into_free_name(const std::filesystem::path& name);

  int folder_;
  std::filesystem::path directory_;
  FileDescriptor file_;
  // Set while the file has a name of its own in the folder.
  std::optional<std::filesystem::path> hidden_name_;
};

}  // namespace quorvel

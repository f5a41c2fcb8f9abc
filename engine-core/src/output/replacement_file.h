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
  // the folder itself when empty). Where the file system allows, the file
  // has no name until it is put in place, with the permissions a plain
  // create gives (0666 less the umask). Elsewhere it has a hidden name from
  // the start and no access for group and others until it is filled. Io
  // error of the system.
  static Result<ReplacementFile> create_in(int folder, const std::filesystem::path& directory);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Removes the hidden name unless the file was put in place.
  ~ReplacementFile();

  // Takes the owner and group of the file being replaced where this process
  // may set them, and its permissions without the set-user-id and
  // set-group-id bits: those were granted to the old contents, not the new.
  Result<void> take_over_from(const struct stat& replaced);

  // Writes `bytes` and flushes them to the disk; a hidden file that takes
  // over from nothing gets a plain create's permissions after that. Io
  // error of the system, or stopped_error().
  Result<void> fill(std::span<const std::uint8_t> bytes);

  // Puts the filled file at `name` (relative to the folder), then flushes
  // the folder's entries to the disk, so that the old entry cannot come back
  // after a power cut (where this process may not read the folder, its
  // whole file system is flushed). A file without a name is linked straight
  // to a free name. An entry that stands at the name is exchanged with the
  // file and judged as it comes out, by `check` (its metadata, not
  // followed; a folder fails with EISDIR): refused, it is exchanged back and
  // the check's error returned; accepted, it is removed. Only where the file
  // system has no exchange is the entry judged before a plain rename. A kill
  // can leave the file, or the entry it replaced, under a hidden name only
  // while a hidden name is needed: from the start where the file system has
  // no files without names, else between the exchange's two steps. Io error
  // of the system; a failed flush is reported although the file was placed.
  using EntryCheck = std::function<Result<void>(const struct stat&)>;
  Result<void> rename_over(const std::filesystem::path& name, const EntryCheck& check);

 private:
  ReplacementFile(int folder, std::filesystem::path directory, FileDescriptor file,
                  std::optional<std::filesystem::path> hidden_name);

  Result<void> place_at(const std::filesystem::path& name, const EntryCheck& check);
  // Exchanges the hidden file with the entry at `name` and judges it:
  // whether the exchange happened (false: the entry went away meanwhile).
  Result<bool> exchange_judged(const std::filesystem::path& name, const EntryCheck& check);
  Result<void> rename_judged_before(const std::filesystem::path& name, const EntryCheck& check);
  // Copies the anonymous file to a hidden named one, which it becomes.
  Result<void> copy_to_named_file();

  int folder_;
  std::filesystem::path directory_;
  FileDescriptor file_;
  // Set while the file has a name of its own in the folder.
  std::optional<std::filesystem::path> hidden_name_;
  bool taken_over_ = false;
};

}  // namespace quorvel

// The new file that replaces an entry of a folder: written whole and flushed
// to the disk, then renamed over the entry, so readers see the old contents
// or the new ones, never a part.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "quorvel/types/os_file.h"
#include "quorvel/types/result.h"

namespace quorvel {

// Writes every byte, going on after interruptions. Io error of the system.
Result<void> write_all(int descriptor, std::span<const std::uint8_t> bytes);

class ReplacementFile {
 public:
  // Creates the file in `directory` (relative to the open folder `folder`,
  // the folder itself when empty) with the permissions a plain create gives
  // (0666 less the umask). Where the file system allows, the file has no name
  // until just before its rename, so a process killed while writing leaves
  // nothing behind; elsewhere it has a hidden name from the start. Io error
  // of the system.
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

  // Writes `bytes`, flushes them to the disk, and renames the file over
  // `name` (relative to the folder). On failure the new file is removed and
  // the entry is as it was.
  Result<void> write_and_rename_to(const std::filesystem::path& name, std::span<const std::uint8_t> bytes);

 private:
  ReplacementFile(int folder, std::filesystem::path directory, FileDescriptor file,
                  std::optional<std::filesystem::path> hidden_name);

  int folder_;
  std::filesystem::path directory_;
  FileDescriptor file_;
  // Set while the file has a name of its own in the folder.
  std::optional<std::filesystem::path> hidden_name_;
};

}  // namespace quorvel

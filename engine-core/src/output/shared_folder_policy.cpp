#include "output/shared_folder_policy.h"

#include <unistd.h>

#include <string>

#include "quorvel/types/path_text.h"

namespace quorvel {
namespace {

// What the engine would have done with the entry, for the refusal.
const char* refused_use(mode_t entry_mode) {
  if (S_ISLNK(entry_mode)) return "follow the symbolic link";
  if (S_ISFIFO(entry_mode)) return "write into the FIFO";
  return "replace the file";
}

}  // namespace

bool is_shared_folder(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWOTH | S_IWGRP)) != 0;
}

Result<void> check_entry_of_shared_folder(const struct stat& folder, const struct stat& entry,
                                          const std::filesystem::path& shown) {
  const bool planted_kind = S_ISLNK(entry.st_mode) || S_ISFIFO(entry.st_mode) || S_ISREG(entry.st_mode);
  if (!planted_kind || !is_shared_folder(folder)) return ok();
  if (entry.st_uid == ::geteuid() || entry.st_uid == folder.st_uid) return ok();
  const char* writable_by = (folder.st_mode & S_IWOTH) != 0 ? "world-writable" : "group-writable";
  return QuorvelEngineError::io("refusing to " + std::string(refused_use(entry.st_mode)) + " '" + path_display(shown) +
                                "' of user " + std::to_string(entry.st_uid) + " in the sticky " + writable_by +
                                " folder of user " + std::to_string(folder.st_uid));
}

}  // namespace quorvel

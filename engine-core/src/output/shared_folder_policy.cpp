#include "output/shared_folder_policy.h"

#include <unistd.h>

#include <string>

#include "quorvel/types/path_text.h"

namespace quorvel {
namespace {

// What the engine would have done with the entry, for the refusal.
const char* refused_use(mode_t entry_mode) {
  if (S_ISLNK(entry_mode)) return "follow";
  if (S_ISFIFO(entry_mode)) return "write into";
  if (S_ISDIR(entry_mode)) return "enter";
  return "replace";
}

const char* entry_kind(mode_t entry_mode) {
  if (S_ISLNK(entry_mode)) return "symbolic link";
  if (S_ISFIFO(entry_mode)) return "FIFO";
  if (S_ISDIR(entry_mode)) return "folder";
  if (S_ISSOCK(entry_mode)) return "socket";
  if (S_ISCHR(entry_mode) || S_ISBLK(entry_mode)) return "device";
  return "file";
}

// "the FIFO '<entry>' of user <uid> in the sticky world-writable folder of user <uid>".
std::string entry_in_shared_folder(const struct stat& folder, const struct stat& entry,
                                   const std::filesystem::path& shown) {
  const char* writable_by = (folder.st_mode & S_IWOTH) != 0 ? "world-writable" : "group-writable";
  return "the " + std::string(entry_kind(entry.st_mode)) + " '" + path_display(shown) + "' of user " +
         std::to_string(entry.st_uid) + " in the sticky " + writable_by + " folder of user " +
         std::to_string(folder.st_uid);
}

QuorvelEngineError refusal(const struct stat& folder, const struct stat& entry, const std::filesystem::path& shown) {
  return QuorvelEngineError::io("refusing to " + std::string(refused_use(entry.st_mode)) + " " +
                                entry_in_shared_folder(folder, entry, shown));
}

bool of_caller_or_folder_owner(const struct stat& folder, const struct stat& entry) {
  return entry.st_uid == ::geteuid() || entry.st_uid == folder.st_uid;
}

}  // namespace

bool is_shared_folder(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWOTH | S_IWGRP)) != 0;
}

Result<void> check_entry_of_shared_folder(const struct stat& folder, const struct stat& entry,
                                          const std::filesystem::path& shown) {
  const bool planted_kind = S_ISLNK(entry.st_mode) || S_ISFIFO(entry.st_mode) || S_ISREG(entry.st_mode);
  if (!planted_kind || !is_shared_folder(folder) || of_caller_or_folder_owner(folder, entry)) return ok();
  return refusal(folder, entry, shown);
}

Result<void> check_folder_entered(const struct stat& from, const struct stat& entered,
                                  const std::filesystem::path& shown) {
  if (!is_shared_folder(from) || of_caller_or_folder_owner(from, entered) || entered.st_uid == 0) return ok();
  return refusal(from, entered, shown);
}

QuorvelEngineError not_replaceable(const struct stat& folder, const struct stat& entry,
                                   const std::filesystem::path& shown) {
  return QuorvelEngineError::io("cannot replace " + entry_in_shared_folder(folder, entry, shown) +
                                ": only the owner of the entry or of the folder may");
}

}  // namespace quorvel

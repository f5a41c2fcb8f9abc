/*
 * Decides from stat metadata alone whether an entry found in a sticky folder that others may write
 * to can be used, and words the refusals. The two check functions return ok or an Io error, while
 * the remaining public ones answer a question about the folder or build text and errors for a
 * caller whose operation did not go through. Nothing here opens or looks up a path, so a verdict
 * describes the entry as it was when the caller read its metadata. That metadata must be the
 * entry's own: taken through a link, it would show the target's kind and owner and the link rules
 * would not apply.
 */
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
  // Of the kinds check_entry_of_shared_folder refuses, only a regular file gets here; sockets and
  // devices pass that check before any text is built.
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

// "the FIFO '<entry>' of user <uid>".
std::string entry_of_user(const struct stat& entry, const std::filesystem::path& shown) {
  return "the " + std::string(entry_kind(entry.st_mode)) + " '" + path_display(shown) + "' of user " +
         std::to_string(entry.st_uid);
}

// " in the sticky world-writable folder of user <uid>".
std::string in_shared_folder(const struct stat& folder) {
  // The wider permission names the folder when both bits are set: mode 1777 reads
  // "world-writable", 1770 "group-writable". Callers test is_shared_folder first, since any folder
  // without the world bit, even 0755, would be called group-writable here.
  const char* writable_by = (folder.st_mode & S_IWOTH) != 0 ? "world-writable" : "group-writable";
  return " in the sticky " + std::string(writable_by) + " folder of user " + std::to_string(folder.st_uid);
}

std::string refusal_text(const struct stat& folder, const struct stat& entry, const std::filesystem::path& shown) {
  return "refusing to " + std::string(refused_use(entry.st_mode)) + " " + entry_of_user(entry, shown) +
         in_shared_folder(folder);
}

// Compares with the effective user id, so in a set-user-ID program the id it runs with counts, not
// that of the user who started it.
bool of_caller_or_folder_owner(const struct stat& folder, const struct stat& entry) {
  return entry.st_uid == ::geteuid() || entry.st_uid == folder.st_uid;
}

// A link or FIFO is followed or written into: one with another name may have
// been given this one by anyone the machine lets hard-link others' files. A
// regular file is only ever replaced, which leaves its other names alone.
bool hard_linked_to_be_used(const struct stat& entry) {
  return (S_ISLNK(entry.st_mode) || S_ISFIFO(entry.st_mode)) && entry.st_nlink > 1;
}

}  // namespace

bool is_shared_folder(const struct stat& folder) {
  // Both halves are needed: 1777, 1770 and 1775 are shared folders, 0777 is not for want of the
  // sticky bit, and 1755 is not because only its owner may write.
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWOTH | S_IWGRP)) != 0;
}

Result<void> check_entry_of_shared_folder(const struct stat& folder, const struct stat& entry,
                                          const std::filesystem::path& shown) {
  const bool planted_kind = S_ISLNK(entry.st_mode) || S_ISFIFO(entry.st_mode) || S_ISREG(entry.st_mode);
  if (!planted_kind || !is_shared_folder(folder)) return ok();
  // Comes before the ownership test, which would otherwise accept the caller's own link or FIFO
  // with a link count of 2.
  if (hard_linked_to_be_used(entry)) {
    return QuorvelEngineError::io(refusal_text(folder, entry, shown) + ": it has " + std::to_string(entry.st_nlink) +
                                  " hard links, and any user may have made this one");
  }
  if (of_caller_or_folder_owner(folder, entry)) return ok();
  return QuorvelEngineError::io(refusal_text(folder, entry, shown));
}

Result<void> check_folder_entered(const struct stat& from, const struct stat& entered,
                                  const std::filesystem::path& shown) {
  // Root's folders are let through here, while check_entry_of_shared_folder makes no such
  // exception for links, FIFOs and files. With a caller of uid 1000 and a shared folder of uid
  // 1001, entering a folder of uid 0 is fine and one of uid 1002 is refused.
  if (!is_shared_folder(from) || of_caller_or_folder_owner(from, entered) || entered.st_uid == 0) return ok();
  return QuorvelEngineError::io(refusal_text(from, entered, shown));
}

QuorvelEngineError not_replaceable(const struct stat& folder, const struct stat& entry,
                                   const std::filesystem::path& shown) {
  return QuorvelEngineError::io("cannot replace " + entry_named(folder, entry, shown) +
                                ": only the owner of the entry or of the folder may");
}

std::string entry_named(const struct stat& folder, const struct stat& entry, const std::filesystem::path& shown) {
  return entry_of_user(entry, shown) + (is_shared_folder(folder) ? in_shared_folder(folder) : "");
}

QuorvelEngineError not_a_folder(const struct stat& folder, const struct stat& entry, const std::filesystem::path& shown,
                                QuorvelEngineError reason) {
  if (!is_shared_folder(folder)) return reason;
  return QuorvelEngineError::io("cannot enter " + entry_named(folder, entry, shown) + ": it is not a folder");
}

QuorvelEngineError folder_not_replaced(const struct stat& folder, const struct stat& entry,
                                       const std::filesystem::path& shown, QuorvelEngineError reason) {
  if (!is_shared_folder(folder)) return reason;
  return QuorvelEngineError::io("cannot replace " + entry_named(folder, entry, shown) +
                                ": a folder is never replaced by a file");
}

}  // namespace quorvel

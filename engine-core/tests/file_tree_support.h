// Test support for writers of output files: a whole folder tree described
// entry by entry, private device nodes, and calls made without root's
// privilege to bypass permissions.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "quorvel/types/result.h"

namespace quorvel::testing {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>{});
}

inline std::string octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// Every entry below `root` (links not followed), by relative path:
// "file 0644 'text'", "link -> target", "fifo", "char 1,3" or "dir".
inline std::map<std::string, std::string> file_tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat metadata {};
    if (::lstat(entry.path().c_str(), &metadata) != 0) continue;
    std::string description;
    if (S_ISREG(metadata.st_mode)) {
      description = "file " + octal(metadata.st_mode) + " '" + read_text(entry.path()) + "'";
    } else if (S_ISLNK(metadata.st_mode)) {
      description = "link -> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (S_ISFIFO(metadata.st_mode)) {
      description = "fifo";
    } else if (S_ISCHR(metadata.st_mode)) {
      description = "char " + std::to_string(major(metadata.st_rdev)) + "," + std::to_string(minor(metadata.st_rdev));
    } else if (S_ISDIR(metadata.st_mode)) {
      description = "dir";
    } else {
      description = "other";
    }
    entries[entry.path().lexically_relative(root).string()] = description;
  }
  return entries;
}

// Makes a character device node of the memory devices (1,3 is null, 1,7 is
// full) at `path`: a private node, so a broken writer can only replace this
// one and never the system's own. False where this process may not make or
// use device nodes (not root, or a file system mounted nodev).
inline bool make_memory_device(const std::filesystem::path& path, unsigned minor_number) {
  struct statvfs system {};
  if (::geteuid() != 0 || ::statvfs(path.parent_path().c_str(), &system) != 0 || (system.f_flag & ST_NODEV) != 0) {
    return false;
  }
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor_number)) == 0;
}

// What can be read from `descriptor` now, up to its end or until it would wait.
inline std::string read_available(int descriptor) {
  std::string text;
  char buffer[256];
  for (ssize_t count; (count = ::read(descriptor, buffer, sizeof buffer)) > 0;) text.append(buffer, count);
  return text;
}

// The user id that owns nothing, for calls that must not bypass permissions.
inline constexpr uid_t kNobody = 65534;

// Runs `call` in a child process that, when this one is root, first drops to
// the user and group `kNobody` (so permissions hold); returns its error text,
// or "" on success.
inline std::string outcome_without_privilege(const std::function<Result<void>()>& call) {
  int channel[2];
  if (::pipe(channel) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    std::string text = "could not drop privileges";
    if (::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0)) {
      const Result<void> done = call();
      text = done ? "" : done.error().display();
    }
    if (::write(channel[1], text.data(), text.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(channel[1]);
  const std::string text = read_available(channel[0]);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}

}  // namespace quorvel::testing

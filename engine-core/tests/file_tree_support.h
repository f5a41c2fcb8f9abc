// Test support for writers of output files: a whole folder tree described
// entry by entry, private device nodes and file systems, system calls
// refused as systems without a feature refuse them, and calls made in a
// child process (killed, or without root's privilege to bypass permissions).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>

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
// "file 0644 'text'", "link -> target", "fifo", "socket", "char 1,3" or
// "dir"; a file owned by someone else than this process is "file 0640 'text'
// owned 65534:65534".
inline std::map<std::string, std::string> file_tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat metadata {};
    if (::lstat(entry.path().c_str(), &metadata) != 0) continue;
    std::string description;
    if (S_ISREG(metadata.st_mode)) {
      description = "file " + octal(metadata.st_mode) + " '" + read_text(entry.path()) + "'";
      if (metadata.st_uid != ::geteuid() || metadata.st_gid != ::getegid()) {
        description += " owned " + std::to_string(metadata.st_uid) + ":" + std::to_string(metadata.st_gid);
      }
    } else if (S_ISLNK(metadata.st_mode)) {
      description = "link -> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (S_ISFIFO(metadata.st_mode)) {
      description = "fifo";
    } else if (S_ISSOCK(metadata.st_mode)) {
      description = "socket";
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

// Makes this process (a child made for it: the rest of the system never
// sees the mount) see a private tmpfs at `folder`, mounted with `options` as
// `mount -o` takes them. False where it may not (mounts need root).
inline bool mount_private_tmpfs(const std::filesystem::path& folder, const char* options) {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) == 0;
}

// From now on the system call `number` fails with `error` in this process
// and its children whenever the low half of its argument `argument` has
// every bit of `flags` set: the answer of a system that lacks what those
// flags ask for. False where the filter cannot be set (it is written for
// x86-64).
inline bool refuse_system_call(unsigned number, unsigned argument, unsigned flags, int error) {
#if defined(__x86_64__)
  // The low half of a 64-bit argument, on a little-endian machine.
  const unsigned argument_offset = offsetof(seccomp_data, args) + argument * sizeof(std::uint64_t);
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument_offset),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, flags),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, flags, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#else
  return false;
#endif
}

// The user id that owns nothing, for calls that must not bypass permissions.
inline constexpr uid_t kNobody = 65534;

// Drops root's privilege to bypass permissions: from then on this process is
// the user and group `kNobody`. True when it is unprivileged afterwards.
inline bool drop_privilege() {
  return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
}

// Runs `produce` in a child process; the text it returned, or "killed by
// signal <n>" when the child died.
inline std::string text_from_child(const std::function<std::string()>& produce) {
  int channel[2];
  if (::pipe(channel) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    const std::string text = produce();
    if (::write(channel[1], text.data(), text.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(channel[1]);
  const std::string text = read_available(channel[0]);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}

// Runs `call` in a child process after `prepare` (false: it could not, and
// the call is not made); the call's error text, "" on success, "not
// prepared", or "killed by signal <n>" when the child died.
inline std::string outcome_in_child(const std::function<bool()>& prepare, const std::function<Result<void>()>& call) {
  return text_from_child([&]() -> std::string {
    if (!prepare()) return "not prepared";
    const Result<void> done = call();
    return done ? "" : done.error().display();
  });
}

// Runs `call` in a child process that, when this one is root, first drops to
// the user and group `kNobody` (so permissions hold); returns its error text,
// or "" on success.
inline std::string outcome_without_privilege(const std::function<Result<void>()>& call) {
  return outcome_in_child(drop_privilege, call);
}

}  // namespace quorvel::testing

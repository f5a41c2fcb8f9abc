// A file system without files that have no name (NFS, CIFS, many FUSE
// systems), for the tests of the temporary files made instead; preloaded
// into a test child (LD_PRELOAD). Every openat with O_TMPFILE fails with
// EOPNOTSUPP, and every file openat creates is recorded as it was at its
// first moment: a line "<permissions in octal> <name>" appended to the file
// QUORVEL_TEST_CREATED_FILES names. Every write() into a hidden temporary
// file (".quorvel-…") is recorded as the file is at that moment: a line
// "<permissions in octal> <owner's uid>" appended to the file
// QUORVEL_TEST_TEMPORARY_WRITES names.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using OpenAt = int (*)(int, const char*, int, ...);
using Write = ssize_t (*)(int, const void*, std::size_t);

const Write next_write = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));

// Appends `line` to the file the variable `record` names, if any.
void append_record(const char* record, const char* line) {
  const char* path = std::getenv(record);
  if (path == nullptr) return;
  // open(), unlike openat(), is not wrapped here.
  const int log = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (log < 0) return;
  if (next_write(log, line, std::strlen(line)) < 0) std::perror(record);
  ::close(log);
}

void record_created(int file, const char* name) {
  struct stat created {};
  if (::fstat(file, &created) != 0) return;
  char line[4096];
  std::snprintf(line, sizeof line, "%04o %s\n", created.st_mode & 07777, name);
  append_record("QUORVEL_TEST_CREATED_FILES", line);
}

void record_write_into_temporary(int file) {
  if (std::getenv("QUORVEL_TEST_TEMPORARY_WRITES") == nullptr) return;
  char name[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(file);
  const ssize_t length = ::readlink(link.c_str(), name, sizeof name - 1);
  if (length < 0) return;
  name[length] = '\0';
  const char* last = std::strrchr(name, '/');
  struct stat written {};
  if (last == nullptr || std::strncmp(last + 1, ".quorvel-", 9) != 0 || ::fstat(file, &written) != 0) return;
  char line[64];
  std::snprintf(line, sizeof line, "%04o %u\n", written.st_mode & 07777, static_cast<unsigned>(written.st_uid));
  append_record("QUORVEL_TEST_TEMPORARY_WRITES", line);
}

// The open that `next` makes, the mode read from `arguments` where the flags
// say one follows.
int open_at(OpenAt next, int folder, const char* name, int flags, va_list arguments) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const mode_t mode = (flags & O_CREAT) != 0 ? va_arg(arguments, mode_t) : 0;
  const int file = next(folder, name, flags, mode);
  if (file >= 0 && (flags & O_CREAT) != 0) record_created(file, name);
  return file;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int openat(int folder, const char* name, int flags, ...) {
  static const auto next = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat"));
  va_list arguments;
  va_start(arguments, flags);
  const int file = open_at(next, folder, name, flags, arguments);
  va_end(arguments);
  return file;
}

extern "C" __attribute__((visibility("default"))) int openat64(int folder, const char* name, int flags, ...) {
  static const auto next = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat64"));
  va_list arguments;
  va_start(arguments, flags);
  const int file = open_at(next, folder, name, flags, arguments);
  va_end(arguments);
  return file;
}

extern "C" __attribute__((visibility("default"))) ssize_t write(int file, const void* bytes, std::size_t count) {
  record_write_into_temporary(file);
  return next_write(file, bytes, count);
}

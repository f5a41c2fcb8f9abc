// A file system without files that have no name (NFS, CIFS, many FUSE
// systems), for the tests of the temporary files made instead; preloaded
// into a test child (LD_PRELOAD). Every openat with O_TMPFILE fails with
// EOPNOTSUPP, and every file openat creates is recorded as it was at its
// first moment: a line "<permissions in octal> <name>" appended to the file
// QUORVEL_TEST_CREATED_FILES names.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

using OpenAt = int (*)(int, const char*, int, ...);

void record_created(int file, const char* name) {
  const char* record = std::getenv("QUORVEL_TEST_CREATED_FILES");
  struct stat created {};
  if (record == nullptr || ::fstat(file, &created) != 0) return;
  // open(), unlike openat(), is not wrapped here.
  const int log = ::open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (log < 0) return;
  char line[4096];
  const int length = std::snprintf(line, sizeof line, "%04o %s\n", created.st_mode & 07777, name);
  if (length > 0 && ::write(log, line, static_cast<std::size_t>(length)) < 0) std::perror("created-files record");
  ::close(log);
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

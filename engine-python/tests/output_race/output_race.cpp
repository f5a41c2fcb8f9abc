// Another user's moves at the last moment of an output write, for the tests
// of what the engine's rename replaces; preloaded into a test child
// (LD_PRELOAD). It wraps the calls that give a file its name (linkat,
// renameat, renameat2):
// - QUORVEL_TEST_PLANT_AT_RENAME=<file>: just before the first rename whose
//   new name is not a hidden temporary one (".quorvel-…"), <file> is moved
//   to that name, replacing what stood there, as another user could do.
// - QUORVEL_TEST_KILL_ONCE_NAMED=1: the process is killed (SIGKILL) as soon
//   as a link or rename succeeds, the moment a kill leaves the most behind.
// - QUORVEL_TEST_MOVE_ONCE_NAMED=<folder> and QUORVEL_TEST_LINK_IN_ITS_PLACE=
//   <elsewhere>: once the first file gets a name that is not a hidden one,
//   <folder> is moved to <folder>.moved and a link to <elsewhere> takes its
//   place, as another user could do between two files of one call.
// - After the first exchange of two names (renameat2 with RENAME_EXCHANGE),
//   whose first name is the hidden one, a step of what follows on that
//   hidden name: "look" (the first openat or fstatat of it), "put-back" (the
//   next rename between it and another name) or "unlink" (the first unlinkat
//   of it). QUORVEL_TEST_FAIL_AFTER_EXCHANGE=<step> makes that step fail
//   with EIO; QUORVEL_TEST_TAKE_AWAY_BEFORE=<step> and
//   QUORVEL_TEST_TAKEN_TO=<path> rename what the hidden name holds to
//   <path> just before that step ("look": right as the exchange returns), as
//   the owner of what the exchange put there could do.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using RenameAt2 = int (*)(int, const char*, int, const char*, unsigned int);

const RenameAt2 next_renameat2 = reinterpret_cast<RenameAt2>(dlsym(RTLD_NEXT, "renameat2"));
std::atomic<bool> planted{false};

bool hidden_name(const char* name) {
  const char* last = std::strrchr(name, '/');
  return std::strncmp(last == nullptr ? name : last + 1, ".quorvel-", 9) == 0;
}

void plant_before_rename(int folder, const char* name) {
  const char* planted_file = std::getenv("QUORVEL_TEST_PLANT_AT_RENAME");
  if (planted_file == nullptr || hidden_name(name) || planted.exchange(true)) return;
  if (next_renameat2(AT_FDCWD, planted_file, folder, name, 0) != 0) std::perror("planting at the rename");
}

std::atomic<bool> moved{false};

void move_folder_once_named(const char* name) {
  const char* folder = std::getenv("QUORVEL_TEST_MOVE_ONCE_NAMED");
  const char* elsewhere = std::getenv("QUORVEL_TEST_LINK_IN_ITS_PLACE");
  if (folder == nullptr || elsewhere == nullptr || hidden_name(name) || moved.exchange(true)) return;
  const std::string moved_to = std::string(folder) + ".moved";
  if (next_renameat2(AT_FDCWD, folder, AT_FDCWD, moved_to.c_str(), 0) != 0 || ::symlink(elsewhere, folder) != 0) {
    std::perror("moving the folder once named");
  }
}

// The hidden name the first exchange gave what stood at the other name.
std::atomic<bool> exchanged{false};
int exchange_folder = -1;
char exchanged_name[4096];
std::atomic<bool> taken_away{false};
std::atomic<bool> failed{false};

bool is_exchanged_name(int folder, const char* name) {
  return exchanged.load() && folder == exchange_folder && std::strcmp(name, exchanged_name) == 0;
}

bool asked(const char* variable, const char* step) {
  const char* value = std::getenv(variable);
  return value != nullptr && std::strcmp(value, step) == 0;
}

// Just before `step` on the exchanged name: takes it away where asked.
void take_away_before(const char* step) {
  const char* taken_to = std::getenv("QUORVEL_TEST_TAKEN_TO");
  if (taken_to != nullptr && asked("QUORVEL_TEST_TAKE_AWAY_BEFORE", step) && !taken_away.exchange(true) &&
      next_renameat2(exchange_folder, exchanged_name, AT_FDCWD, taken_to, 0) != 0) {
    std::perror("taking away the exchanged entry");
  }
}

// `step` on the exchanged name: whether it is to fail (errno set).
bool fails(const char* step) {
  take_away_before(step);
  if (!asked("QUORVEL_TEST_FAIL_AFTER_EXCHANGE", step) || failed.exchange(true)) return false;
  errno = EIO;
  return true;
}

void note_exchange(int folder, const char* from, unsigned int flags, int result) {
  if (result != 0 || (flags & RENAME_EXCHANGE) == 0 || !hidden_name(from) || exchanged.load()) return;
  exchange_folder = folder;
  std::snprintf(exchanged_name, sizeof exchanged_name, "%s", from);
  exchanged.store(true);
  take_away_before("look");
}

int named(const char* name, int result) {
  if (result != 0) return result;
  if (std::getenv("QUORVEL_TEST_KILL_ONCE_NAMED") != nullptr) std::raise(SIGKILL);
  move_folder_once_named(name);
  return result;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int renameat2(int from_folder, const char* from, int to_folder,
                                                                const char* to, unsigned int flags) {
  plant_before_rename(to_folder, to);
  if (is_exchanged_name(from_folder, from) && fails("put-back")) return -1;
  const int result = named(to, next_renameat2(from_folder, from, to_folder, to, flags));
  note_exchange(from_folder, from, flags, result);
  return result;
}

extern "C" __attribute__((visibility("default"))) int renameat(int from_folder, const char* from, int to_folder,
                                                               const char* to) {
  plant_before_rename(to_folder, to);
  if (is_exchanged_name(from_folder, from) && fails("put-back")) return -1;
  return named(to, next_renameat2(from_folder, from, to_folder, to, 0));
}

extern "C" __attribute__((visibility("default"))) int unlinkat(int folder, const char* name, int flags) {
  using UnlinkAt = int (*)(int, const char*, int);
  static const auto next = reinterpret_cast<UnlinkAt>(dlsym(RTLD_NEXT, "unlinkat"));
  if (is_exchanged_name(folder, name) && fails("unlink")) return -1;
  return next(folder, name, flags);
}

namespace {

using OpenAt = int (*)(int, const char*, int, ...);

int open_at(OpenAt next, int folder, const char* name, int flags, va_list arguments) {
  const mode_t mode = (flags & O_CREAT) != 0 ? va_arg(arguments, mode_t) : 0;
  if (is_exchanged_name(folder, name) && fails("look")) return -1;
  return next(folder, name, flags, mode);
}

template <class Metadata>
int fstat_at(int (*next)(int, const char*, Metadata*, int), int folder, const char* name, Metadata* metadata,
             int flags) {
  if (is_exchanged_name(folder, name) && fails("look")) return -1;
  return next(folder, name, metadata, flags);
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

extern "C" __attribute__((visibility("default"))) int fstatat(int folder, const char* name, struct stat* metadata,
                                                              int flags) {
  using FstatAt = int (*)(int, const char*, struct stat*, int);
  static const auto next = reinterpret_cast<FstatAt>(dlsym(RTLD_NEXT, "fstatat"));
  return fstat_at(next, folder, name, metadata, flags);
}

extern "C" __attribute__((visibility("default"))) int fstatat64(int folder, const char* name, struct stat64* metadata,
                                                                int flags) {
  using FstatAt64 = int (*)(int, const char*, struct stat64*, int);
  static const auto next = reinterpret_cast<FstatAt64>(dlsym(RTLD_NEXT, "fstatat64"));
  return fstat_at(next, folder, name, metadata, flags);
}

extern "C" __attribute__((visibility("default"))) int linkat(int from_folder, const char* from, int to_folder,
                                                             const char* to, int flags) {
  using LinkAt = int (*)(int, const char*, int, const char*, int);
  static const auto next = reinterpret_cast<LinkAt>(dlsym(RTLD_NEXT, "linkat"));
  return named(to, next(from_folder, from, to_folder, to, flags));
}

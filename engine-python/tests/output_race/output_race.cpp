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
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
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
  return named(to, next_renameat2(from_folder, from, to_folder, to, flags));
}

extern "C" __attribute__((visibility("default"))) int renameat(int from_folder, const char* from, int to_folder,
                                                               const char* to) {
  plant_before_rename(to_folder, to);
  return named(to, next_renameat2(from_folder, from, to_folder, to, 0));
}

extern "C" __attribute__((visibility("default"))) int linkat(int from_folder, const char* from, int to_folder,
                                                             const char* to, int flags) {
  using LinkAt = int (*)(int, const char*, int, const char*, int);
  static const auto next = reinterpret_cast<LinkAt>(dlsym(RTLD_NEXT, "linkat"));
  return named(to, next(from_folder, from, to_folder, to, flags));
}

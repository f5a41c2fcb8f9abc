#include "quorvel/output/replace_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "file_tree_support.h"
#include "quorvel/output/output_folder.h"
#include "quorvel/types/stop_scope.h"
#include "scratch_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::file_tree;
using testing::ScratchDir;

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>{});
}

Result<void> replace_with_text(const fs::path& target, std::string_view text) {
  return replace_file(target, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(FileReplaceTest, CreatesOrReplacesTheWholeFileAndLeavesNothingElse) {
  const ScratchDir scratch;
  const fs::path target = scratch.path() / "out.json";
  ASSERT_TRUE(replace_with_text(target, "first, longer contents"));
  ASSERT_TRUE(replace_with_text(target, "second"));
  EXPECT_EQ(read_text(target), "second");
  EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"out.json"});
}

TEST(FileReplaceTest, ReplacedFileKeepsItsPermissions) {
  const ScratchDir scratch;
  const fs::path target = scratch.write("out.csv", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(replace_with_text(target, "new"));
  struct stat written {};
  ASSERT_EQ(::stat(target.c_str(), &written), 0);
  EXPECT_EQ(written.st_mode & 07777, 0640u);
}

TEST(FileReplaceTest, SymbolicLinkIsFollowedAndKept) {
  const ScratchDir scratch;
  const fs::path real = scratch.write("real.json", "old");
  const fs::path link = scratch.path() / "link.json";
  fs::create_symlink(real, link);
  ASSERT_TRUE(replace_with_text(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text(real), "new");
  EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"link.json", "real.json"}));
}

TEST(FileReplaceTest, RefusedTargetsLeaveTheFolderAsItWas) {
  const ScratchDir scratch;
  scratch.write("plain_file", "kept");
  fs::create_directory(scratch.path() / "a_directory");
  const struct {
    const char* target;
    const char* message;
  } cases[] = {
      {"plain_file/out.json", "IO error: Not a directory (os error 20)"},
      {"missing/out.json", "IO error: No such file or directory (os error 2)"},
      {"a_directory", "IO error: Is a directory (os error 21)"},
  };
  for (const auto& refused : cases) {
    const Result<void> written = replace_with_text(scratch.path() / refused.target, "new");
    ASSERT_FALSE(written) << refused.target;
    EXPECT_EQ(written.error().display(), refused.message);
    EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"a_directory", "plain_file"})) << refused.target;
    EXPECT_TRUE(fs::is_empty(scratch.path() / "a_directory"));
  }
  EXPECT_EQ(read_text(scratch.path() / "plain_file"), "kept");
}

// A file-size limit makes the write itself fail part way (EFBIG once
// SIGXFSZ is ignored): the old file stays whole and the partial copy goes.
TEST(FileReplaceTest, FailedWriteKeepsTheOldFileWhole) {
  const ScratchDir scratch;
  const fs::path target = scratch.write("out.json", "old contents");
  struct rlimit previous {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  const sighandler_t previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = previous;
  limited.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const Result<void> written = replace_with_text(target, std::string(100, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "IO error: cannot make a temporary file in '" + scratch.path().string() +
                                           "' to replace the file: File too large (os error 27)");
  EXPECT_EQ(read_text(target), "old contents");
  EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"out.json"});
}

// The two ways a file is named: a path the caller gave (links followed) and a
// name chosen inside an output folder (whatever stands at the name replaced).
enum class Road { Path, Folder };

Result<void> write_through(Road road, const fs::path& target, std::string_view text) {
  const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  if (road == Road::Path) return replace_file(target, bytes);
  QUORVEL_TRY(const OutputFolder folder, OutputFolder::create(target.parent_path()));
  return folder.replace_file(target.filename(), bytes);
}

// The error text of a write, or "" when it succeeded.
std::string outcome(const Result<void>& written) { return written ? "" : written.error().display(); }

using Tree = std::map<std::string, std::string>;

// What writing "new" leaves: the call's outcome ("{out}" stands for the
// output folder's path), every entry of the scratch folder but out/ and
// elsewhere/ themselves, and what a reader of a FIFO planted there got.
struct Written {
  std::string outcome;
  Tree tree;
  std::string read = {};
};

// Who makes the call.
enum class Caller {
  // The process itself.
  Itself,
  // A child as the user nobody (when root), whose files may not grow beyond
  // 2 bytes: a write in place would stop part way.
  NobodyUnderSizeLimit,
  // A child as the user nobody (root only).
  Nobody,
};

struct TargetKind {
  const char* name;
  // Plants what stands at out/target (and beside it); false where this
  // process cannot (device nodes and files of other users need root).
  std::function<bool(const ScratchDir&)> plant;
  Written through_path;
  Written through_folder;
  // Mount options of a private tmpfs at out/ (mounts need root).
  const char* tmpfs = nullptr;
  Caller caller = Caller::Itself;
};

bool plant_link(const ScratchDir& scratch, const char* link, const char* text) {
  fs::create_symlink(text, scratch.path() / link);
  return true;
}

// out/ as a system's temporary folder: sticky, writable by everyone, owned
// by `owner`; `link` in it is owned by `link_owner`. False where this process
// may not give them away.
bool plant_link_in_shared_out(const ScratchDir& scratch, const char* link, const char* text, uid_t owner,
                              uid_t link_owner) {
  const fs::path out = scratch.path() / "out";
  plant_link(scratch, link, text);
  return ::chmod(out.c_str(), 01777) == 0 && ::chown(out.c_str(), owner, owner) == 0 &&
         ::lchown((scratch.path() / link).c_str(), link_owner, link_owner) == 0;
}

bool plant_file(const ScratchDir& scratch, mode_t mode) {
  return ::chmod(scratch.write("out/target", "old").c_str(), mode) == 0;
}

// out/ as a shared folder of `owner` (sticky, writable by everyone or, with
// mode 01770, by its group) holding at out/target what `plant` makes, owned
// by `entry_owner`. False where this process may not give them away.
bool plant_in_shared_out(const ScratchDir& scratch, mode_t folder_mode, uid_t owner, uid_t entry_owner,
                         const std::function<bool(const fs::path&)>& plant) {
  const fs::path out = scratch.path() / "out";
  const fs::path target = out / "target";
  return ::geteuid() == 0 && plant(target) && ::lchown(target.c_str(), entry_owner, entry_owner) == 0 &&
         ::chown(out.c_str(), owner, owner) == 0 && ::chmod(out.c_str(), folder_mode) == 0;
}

bool make_fifo(const fs::path& target) { return ::mkfifo(target.c_str(), 0666) == 0; }

// out/ as a system's temporary folder, with out/target a second name of
// `entry` (a link itself, never followed).
bool hard_link_into_shared_out(const ScratchDir& scratch, const char* entry = "elsewhere/link") {
  const fs::path out = scratch.path() / "out";
  return ::linkat(AT_FDCWD, (scratch.path() / entry).c_str(), AT_FDCWD, (out / "target").c_str(), 0) == 0 &&
         ::chmod(out.c_str(), 01777) == 0;
}

bool make_file(const fs::path& target) {
  std::ofstream(target, std::ios::binary) << "old";
  return ::chmod(target.c_str(), 0640) == 0;
}

bool plant_socket(const ScratchDir& scratch) {
  const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (scratch.path() / "out/target").string();
  if (!socket.valid() || path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  return ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// A system the temporary file is made on: this one as it is, or one without
// a feature some lack (made so by filtering system calls).
struct System {
  const char* name;
  // Makes this process meet it; false where it cannot.
  bool (*meet)();
};

const System kSystems[] = {
    {"", [] { return true; }},
    // A file system without anonymous files, or a kernel from before them.
    {" without anonymous files",
     [] { return testing::refuse_system_call(__NR_openat, 2, O_TMPFILE & ~O_DIRECTORY, EOPNOTSUPP); }},
    // A kernel that keeps empty-path links to privileged callers.
    {" without empty-path links", [] { return testing::refuse_system_call(__NR_linkat, 4, AT_EMPTY_PATH, ENOENT); }},
    // And no /proc to name an anonymous file by: it cannot be linked at all.
    {" without empty-path links or /proc",
     [] {
       return testing::refuse_system_call(__NR_linkat, 4, AT_EMPTY_PATH, ENOENT) &&
              testing::refuse_system_call(__NR_linkat, 4, AT_SYMLINK_FOLLOW, ENOENT);
     }},
};

constexpr std::string_view kSkipped = "skipped";

// Written, as lines: the outcome, the text read, then "path\tdescription" per entry.
std::string report(const Written& written) {
  std::string text = written.outcome + "\n" + written.read + "\n";
  for (const auto& [path, description] : written.tree) text += path + "\t" + description + "\n";
  return text;
}

Written parse_report(const std::string& text) {
  std::istringstream lines(text);
  Written written;
  std::getline(lines, written.outcome);
  std::getline(lines, written.read);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tab = line.find('\t');
    written.tree[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return written;
}

// Plants the kind and writes "new" through `road` in a child process, whose
// private mounts and filters go with it; kSkipped where it cannot plant.
std::string write_in_child(const TargetKind& kind, Road road, const System& system, const ScratchDir& scratch) {
  const fs::path target = scratch.path() / "out/target";
  return testing::text_from_child([&]() -> std::string {
    if (kind.tmpfs != nullptr && !testing::mount_private_tmpfs(target.parent_path(), kind.tmpfs)) {
      return std::string(kSkipped);
    }
    if (!kind.plant(scratch)) return std::string(kSkipped);
    if (!system.meet()) return std::string(kSkipped);
    // A reader that is already there lets the writer's open go ahead, and
    // a FIFO replaced by a file leaves it reading nothing.
    struct stat planted {};
    const FileDescriptor reader(::lstat(target.c_str(), &planted) == 0 && S_ISFIFO(planted.st_mode)
                                    ? ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                                    : -1);
    Written written;
    if (kind.caller == Caller::Itself) {
      written.outcome = outcome(write_through(road, target, "new"));
    } else {
      const auto nobody_under_size_limit = [] {
        const rlimit two_bytes{2, 2};
        return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &two_bytes) == 0 &&
               testing::drop_privilege();
      };
      const std::function<bool()> prepare =
          kind.caller == Caller::Nobody ? testing::drop_privilege : nobody_under_size_limit;
      written.outcome = testing::outcome_in_child(prepare, [&] { return write_through(road, target, "new"); });
    }
    if (reader.valid()) written.read = testing::read_available(reader.get());
    written.tree = file_tree(scratch.path());
    written.tree.erase("out");
    written.tree.erase("elsewhere");
    return report(written);
  });
}

// Every kind of thing an output path can name, written once through each road
// on each kind of system: nothing but the target changes, and a regular file
// only ever by a whole new file.
// out/ is the output folder, elsewhere/ stands for everything outside it.
TEST(FileReplaceTest, EveryKindOfTargetIsWrittenWithoutDamagingIt) {
  const mode_t previous_umask = ::umask(022);
  const std::string kNewFile = "file 0644 'new'";
  const std::string kNoSpace = "IO error: No space left on device (os error 28)";
  const std::string kNoTemporary = "IO error: cannot make a temporary file in '{out}' to replace the file: ";
  const Tree kOldFile = {{"out/target", "file 0644 'old'"}};
  const std::string kRefusedTarget =
      "IO error: refusing to follow the symbolic link '{out}/target' of user 65534 in the sticky world-writable "
      "folder of user 0";
  const std::string kRefusedFifo =
      "IO error: refusing to write into the FIFO '{out}/target' of user 65534 in the sticky world-writable folder of "
      "user 0";
  const std::string kRefusedFile =
      "IO error: refusing to replace the file '{out}/target' of user 65534 in the sticky world-writable folder of "
      "user 0";
  const auto kHardLinked = [](const std::string& refusing) {
    return "IO error: " + refusing + " '{out}/target' of user " + std::to_string(::geteuid()) +
           " in the sticky world-writable folder of user " + std::to_string(::geteuid()) +
           ": it has 2 hard links, and any user may have made this one";
  };
  const std::string kFolderNotReplaced =
      "IO error: cannot replace the folder '{out}/target' of user 65534 in the sticky world-writable folder of user "
      "0: a folder is never replaced by a file";
  // clang-format off
  const TargetKind kinds[] = {
      {"new file", [](const ScratchDir&) { return true; },
       {"", {{"out/target", kNewFile}}},
       {"", {{"out/target", kNewFile}}}},
      {"regular file with its own permissions", [](const ScratchDir& scratch) { return plant_file(scratch, 0640); },
       {"", {{"out/target", "file 0640 'new'"}}},
       {"", {{"out/target", "file 0640 'new'"}}}},
      {"file of another user",
       [](const ScratchDir& scratch) {
         return ::geteuid() == 0 && plant_file(scratch, 0640) &&
                ::chown((scratch.path() / "out/target").c_str(), testing::kNobody, testing::kNobody) == 0;
       },
       {"", {{"out/target", "file 0640 'new' owned 65534:65534"}}},
       {"", {{"out/target", "file 0640 'new' owned 65534:65534"}}}},
      {"set-user-id and set-group-id file", [](const ScratchDir& scratch) { return plant_file(scratch, 06755); },
       {"", {{"out/target", "file 0755 'new'"}}},
       {"", {{"out/target", "file 0755 'new'"}}}},
      {"symbolic link to a file elsewhere",
       [](const ScratchDir& scratch) {
         ::chmod(scratch.write("elsewhere/victim", "old").c_str(), 0600);
         return plant_link(scratch, "out/target", "../elsewhere/victim");
       },
       {"", {{"out/target", "link -> ../elsewhere/victim"}, {"elsewhere/victim", "file 0600 'new'"}}},
       {"", {{"out/target", kNewFile}, {"elsewhere/victim", "file 0600 'old'"}}}},
      {"chain of links",
       [](const ScratchDir& scratch) {
         scratch.write("elsewhere/victim", "old");
         plant_link(scratch, "out/hop", "../elsewhere/victim");
         return plant_link(scratch, "out/target", "hop");
       },
       {"", {{"out/target", "link -> hop"}, {"out/hop", "link -> ../elsewhere/victim"},
             {"elsewhere/victim", "file 0644 'new'"}}},
       {"", {{"out/target", kNewFile}, {"out/hop", "link -> ../elsewhere/victim"},
             {"elsewhere/victim", "file 0644 'old'"}}}},
      {"link of another user in a sticky world-writable folder",
       [](const ScratchDir& scratch) {
         ::chmod(scratch.write("elsewhere/victim", "old").c_str(), 0600);
         return plant_link_in_shared_out(scratch, "out/target", "../elsewhere/victim", ::geteuid(), testing::kNobody);
       },
       {kRefusedTarget, {{"out/target", "link -> ../elsewhere/victim"}, {"elsewhere/victim", "file 0600 'old'"}}},
       {"", {{"out/target", kNewFile}, {"elsewhere/victim", "file 0600 'old'"}}}},
      {"dangling link of another user in a sticky world-writable folder",
       [](const ScratchDir& scratch) {
         return plant_link_in_shared_out(scratch, "out/target", "../elsewhere/planted", ::geteuid(), testing::kNobody);
       },
       {kRefusedTarget, {{"out/target", "link -> ../elsewhere/planted"}}},
       {"", {{"out/target", kNewFile}}}},
      {"link of the owner of a sticky world-writable folder",
       [](const ScratchDir& scratch) {
         scratch.write("elsewhere/victim", "old");
         return plant_link_in_shared_out(scratch, "out/target", "../elsewhere/victim", testing::kNobody,
                                         testing::kNobody);
       },
       {"", {{"out/target", "link -> ../elsewhere/victim"}, {"elsewhere/victim", "file 0644 'new'"}}},
       {"", {{"out/target", kNewFile}, {"elsewhere/victim", "file 0644 'old'"}}}},
      {"own link in a sticky world-writable folder of another user",
       [](const ScratchDir& scratch) {
         scratch.write("elsewhere/victim", "old");
         return plant_link_in_shared_out(scratch, "out/target", "../elsewhere/victim", testing::kNobody, ::geteuid());
       },
       {"", {{"out/target", "link -> ../elsewhere/victim"}, {"elsewhere/victim", "file 0644 'new'"}}},
       {"", {{"out/target", kNewFile}, {"elsewhere/victim", "file 0644 'old'"}}}},
      {"own link to a link of another user in a sticky world-writable folder",
       [](const ScratchDir& scratch) {
         scratch.write("elsewhere/victim", "old");
         return plant_link_in_shared_out(scratch, "out/hop", "../elsewhere/victim", ::geteuid(), testing::kNobody) &&
                plant_link(scratch, "out/target", "hop");
       },
       {"IO error: refusing to follow the symbolic link '{out}/hop' of user 65534 in the sticky world-writable "
        "folder of user 0",
        {{"out/target", "link -> hop"}, {"out/hop", "link -> ../elsewhere/victim"},
         {"elsewhere/victim", "file 0644 'old'"}}},
       {"", {{"out/target", kNewFile}, {"out/hop", "link -> ../elsewhere/victim"},
             {"elsewhere/victim", "file 0644 'old'"}}}},
      {"link of another user in a sticky group-writable folder",
       [](const ScratchDir& scratch) {
         return plant_in_shared_out(scratch, 01770, ::geteuid(), testing::kNobody, [](const fs::path& target) {
           fs::create_symlink("../elsewhere/absent", target);
           return true;
         });
       },
       {"IO error: refusing to follow the symbolic link '{out}/target' of user 65534 in the sticky group-writable "
        "folder of user 0", {{"out/target", "link -> ../elsewhere/absent"}}},
       {"", {{"out/target", kNewFile}}}},
      {"FIFO of another user in a sticky world-writable folder",
       [](const ScratchDir& scratch) {
         return plant_in_shared_out(scratch, 01777, ::geteuid(), testing::kNobody, make_fifo);
       },
       {kRefusedFifo, {{"out/target", "fifo"}}, ""},
       {kRefusedFifo, {{"out/target", "fifo"}}, ""}},
      {"FIFO of another user in a sticky group-writable folder",
       [](const ScratchDir& scratch) {
         return plant_in_shared_out(scratch, 01770, ::geteuid(), testing::kNobody, make_fifo);
       },
       {"IO error: refusing to write into the FIFO '{out}/target' of user 65534 in the sticky group-writable "
        "folder of user 0", {{"out/target", "fifo"}}, ""},
       {"IO error: refusing to write into the FIFO '{out}/target' of user 65534 in the sticky group-writable "
        "folder of user 0", {{"out/target", "fifo"}}, ""}},
      {"FIFO of the owner of a sticky world-writable folder",
       [](const ScratchDir& scratch) {
         return plant_in_shared_out(scratch, 01777, testing::kNobody, testing::kNobody, make_fifo);
       },
       {"", {{"out/target", "fifo"}}, "new"},
       {"", {{"out/target", kNewFile}}, ""}},
      {"file of another user in a sticky world-writable folder",
       [](const ScratchDir& scratch) {
         return plant_in_shared_out(scratch, 01777, ::geteuid(), testing::kNobody, make_file);
       },
       {kRefusedFile, {{"out/target", "file 0640 'old' owned 65534:65534"}}},
       {kRefusedFile, {{"out/target", "file 0640 'old' owned 65534:65534"}}}},
      {"file of the owner of a sticky world-writable folder",
       [](const ScratchDir& scratch) {
         return plant_in_shared_out(scratch, 01777, testing::kNobody, testing::kNobody, make_file);
       },
       {"", {{"out/target", "file 0640 'new' owned 65534:65534"}}},
       {"", {{"out/target", "file 0640 'new' owned 65534:65534"}}}},
      {"own file in a sticky world-writable folder of another user",
       [](const ScratchDir& scratch) {
         return plant_in_shared_out(scratch, 01777, testing::kNobody, ::geteuid(), make_file);
       },
       {"", {{"out/target", "file 0640 'new'"}}},
       {"", {{"out/target", "file 0640 'new'"}}}},
      // A hard link another user could make where fs.protected_hardlinks=0
      // (root may make it anywhere): the caller's own link, given a name in
      // the shared folder by someone else.
      {"own link hard-linked into a sticky world-writable folder",
       [](const ScratchDir& scratch) {
         ::chmod(scratch.write("elsewhere/victim", "old").c_str(), 0600);
         return plant_link(scratch, "elsewhere/link", "../elsewhere/victim") && hard_link_into_shared_out(scratch);
       },
       {kHardLinked("refusing to follow the symbolic link"),
        {{"out/target", "link -> ../elsewhere/victim"}, {"elsewhere/link", "link -> ../elsewhere/victim"},
         {"elsewhere/victim", "file 0600 'old'"}}},
       {"", {{"out/target", kNewFile}, {"elsewhere/link", "link -> ../elsewhere/victim"},
             {"elsewhere/victim", "file 0600 'old'"}}}},
      {"own FIFO hard-linked into a sticky world-writable folder",
       [](const ScratchDir& scratch) {
         return make_fifo(scratch.path() / "elsewhere/fifo") && hard_link_into_shared_out(scratch, "elsewhere/fifo");
       },
       {kHardLinked("refusing to write into the FIFO"), {{"out/target", "fifo"}, {"elsewhere/fifo", "fifo"}}, ""},
       {kHardLinked("refusing to write into the FIFO"), {{"out/target", "fifo"}, {"elsewhere/fifo", "fifo"}}, ""}},
      {"folder of another user in a sticky world-writable folder",
       [](const ScratchDir& scratch) {
         return plant_in_shared_out(scratch, 01777, ::geteuid(), testing::kNobody,
                                    [](const fs::path& target) { return fs::create_directory(target); });
       },
       {kFolderNotReplaced, {{"out/target", "dir"}}},
       {kFolderNotReplaced, {{"out/target", "dir"}}}},
      {"socket the caller may not write to",
       [](const ScratchDir& scratch) {
         return ::geteuid() == 0 && plant_socket(scratch) && ::chmod(scratch.path().c_str(), 0755) == 0 &&
                ::chmod((scratch.path() / "out").c_str(), 0777) == 0;
       },
       {"IO error: No such device or address (os error 6)", {{"out/target", "socket"}}},
       {"", {{"out/target", "file 0644 'new' owned 65534:65534"}}},
       nullptr, Caller::Nobody},
      {"dangling link",
       [](const ScratchDir& scratch) { return plant_link(scratch, "out/target", "../elsewhere/absent"); },
       {"", {{"out/target", "link -> ../elsewhere/absent"}, {"elsewhere/absent", kNewFile}}},
       {"", {{"out/target", kNewFile}}}},
      {"link loop", [](const ScratchDir& scratch) { return plant_link(scratch, "out/target", "target"); },
       {"IO error: Too many levels of symbolic links (os error 40)", {{"out/target", "link -> target"}}},
       {"", {{"out/target", kNewFile}}}},
      {"FIFO with a reader", [](const ScratchDir& scratch) {
         return ::mkfifo((scratch.path() / "out/target").c_str(), 0644) == 0;
       },
       {"", {{"out/target", "fifo"}}, "new"},
       {"", {{"out/target", kNewFile}}, ""}},
      {"socket", plant_socket,
       {"IO error: No such device or address (os error 6)", {{"out/target", "socket"}}},
       {"", {{"out/target", kNewFile}}}},
      {"character device", [](const ScratchDir& scratch) {
         return testing::make_memory_device(scratch.path() / "out/target", 3);
       },
       {"", {{"out/target", "char 1,3"}}},
       {"", {{"out/target", kNewFile}}}},
      {"full device", [](const ScratchDir& scratch) {
         return testing::make_memory_device(scratch.path() / "out/target", 7);
       },
       {kNoSpace, {{"out/target", "char 1,7"}}},
       {"", {{"out/target", kNewFile}}}},
      {"directory", [](const ScratchDir& scratch) { return fs::create_directory(scratch.path() / "out/target"); },
       {"IO error: Is a directory (os error 21)", {{"out/target", "dir"}}},
       {"IO error: Is a directory (os error 21)", {{"out/target", "dir"}}}},
      {"file on a file system without a free inode",
       [](const ScratchDir& scratch) { return plant_file(scratch, 0644); },
       {kNoTemporary + "No space left on device (os error 28)", kOldFile},
       {kNoTemporary + "No space left on device (os error 28)", kOldFile},
       "size=64k,nr_inodes=2"},
      {"file on a full file system", [](const ScratchDir& scratch) { return plant_file(scratch, 0644); },
       {kNoTemporary + "No space left on device (os error 28)", kOldFile},
       {kNoTemporary + "No space left on device (os error 28)", kOldFile},
       "size=4k"},
      {"writable file in a read-only folder",
       [](const ScratchDir& scratch) {
         return plant_file(scratch, 0666) && ::chmod(scratch.path().c_str(), 0755) == 0 &&
                ::chmod((scratch.path() / "out").c_str(), 0555) == 0;
       },
       {kNoTemporary + "Permission denied (os error 13)", {{"out/target", "file 0666 'old'"}}},
       {kNoTemporary + "Permission denied (os error 13)", {{"out/target", "file 0666 'old'"}}},
       nullptr, Caller::NobodyUnderSizeLimit},
      // The folder is flushed after the rename through its file system.
      {"new file in a folder the writer may write to but not read",
       [](const ScratchDir& scratch) {
         return ::geteuid() == 0 && ::chmod(scratch.path().c_str(), 0755) == 0 &&
                ::chmod((scratch.path() / "out").c_str(), 0733) == 0;
       },
       {"", {{"out/target", "file 0644 'new' owned 65534:65534"}}},
       {"", {{"out/target", "file 0644 'new' owned 65534:65534"}}},
       nullptr, Caller::Nobody},
  };
  // clang-format on
  for (const TargetKind& kind : kinds) {
    for (const Road road : {Road::Path, Road::Folder}) {
      for (const System& system : kSystems) {
        SCOPED_TRACE(std::string(kind.name) + (road == Road::Path ? " through a path" : " through a folder") +
                     system.name);
        const ScratchDir scratch;
        fs::create_directory(scratch.path() / "out");
        fs::create_directory(scratch.path() / "elsewhere");
        const std::string text = write_in_child(kind, road, system, scratch);
        // The folder goes back to its owner for the scratch folder's removal.
        ::chmod((scratch.path() / "out").c_str(), 0755);
        if (text == kSkipped) {
          std::printf("skipped %s: this process cannot make it here\n", kind.name);
          continue;
        }
        const Written written = parse_report(text);
        Written expected = road == Road::Path ? kind.through_path : kind.through_folder;
        if (const std::size_t out = expected.outcome.find("{out}"); out != std::string::npos) {
          expected.outcome.replace(out, 5, (scratch.path() / "out").string());
        }
        EXPECT_EQ(written.outcome, expected.outcome);
        EXPECT_EQ(written.tree, expected.tree);
        EXPECT_EQ(written.read, expected.read);
      }
    }
  }
  ::umask(previous_umask);
}

// A link of another user in a sticky world-writable folder is refused
// wherever the path meets it, also as a folder on the way, and also where
// the output folder is made: nothing is written or made in the folder it
// leads to.
TEST(FileReplaceTest, LinkOfAnotherUserToAFolderOnTheWayIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  const ScratchDir scratch;
  fs::create_directory(scratch.path() / "private");
  fs::create_directory(scratch.path() / "shared");
  ASSERT_EQ(::chmod((scratch.path() / "shared").c_str(), 01777), 0);
  fs::create_directory_symlink("../private", scratch.path() / "shared/folder");
  ASSERT_EQ(::lchown((scratch.path() / "shared/folder").c_str(), testing::kNobody, testing::kNobody), 0);
  const std::string refusal = "IO error: refusing to follow the symbolic link '" +
                              (scratch.path() / "shared/folder").string() +
                              "' of user 65534 in the sticky world-writable folder of user 0";
  const auto make_folder = [](const fs::path& path) -> std::string {
    const Result<OutputFolder> made = OutputFolder::create(path);
    return made ? "" : made.error().display();
  };
  EXPECT_EQ(outcome(replace_with_text(scratch.path() / "shared/folder/out.json", "new")), refusal);
  EXPECT_EQ(make_folder(scratch.path() / "shared/folder"), refusal);
  EXPECT_EQ(make_folder(scratch.path() / "shared/folder/sub"), refusal);
  EXPECT_EQ(outcome(write_through(Road::Folder, scratch.path() / "shared/folder/sub/out.json", "new")), refusal);
  EXPECT_EQ(file_tree(scratch.path()),
            (Tree{{"private", "dir"}, {"shared", "dir"}, {"shared/folder", "link -> ../private"}}));
}

// A signal that interrupts a blocked write (the open of a FIFO that waits for
// its reader, a write to a FIFO whose reader reads nothing yet) asks the
// check of the thread's stop scope at once: the write stops where it says so
// and goes on where it does not.
TEST(FileReplaceTest, SignalInterruptingABlockedWriteAsksTheStopScopesCheck) {
  const std::string kLong(1 << 18, 'x');
  const struct {
    const char* name;
    bool reader_from_the_start;  // else the FIFO waits for one
    bool stop;
    std::string outcome;
    std::string read;
  } cases[] = {
      {"stopped in the open", false, true, "IO error: Operation canceled (os error 125)", "nothing"},
      {"resumed in the open", false, false, "", "all"},
      {"stopped in a write", true, true, "IO error: Operation canceled (os error 125)", "a part"},
      {"resumed in a write", true, false, "", "all"},
  };
  for (const auto& blocked : cases) {
    SCOPED_TRACE(blocked.name);
    const ScratchDir scratch;
    const fs::path fifo = scratch.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string text = testing::text_from_child([&]() -> std::string {
      struct sigaction heard {};
      heard.sa_handler = [](int) {};  // no SA_RESTART: blocked calls return EINTR
      if (::sigaction(SIGUSR1, &heard, nullptr) != 0) return "no handler";
      FileDescriptor reader(blocked.reader_from_the_start ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                                                          : -1);
      // The check says stop only once a signal was sent, and counts the asks
      // that heard one.
      std::atomic<bool> signalled = false;
      std::atomic<int> asks = 0;
      std::atomic<bool> returned = false;
      const StopCheck check = [&] {
        if (!signalled) return false;
        ++asks;
        return blocked.stop;
      };
      const auto signal_writer = [&](pthread_t writer) {
        signalled = true;
        ::pthread_kill(writer, SIGUSR1);
      };
      const pthread_t writer = ::pthread_self();
      std::string read;
      std::thread interrupter([&] {
        if (reader.valid()) {
          // The writer fills the pipe in one call that then waits: one
          // signal comes while it waits, and must be heard.
          const int capacity = ::fcntl(reader.get(), F_GETPIPE_SZ);
          for (int queued = 0; ::ioctl(reader.get(), FIONREAD, &queued) == 0 && queued < capacity;) {
            std::this_thread::yield();
          }
          signal_writer(writer);
        }
        // Nothing shows that an open waits: signals come until one is heard.
        while (asks == 0 && !returned) {
          if (!reader.valid()) signal_writer(writer);
          std::this_thread::yield();
        }
        if (blocked.stop || asks == 0) return;
        if (!reader.valid()) reader = FileDescriptor(::open(fifo.c_str(), O_RDONLY | O_CLOEXEC));
        ::fcntl(reader.get(), F_SETFL, 0);
        char buffer[4096];
        for (ssize_t got; (got = ::read(reader.get(), buffer, sizeof buffer)) > 0;) read.append(buffer, got);
      });
      const Result<void> written = [&] {
        const StopScope scope(check);
        Result<void> outcome = replace_with_text(fifo, kLong);
        returned = true;
        return outcome;
      }();
      interrupter.join();
      if (blocked.stop && reader.valid()) read = testing::read_available(reader.get());
      const std::string read_kind = read.empty() ? "nothing" : read == kLong ? "all" : "a part";
      return outcome(written) + "\n" + read_kind;
    });
    EXPECT_EQ(text, blocked.outcome + "\n" + blocked.read);
    EXPECT_EQ(file_tree(scratch.path()), (Tree{{"fifo", "fifo"}}));
  }
}

// Killed part way through the write (a file-size limit whose signal is not
// ignored), the process leaves the old file whole and no temporary file.
TEST(FileReplaceTest, KilledWriteLeavesTheOldFileAndNothingElse) {
  for (const Road road : {Road::Path, Road::Folder}) {
    const ScratchDir scratch;
    const fs::path target = scratch.write("out/target", "old contents");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const auto killed_by_size_limit = [] {
      const rlimit no_core{0, 0};
      const rlimit four_bytes{4, 4};
      return ::signal(SIGXFSZ, SIG_DFL) != SIG_ERR && ::setrlimit(RLIMIT_CORE, &no_core) == 0 &&
             ::setrlimit(RLIMIT_FSIZE, &four_bytes) == 0;
    };
    EXPECT_EQ(testing::outcome_in_child(killed_by_size_limit, [&] { return write_through(road, target, "new text"); }),
              "killed by signal " + std::to_string(SIGXFSZ));
    EXPECT_EQ(file_tree(scratch.path()), (Tree{{"out", "dir"}, {"out/target", "file 0644 'old contents'"}}));
  }
}

// The C library would stop at the NUL and write out/target.
TEST(FileReplaceTest, PathsHoldingNulAreRefusedBeforeAnythingIsWritten) {
  for (const Road road : {Road::Path, Road::Folder}) {
    const ScratchDir scratch;
    fs::create_directory(scratch.path() / "out");
    const fs::path target = scratch.path() / std::string("out/target\0.evil", 16);
    EXPECT_EQ(outcome(write_through(road, target, "new")), "IO error: file name contained an unexpected NUL byte");
    EXPECT_EQ(file_tree(scratch.path()), (Tree{{"out", "dir"}}));
  }
}

// /dev/stdout leads to /proc/self/fd/1, a link that stands for an open file:
// the text goes to that file, whatever the link's text reads as. A regular
// file gets it through the descriptor itself, as the program's own writes
// do: at its offset, in append mode where it was opened so, never cut.
TEST(FileReplaceTest, ProcessFileLinksAreWrittenThroughTheOpenFile) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK), 0);
  const FileDescriptor pipe_reader(pipe_ends[0]);
  const FileDescriptor pipe_writer(pipe_ends[1]);
  ASSERT_TRUE(replace_with_text("/proc/self/fd/" + std::to_string(pipe_writer.get()), "into the pipe"));
  EXPECT_EQ(testing::read_available(pipe_reader.get()), "into the pipe");
  // A descriptor open for reading is not written through, nor opened anew.
  const std::string reading_end = "/proc/self/fd/" + std::to_string(pipe_reader.get());
  EXPECT_EQ(outcome(replace_with_text(reading_end, "into the pipe")),
            "IO error: '" + reading_end + "' stands for descriptor " + std::to_string(pipe_reader.get()) +
                ", which is not open for writing");
  EXPECT_EQ(testing::read_available(pipe_reader.get()), "");

  const struct {
    const char* opened_as;
    int flags;
    const char* links;  // the folder of links the descriptor's link is taken from
    const char* outcome;
    const char* log;
  } cases[] = {
      {"> log", O_WRONLY | O_TRUNC, "/proc/self/fd/", "", "before new after"},
      {">> log", O_WRONLY | O_APPEND, "/dev/fd/", "", "earlierbefore new after"},
      {"1<> log", O_RDWR, "/proc/thread-self/fd/", "", "before new after"},
      {"< log", O_RDONLY, "/proc/self/fd/",
       "IO error: '{link}' stands for descriptor {n}, which is not open for writing", "earlier"},
  };
  for (const auto& redirection : cases) {
    SCOPED_TRACE(redirection.opened_as);
    const ScratchDir scratch;
    const fs::path log = scratch.write("log", "earlier");
    ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
    const FileDescriptor open_log(::open(log.c_str(), redirection.flags | O_CLOEXEC));
    ASSERT_TRUE(open_log.valid());
    const auto program_writes = [&](std::string_view text) {
      if (redirection.flags != O_RDONLY) {
        ASSERT_EQ(::write(open_log.get(), text.data(), text.size()), text.size());
      }
    };
    program_writes("before ");
    const std::string link = redirection.links + std::to_string(open_log.get());
    std::string expected = redirection.outcome;
    if (const std::size_t at = expected.find("{link}"); at != std::string::npos) expected.replace(at, 6, link);
    if (const std::size_t at = expected.find("{n}"); at != std::string::npos) {
      expected.replace(at, 3, std::to_string(open_log.get()));
    }
    EXPECT_EQ(outcome(replace_with_text(link, "new ")), expected);
    program_writes("after");
    EXPECT_EQ(file_tree(scratch.path()), (Tree{{"log", "file 0644 '" + std::string(redirection.log) + "'"}}));
  }
}

}  // namespace
}  // namespace quorvel

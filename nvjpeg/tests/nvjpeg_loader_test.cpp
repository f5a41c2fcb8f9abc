/*
 * Checks which libnvjpeg paths the loader considers and what it reports when loading succeeds or
 * fails. The candidate tests call nvjpeg_candidates directly on directory trees built under a
 * temporary root. The load tests start the probe program instead, because the outcome is held for
 * the whole process: each run needs a fresh process whose environment is fixed beforehand.
 * run_probe returns what the probe printed, and the tests compare that text in full with messages
 * put together by load_failed and not_found.
 */
#include "quorvel/nvjpeg/nvjpeg_loader.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"

extern char** environ;

namespace quorvel::nvjpeg_sys::dynamic {
namespace {

namespace fs = std::filesystem;

const std::string kStandinDir = QUORVEL_STANDIN_DIR;
// Built from kStandinDir, so it has to stay below it: within one source file such strings are
// initialised in order of definition.
const std::string kFixtureDir = kStandinDir + "/nvjpeg-fixtures";

std::string load_failed(const std::string& detail) {
  return "libnvjpeg.so.12 could not be loaded: " + detail +
         ". The quorvel-engine-gpu wheel requires the CUDA 12 nvjpeg runtime. Install one of: (a) pip install "
         "nvidia-nvjpeg-cu12, (b) apt install libnvjpeg-12-6 (Debian/Ubuntu), (c) use the CPU wheel: pip install "
         "quorvel-engine. Override the search path with QUORVEL_ENGINE_NVJPEG_LIBRARY_PATH=/abs/path/libnvjpeg.so.12.";
}

// The name appears twice because the loader's own error text already begins with it, and the
// report puts the candidate in front of that text.
std::string not_found(const std::string& candidate) {
  return candidate + ": " + candidate + ": cannot open shared object file: No such file or directory";
}

class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable string and
    // not a literal.
    std::string pattern = (fs::temp_directory_path() / "nvjpeg-loader-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  // remove_all deletes symbolic links without following them, so links to the fixture libraries go
  // while the libraries stay.
  ~TemporaryDirectory() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void create_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of the statement, so the file is complete on return.
  // Its text is no loadable library: the candidate list depends on the file being there, not on
  // opening it.
  std::ofstream(path) << "library";
}

TEST(NvjpegCandidatesTest, OverrideIsTheOnlyCandidateAndAnEmptyOneCountsAsUnset) {
  TemporaryDirectory root;
  EXPECT_EQ(nvjpeg_candidates("/opt/nvjpeg/libnvjpeg.so.12", root.path()),
            (std::vector<std::string>{"/opt/nvjpeg/libnvjpeg.so.12"}));
  // An empty override gives the same list as a null one, and a root that is empty or missing adds
  // nothing to the two plain names.
  EXPECT_EQ(nvjpeg_candidates("", root.path()), (std::vector<std::string>{"libnvjpeg.so.12", "libnvjpeg.so"}));
  EXPECT_EQ(nvjpeg_candidates(nullptr, root.path() / "missing"),
            (std::vector<std::string>{"libnvjpeg.so.12", "libnvjpeg.so"}));
}

TEST(NvjpegCandidatesTest, ToolkitLibrariesFollowTheTwoNamesInPathOrder) {
  TemporaryDirectory root;
  const fs::path& base = root.path();
  create_file(base / "cuda-12.4/lib64/libnvjpeg.so.12");
  create_file(base / "cuda-12.10/lib64/libnvjpeg.so.12");
  create_file(base / "elsewhere/libnvjpeg.so.12");
  fs::create_directories(base / "cuda/lib64");
  fs::create_symlink(base / "elsewhere/libnvjpeg.so.12", base / "cuda/lib64/libnvjpeg.so.12");  // a link to a file
  fs::create_directories(base / "cuda-11.8/lib64/libnvjpeg.so.12");  // a directory, not a file
  fs::create_directories(base / "cuda-empty/lib64");
  create_file(base / "nvidia-cuda/lib64/libnvjpeg.so.12");  // name does not begin with "cuda"

  // Directories are ordered as text, not as version numbers: "cuda" is a prefix and comes first,
  // and "cuda-12.10" precedes "cuda-12.4" because '1' sorts before '4'. The 11.8, empty and
  // nvidia-cuda directories contribute nothing.
  EXPECT_EQ(nvjpeg_candidates(nullptr, base),
            (std::vector<std::string>{"libnvjpeg.so.12", "libnvjpeg.so", (base / "cuda/lib64/libnvjpeg.so.12").string(),
                                      (base / "cuda-12.10/lib64/libnvjpeg.so.12").string(),
                                      (base / "cuda-12.4/lib64/libnvjpeg.so.12").string()}));
}

struct ProbeRun {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // the whole environment of the probe
};

std::string run_probe(const ProbeRun& run) {
  int pipe_ends[2];
  EXPECT_EQ(pipe(pipe_ends), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  // The child has no use for the read end; its standard output is already the write end.
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);

  std::vector<std::string> arguments = {QUORVEL_NVJPEG_PROBE};
  arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of `arguments`, so that vector must be complete before
  // this loop and must not grow until the spawn is done. The same holds for `environment` below.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = run.environment;
  std::vector<char*> envp;
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before reading, or read would never report end of file
  // and the loop would hang.
  close(pipe_ends[1]);
  EXPECT_EQ(spawned, 0);
  std::string output;
  char buffer[4096];
  // The pipe is drained before waitpid: a child blocked on a full pipe would never exit.
  for (ssize_t count; (count = read(pipe_ends[0], buffer, sizeof(buffer))) > 0;) output.append(buffer, count);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  return output;
}

struct LoadCase {
  const char* name;
  std::vector<std::string> environment;
  std::string expected;

  // GoogleTest finds this through argument-dependent lookup and prints the case name for a failing
  // parameter.
  friend void PrintTo(const LoadCase& load_case, std::ostream* out) { *out << load_case.name; }
};

class NvjpegLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(NvjpegLoadTest, ReportsTheOutcomeOfItsOwnProcess) {
  EXPECT_EQ(run_probe({{"load"}, GetParam().environment}), GetParam().expected + "\n");
}

const std::string kOverride = "QUORVEL_ENGINE_NVJPEG_LIBRARY_PATH=";
const std::string kStandinPath = "LD_LIBRARY_PATH=" + kStandinDir;

INSTANTIATE_TEST_SUITE_P(
    EachOutcome, NvjpegLoadTest,
    ::testing::Values(
        LoadCase{"StandinFoundByItsSoname", {kStandinPath}, "loaded"},
        LoadCase{"EmptyOverrideSearchesTheUsualNames", {kStandinPath, kOverride}, "loaded"},
        LoadCase{"OverrideThatDoesNotOpenIsTheOnlyCandidate",
                 {kStandinPath, kOverride + "/nonexistent/libnvjpeg.so.12"},
                 load_failed(not_found("/nonexistent/libnvjpeg.so.12"))},
        LoadCase{"MajorVersion11",
                 {kOverride + kFixtureDir + "/libnvjpeg_major_11.so"},
                 "libnvjpeg major version 11 found; quorvel-engine-gpu requires CUDA 12. Install the CUDA 12 toolkit "
                 "(or nvidia-nvjpeg-cu12 on Linux)."},
        LoadCase{"NegativeMajorVersionReadsAsZero",
                 {kOverride + kFixtureDir + "/libnvjpeg_negative_major.so"},
                 "libnvjpeg major version 0 found; quorvel-engine-gpu requires CUDA 12. Install the CUDA 12 toolkit "
                 "(or nvidia-nvjpeg-cu12 on Linux)."},
        LoadCase{"FailingVersionQuery",
                 {kOverride + kFixtureDir + "/libnvjpeg_failing_property.so"},
                 load_failed("nvjpegGetProperty(MAJOR_VERSION) returned status 7")},
        LoadCase{"MissingDecode",
                 {kOverride + kFixtureDir + "/libnvjpeg_without_decode.so"},
                 "libnvjpeg loaded but missing symbol 'nvjpegDecode'; CUDA installation appears corrupt or "
                 "pre-CUDA-12.0."},
        LoadCase{"MissingGetProperty",
                 {kOverride + kFixtureDir + "/libnvjpeg_without_get_property.so"},
                 "libnvjpeg loaded but missing symbol 'nvjpegGetProperty'; CUDA installation appears corrupt or "
                 "pre-CUDA-12.0."}),
    CaseName());

// With no override the list always starts with the two plain names, so a third entry means a
// toolkit library was found.
bool toolkit_nvjpeg_installed() { return nvjpeg_candidates(nullptr, "/usr/local").size() > 2; }

TEST(NvjpegLoadTest, WithNoNvjpegAnywhereEveryNameIsReportedWithItsLoaderError) {
  // A toolkit library would add a candidate to the search and so change the expected outcome.
  if (toolkit_nvjpeg_installed()) GTEST_SKIP() << "an nvJPEG is installed under /usr/local";
  EXPECT_EQ(run_probe({{"load"}, {"LD_LIBRARY_PATH="}}),
            load_failed(not_found("libnvjpeg.so.12") + "; " + not_found("libnvjpeg.so")) + "\n");
}

TEST(NvjpegLoadTest, TheFirstCandidateThatOpensIsFinal) {
  TemporaryDirectory folder;
  // The first name leads to a library of major version 11 and the second to one that loads.
  // Falling through to the second would print "loaded", so the version error shows that the search
  // stopped at the first.
  fs::create_symlink(kFixtureDir + "/libnvjpeg_major_11.so", folder.path() / "libnvjpeg.so.12");
  fs::create_symlink(kStandinDir + "/libnvjpeg.so.12", folder.path() / "libnvjpeg.so");
  EXPECT_EQ(run_probe({{"load"}, {"LD_LIBRARY_PATH=" + folder.path().string()}}),
            "libnvjpeg major version 11 found; quorvel-engine-gpu requires CUDA 12. Install the CUDA 12 toolkit (or "
            "nvidia-nvjpeg-cu12 on Linux).\n");
}

TEST(NvjpegLoadTest, ForwardingBeforeAnyDecoderLoadsAndAnswersOneWhenAbsent) {
  const std::string missing = "/nonexistent/libnvjpeg.so.12";
  // Each look needs its own probe, since one process keeps a single outcome. The status line comes
  // from nvjpegCreateSimple, called before anything else has triggered the load.
  EXPECT_EQ(run_probe({{"forward"}, {kOverride + missing}}), "status 1\n" + load_failed(not_found(missing)) + "\n");
  EXPECT_EQ(run_probe({{"forward"}, {kStandinPath}}), "status 0\nloaded\n");
}

TEST(NvjpegLoadTest, FailedLoadIsRememberedEvenAfterTheLibraryAppears) {
  TemporaryDirectory folder;
  const std::string link = (folder.path() / "libnvjpeg.so.12").string();
  const std::string failure = load_failed(not_found(link));
  // The override names a link that does not exist yet; the probe creates it between its two looks.
  // A second attempt would print "loaded". If the link cannot be made the probe exits with 2,
  // which run_probe reports as a failure.
  EXPECT_EQ(run_probe({{"load-twice", kStandinDir + "/libnvjpeg.so.12", link}, {kOverride + link}}),
            failure + "\n" + failure + "\n");
}

}  // namespace
}  // namespace quorvel::nvjpeg_sys::dynamic

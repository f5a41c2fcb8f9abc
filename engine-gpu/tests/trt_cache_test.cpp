/*
 * Pins the exact texts, hashes and paths of the TRT engine cache and its handling of directories
 * on disk. The key input is serialised to JSON and hashed, and the first sixteen digits of the
 * hash are the short key, the name of the cache directory in these tests. The directory tests work
 * on real files in a temporary model directory: preparing writes the full hash beside the cached
 * engines, discarding compares file times with the ONNX file, and removal deletes the tree.
 * Refusals are compared as whole error messages.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine_test_support.h"
#include "quorvel/gpu/trt/cache.h"
#include "quorvel/gpu/trt/profile_shapes.h"

namespace quorvel::trt {
namespace {

namespace fs = std::filesystem;
using testing::ModelDirectory;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The baseline of the key tests. They copy it and change single members, so a different result can
// come only from the member that was changed.
TrtCacheKeyInput sample_input() {
  return TrtCacheKeyInput{
      .onnx_sha256 = hex_sha256("onnx bytes"),
      .manifest_sha256 = hex_sha256("preprocess=Letterbox;postprocess=YoloE2e;precision=Fp16"),
      .ort_version = "ort",
      .trt_version = "10",
      .cuda_version = std::string(kCudaVersionText),
      .gpu_identity = "X-sm8.6",
      .profile_shapes_json =
          profile_shapes_json(TrtShapeProfile{{"images", {1, 3, 64, 64}}}, std::nullopt, std::nullopt),
      .precision = "fp16",
      .builder_optimization_level = 3,
      .engine_hw_compatible = false,
  };
}

// The digests are the well-known SHA-256 values of the empty message and of "abc", so they check
// the hash independently of the cache code.
TEST(TrtCacheKeyTest, HashesKnownBytes) {
  EXPECT_EQ(hex_sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(TrtCacheKeyTest, SerialisesEveryMemberInOrderWithTheProfileTextEscaped) {
  TrtCacheKeyInput input = sample_input();
  input.onnx_sha256 = "o";
  input.manifest_sha256 = "m";
  input.engine_hw_compatible = true;
  // The profile shapes are already JSON text and go in as a string, not as a nested object, hence
  // the escaped quotes. The absent opt and max profiles are written as null inside it.
  EXPECT_EQ(input.to_json(),
            "{\"onnx_sha256\":\"o\",\"manifest_sha256\":\"m\",\"ort_version\":\"ort\",\"trt_version\":\"10\","
            "\"cuda_version\":\"cuda-12080\",\"gpu_identity\":\"X-sm8.6\","
            "\"profile_shapes_json\":\"{\\\"min\\\":{\\\"images\\\":[1,3,64,64]},\\\"opt\\\":null,\\\"max\\\":null}\","
            "\"precision\":\"fp16\",\"builder_optimization_level\":3,\"engine_hw_compatible\":true}");
}

TEST(TrtCacheKeyTest, EscapesControlCharactersAndBackslashesInTexts) {
  TrtCacheKeyInput input = sample_input();
  input.gpu_identity = "a\\b\n\x01";
  EXPECT_NE(input.to_json().find("\"gpu_identity\":\"a\\\\b\\n\\u0001\""), std::string::npos);
}

TEST(TrtCacheKeyTest, ShortKeyIsTheFirstSixteenDigitsOfTheHashOfTheJson) {
  const TrtCacheKeyInput input = sample_input();
  const TrtCacheKey key = trt_cache_key(input);
  EXPECT_EQ(key.full_hash, hex_sha256(input.to_json()));
  EXPECT_EQ(key.short_key, key.full_hash.substr(0, 16));
}

TEST(TrtCacheKeyTest, EveryReuseRelevantChangeGivesAnotherKey) {
  const TrtCacheKey base = trt_cache_key(sample_input());
  const std::vector<void (*)(TrtCacheKeyInput&)> changes = {
      [](TrtCacheKeyInput& input) { input.manifest_sha256 = hex_sha256("preprocess=Resize"); },
      [](TrtCacheKeyInput& input) { input.precision = "fp32"; },
      [](TrtCacheKeyInput& input) { input.gpu_identity = "Y-sm8.6"; },
      [](TrtCacheKeyInput& input) { input.builder_optimization_level = 4; },
      [](TrtCacheKeyInput& input) { input.engine_hw_compatible = true; },
      [](TrtCacheKeyInput& input) { input.trt_version = "unknown"; },
  };
  for (std::size_t index = 0; index < changes.size(); ++index) {
    TrtCacheKeyInput input = sample_input();
    changes[index](input);
    // The full hashes are compared because the short key is only a prefix of them. The index in
    // the message tells which entry of the list left the key unchanged.
    EXPECT_NE(trt_cache_key(input).full_hash, base.full_hash) << "change " << index;
  }
}

TEST(TrtProfileShapesTest, FormatsInputsInNameOrderAndNothingForEmptyProfiles) {
  // The input named b is given first but comes out second, so the text does not depend on the
  // order in which a profile was written down.
  EXPECT_EQ(format_profile_shapes(TrtShapeProfile{{"b", {1, 3}}, {"a", {2, 4}}}), "a:2x4,b:1x3");
  EXPECT_EQ(format_profile_shapes(TrtShapeProfile{{"images", {1, 3, 640, 640}}}), "images:1x3x640x640");
  // The plain format gives nothing for an empty profile just as for an absent one, while the JSON
  // below keeps them apart: {} for empty and null for absent. The JSON also passes a dimension of
  // -1 through unchanged.
  EXPECT_EQ(format_profile_shapes(TrtShapeProfile{}), std::nullopt);
  EXPECT_EQ(format_profile_shapes(std::nullopt), std::nullopt);
  EXPECT_EQ(profile_shapes_json(std::nullopt, TrtShapeProfile{{"b", {-1}}, {"a", {2, 4}}}, TrtShapeProfile{}),
            "{\"min\":null,\"opt\":{\"a\":[2,4],\"b\":[-1]},\"max\":{}}");
}

struct RootCase {
  std::optional<std::string> override_dir;
  std::optional<std::string> xdg_cache_home;
  std::optional<std::string> home;
  fs::path expected;
};

TEST(TrtCacheRootTest, TakesTheFirstRuleThatApplies) {
  // An override wins unless it is empty or only blanks, and it is then used untrimmed, spaces
  // included. XDG_CACHE_HOME is taken whenever it is set, so an empty one gives a relative path
  // instead of falling back to HOME. HOME adds .cache, and with nothing set the root lies under
  // the current directory.
  const std::vector<RootCase> cases = {
      {"/srv/trt", "/xdg", "/home/u", "/srv/trt"},
      {" /srv/trt ", "/xdg", "/home/u", " /srv/trt "},
      {" \t", "/xdg", "/home/u", "/xdg/quorvel-engine/trt-cache"},
      {"", "/xdg", "/home/u", "/xdg/quorvel-engine/trt-cache"},
      {std::nullopt, "/xdg", "/home/u", "/xdg/quorvel-engine/trt-cache"},
      {std::nullopt, "", "/home/u", "quorvel-engine/trt-cache"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.cache/quorvel-engine/trt-cache"},
      {std::nullopt, std::nullopt, std::nullopt, "./quorvel-engine/trt-cache"},
  };
  for (const RootCase& root_case : cases) {
    // The views point into the strings of root_case, which outlive the call; taking the optional
    // by value here would leave them dangling.
    const auto view = [](const std::optional<std::string>& value) {
      return value ? std::optional<std::string_view>(*value) : std::nullopt;
    };
    EXPECT_EQ(trt_cache_root(view(root_case.override_dir), view(root_case.xdg_cache_home), view(root_case.home)),
              root_case.expected)
        << root_case.expected;
  }
}

TEST(TrtCacheRootTest, ReadsXdgCacheHomeAndHomeFromTheEnvironment) {
  const testing::ScopedEnvironment xdg("XDG_CACHE_HOME", std::nullopt);
  const testing::ScopedEnvironment home("HOME", "/home/q");
  EXPECT_EQ(trt_cache_root_from_env(std::nullopt), "/home/q/.cache/quorvel-engine/trt-cache");
  // Set on top of the first guard for the same variable. Guards are destroyed in reverse order, so
  // this one returns the variable to unset before the first one restores what the process started
  // with.
  const testing::ScopedEnvironment xdg_set("XDG_CACHE_HOME", "/x");
  EXPECT_EQ(trt_cache_root_from_env(std::nullopt), "/x/quorvel-engine/trt-cache");
}

// Gives each test its own folder and file times set by hand, so that staleness does not depend on
// how fast the test runs or on the clock of the file system.
class TrtCacheDirectoryTest : public ::testing::Test {
 protected:
  fs::path path(const fs::path& relative) const { return folder_.root() / relative; }

  // Sets a file's modification time to whole seconds since the epoch.
  static void set_mtime(const fs::path& file, long seconds, long nanoseconds = 0) {
    // The first entry is the access time and the second the modification time; both get the same
    // value. Nanoseconds matter because the staleness tests differ by a single one.
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  ModelDirectory folder_;
};

TEST_F(TrtCacheDirectoryTest, WritesThe81ByteKeyFileAndKeepsOtherFiles) {
  const std::string full_hash = trt_cache_key(sample_input()).full_hash;
  const fs::path cache_dir = path("root/nested") / full_hash.substr(0, 16);
  // The first preparation leaves a wrong hash behind, so the second one must replace the key file,
  // not merely create it, and must leave the engine file written in between alone.
  ASSERT_TRUE(prepare_trt_cache_dir(cache_dir, "0000"));
  folder_.write(fs::path("root/nested") / full_hash.substr(0, 16) / "engine.trt", "built");
  ASSERT_TRUE(prepare_trt_cache_dir(cache_dir, full_hash));
  const std::string key_file = read_file(cache_dir / "quorvel-cache-key.json");
  EXPECT_EQ(key_file, "{\"full_hash\":\"" + full_hash + "\"}\n");
  // 14 bytes up to the opening quote of the hash, 64 hex digits, then the closing quote, the brace
  // and the newline: 14 + 64 + 3 = 81.
  EXPECT_EQ(key_file.size(), 81u);
  EXPECT_EQ(read_file(cache_dir / "engine.trt"), "built");
}

TEST_F(TrtCacheDirectoryTest, PreparationFailsWithTheIoErrorWhenAParentIsAFile) {
  folder_.write("blocker", "");
  const auto prepared = prepare_trt_cache_dir(path("blocker/key"), "abc");
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().display(), "IO error: Not a directory (os error 20)");
}

// The cache root of a shared folder's path is walked by the engine: another
// user's link there, or his folder holding a link of his, leads nowhere, and
// nothing is made, written or removed where it points.
TEST_F(TrtCacheDirectoryTest, AnotherUsersLinkOrFolderInASharedFolderLeadsNowhere) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  struct Case {
    std::string_view name;
    fs::path planted_folder;  // another user's folder in the shared one, if any
    fs::path link;            // his link to the private folder
    std::string refusal;
  };
  const std::string in_shared_folder = "' of user 65534 in the sticky world-writable folder of user 0";
  const Case cases[] = {
      {"link",
       {},
       "shared/trt-cache",
       "IO error: refusing to follow the symbolic link '" + path("shared/trt-cache").string() + in_shared_folder},
      {"folder holding a link", "shared/qe", "shared/qe/trt-cache",
       "IO error: refusing to enter the folder '" + path("shared/qe").string() + in_shared_folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the link of the previous case but not the private folder it points to, since
    // remove_all does not follow links.
    fs::remove_all(path("shared"));
    folder_.write("model.onnx", "onnx");
    folder_.write("private/0123456789abcdef/old.engine", "built");
    // The epoch plus 1000 seconds is far older than the model file just written, so discarding
    // would delete this directory if it followed the link.
    set_mtime(path("private/0123456789abcdef/old.engine"), 1000);
    fs::create_directories(path("shared"));
    // The mode is set explicitly because create_directories is subject to the umask. The sticky
    // bit together with write permission for everybody is what makes the folder a shared one, as
    // /tmp is.
    ASSERT_EQ(chmod(path("shared").c_str(), 01777), 0);
    if (!c.planted_folder.empty()) {
      fs::create_directory(path(c.planted_folder));
      ASSERT_EQ(lchown(path(c.planted_folder).c_str(), 65534, 65534), 0);
    }
    fs::create_directory_symlink(path("private"), path(c.link));
    // lchown changes the owner of the link itself; chown would follow it and give away the private
    // folder instead.
    ASSERT_EQ(lchown(path(c.link).c_str(), 65534, 65534), 0);
    const fs::path cache_dir = path(c.link) / "0123456789abcdef";
    // Turns success into an empty text, so that an operation wrongly let through shows up as a
    // mismatch with the refusal.
    const auto outcome = [](const auto& done) { return done ? "" : done.error().display(); };
    EXPECT_EQ(outcome(discard_stale_cache_dir(cache_dir, path("model.onnx"))), c.refusal);
    EXPECT_EQ(outcome(remove_stale_cache_dir(cache_dir)), c.refusal);
    EXPECT_EQ(outcome(prepare_trt_cache_dir(cache_dir, "abc")), c.refusal);
    EXPECT_EQ(read_file(path("private/0123456789abcdef/old.engine")), "built");
    // One entry means that the refused preparation left no key file in the private folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(path("private/0123456789abcdef")), fs::directory_iterator()), 1);
  }
}

TEST_F(TrtCacheDirectoryTest, RemovesADirectoryHoldingAnEntryOlderThanTheOnnxFile) {
  folder_.write("model.onnx", "onnx");
  folder_.write("cache/new", "");
  folder_.write("cache/old", "");
  set_mtime(path("model.onnx"), 2000, 500);
  set_mtime(path("cache/new"), 3000);
  // One nanosecond older than the ONNX file at 2000 s + 500 ns. A single such entry condemns the
  // whole directory, although the other entry is newer.
  set_mtime(path("cache/old"), 2000, 499);
  ASSERT_TRUE(discard_stale_cache_dir(path("cache"), path("model.onnx")));
  EXPECT_FALSE(fs::exists(path("cache")));
}

TEST_F(TrtCacheDirectoryTest, KeepsADirectoryWhoseEntriesAreAsNewAsTheOnnxFileOrNewer) {
  folder_.write("model.onnx", "onnx");
  folder_.write("cache/same", "");
  folder_.write("cache/newer", "");
  set_mtime(path("model.onnx"), 2000, 500);
  // An equal time is not stale: only an entry strictly older than the ONNX file causes removal.
  set_mtime(path("cache/same"), 2000, 500);
  set_mtime(path("cache/newer"), 2000, 501);
  ASSERT_TRUE(discard_stale_cache_dir(path("cache"), path("model.onnx")));
  EXPECT_TRUE(fs::exists(path("cache/same")));
  EXPECT_TRUE(fs::exists(path("cache/newer")));
}

TEST_F(TrtCacheDirectoryTest, StalenessNeedsTheOnnxFileButNotTheDirectory) {
  folder_.write("model.onnx", "onnx");
  EXPECT_TRUE(discard_stale_cache_dir(path("absent"), path("model.onnx")));
  // The directory is absent here too, yet the missing ONNX file is still reported, so an absent
  // directory does not hide that error.
  const Result<void> missing_onnx = discard_stale_cache_dir(path("absent"), path("missing.onnx"));
  ASSERT_FALSE(missing_onnx);
  EXPECT_EQ(missing_onnx.error().display(), "IO error: No such file or directory (os error 2)");
}

TEST_F(TrtCacheDirectoryTest, RemovingAMissingDirectorySucceeds) {
  EXPECT_TRUE(remove_stale_cache_dir(path("never-made")));
  folder_.write("gone/inner/file", "x");
  EXPECT_TRUE(remove_stale_cache_dir(path("gone")));
  EXPECT_FALSE(fs::exists(path("gone")));
}

}  // namespace
}  // namespace quorvel::trt

/*
 * Drives TensorRT provider registration from a temporary folder that holds empty library files, a
 * tiny ONNX file and the cache root. The fixture points the environment and a builder at that
 * folder, and each test changes one part of it before asking for a registration. Some tests call
 * tensorrt_registration directly; the last two go through execution_providers, where an enclosing
 * warm-up build decides whether TensorRT takes part. The expected cache key is worked out
 * separately from the same inputs, so the tests know which directory has to appear.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine_test_support.h"
#include "quorvel/gpu/trt/cache.h"
#include "quorvel/gpu/trt/profile_shapes.h"
#include "quorvel/gpu/trt/tensorrt_provider.h"
#include "quorvel/gpu/trt/warmup/warmup_build.h"
#include "quorvel/types/logging.h"

namespace quorvel::trt {
namespace {

namespace fs = std::filesystem;
using testing::ModelDirectory;
using testing::ScopedEnvironment;

// Binary mode keeps line endings as written, so the key file can be compared byte for byte. A file
// that can't be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A warm-up session's inputs: placeholder TensorRT files on the loader path,
// an ONNX file and a cache root in a temporary folder.
class TensorRtProviderTest : public ::testing::Test {
 protected:
  // The environment members are initialised from folder_.root(), which works because folder_ is
  // declared before them. The libraries are empty files: registration is expected to find them by
  // name, and the "10" suffix is the version that expected_key uses.
  TensorRtProviderTest()
      : loader_path_("LD_LIBRARY_PATH", (folder_.root() / "trt").string()),
        cache_root_("QUORVEL_ENGINE_TRT_CACHE_DIR", (folder_.root() / "cache").string()),
        disable_("QUORVEL_ENGINE_TRT_DISABLE", std::nullopt) {
    for (const char* library : {"libnvinfer.so.10", "libnvinfer_plugin.so.10", "libnvonnxparser.so.10"}) {
      folder_.write(fs::path("trt") / library, "");
    }
    folder_.write("model.onnx", "onnx bytes");
    onnx_path_ = folder_.root() / "model.onnx";
    builder_.model_id = "detector";
    // The builder stores plain pointers to the GPU identity and the path, so both are fixture
    // members that live as long as the test.
    builder_.gpu_identity = &gpu_;
    builder_.onnx_path = &onnx_path_;
    builder_.descriptor = "preprocess=Letterbox;postprocess=YoloE2e;precision=Fp32";
  }

  TrtCacheKey expected_key(const TrtConfig& settings) const {
    return trt_cache_key({
        .onnx_sha256 = hex_sha256("onnx bytes"),
        .manifest_sha256 = hex_sha256(builder_.descriptor),
        .ort_version = std::string(ort_version_text()),
        .trt_version = "10",
        .cuda_version = "cuda-12080",
        .gpu_identity = "Stand-in GPU-sm8.6",
        .profile_shapes_json = profile_shapes_json(settings.profile_min, settings.profile_opt, settings.profile_max),
        .precision = std::string(spelling(settings.precision)),
        .builder_optimization_level = settings.builder_optimization_level,
        .engine_hw_compatible = settings.engine_hw_compatible,
    });
  }

  // Keep folder_ first. Members are built in this order and destroyed in reverse, so the
  // environment overrides that point into the folder go away before it does.
  ModelDirectory folder_;
  ScopedEnvironment loader_path_;
  ScopedEnvironment cache_root_;
  ScopedEnvironment disable_;
  fs::path onnx_path_;
  GpuIdentity gpu_{"Stand-in GPU", 8, 6};
  TrtEpBuilder builder_;
};

// Sets values that show up in the options, then checks the whole result: option list, held
// directory, key file and log event. profile_opt stays unset, and no option for it is expected.
TEST_F(TensorRtProviderTest, RegistersTheCacheDirectoryAndTheSettings) {
  TrtConfig settings;
  settings.precision = TrtPrecision::Int8;
  settings.builder_optimization_level = 4;
  settings.profile_min = TrtShapeProfile{{"images", {1, 3, 64, 64}}};
  settings.profile_max = TrtShapeProfile{{"images", {4, 3, 64, 64}}};
  builder_.device_ordinal = 2;
  // The capture has to exist before the registration call, because the log event is emitted during
  // it.
  const ScopedLogCapture logs;
  Result<ProviderRegistration> registration = tensorrt_registration(builder_, settings);
  ASSERT_TRUE(registration) << registration.error().display();

  const TrtCacheKey key = expected_key(settings);
  const std::string cache_dir = (folder_.root() / "cache" / key.short_key).string();
  // The provider is handed the folder the walk opened, through its descriptor,
  // held as long as the registration (and a session built with it) lives.
  ASSERT_TRUE(registration->held);
  // Options are ordered, and index 2 is the engine cache path. The descriptor number in it differs
  // from run to run, so the value is read here and reused in the expected list.
  const std::string held_path = registration->options.at(2).value;
  ASSERT_TRUE(held_path.starts_with("/proc/self/fd/")) << held_path;
  struct stat held {};
  struct stat walked {};
  // stat follows the /proc link to the open directory, while lstat does not follow a symbolic link
  // at the cache path itself. Equal device and inode numbers therefore show that both name one
  // real directory.
  ASSERT_EQ(stat(held_path.c_str(), &held), 0);
  ASSERT_EQ(lstat(cache_dir.c_str(), &walked), 0);
  EXPECT_EQ(std::pair(held.st_dev, held.st_ino), std::pair(walked.st_dev, walked.st_ino));
  // The comparison includes order. Dimensions are joined with "x" after the input name, so
  // {"images", {1, 3, 64, 64}} becomes "images:1x3x64x64", and booleans are written as 0 or 1.
  const std::vector<std::pair<std::string, std::string>> expected_options = {
      {"device_id", "2"},
      {"trt_engine_cache_enable", "1"},
      {"trt_engine_cache_path", held_path},
      {"trt_timing_cache_enable", "1"},
      {"trt_timing_cache_path", held_path},
      {"trt_builder_optimization_level", "4"},
      {"trt_engine_hw_compatible", "0"},
      {"trt_int8_enable", "1"},
      {"trt_profile_min_shapes", "images:1x3x64x64"},
      {"trt_profile_max_shapes", "images:4x3x64x64"},
  };
  EXPECT_EQ(registration->kind, ProviderKind::TensorRt);
  std::vector<std::pair<std::string, std::string>> options;
  for (const ort::ProviderOption& option : registration->options) options.emplace_back(option.key, option.value);
  EXPECT_EQ(options, expected_options);
  // The directory is named by the short key, while the file inside records the full hash.
  EXPECT_EQ(read_file(fs::path(cache_dir) / "quorvel-cache-key.json"), "{\"full_hash\":\"" + key.full_hash + "\"}\n");
  const std::vector<LogEvent> expected_events = {{LogLevel::Info,
                                                  "quorvel_engine::trt::ep",
                                                  "TRT EP registered for explicit warm-up build",
                                                  {{"model_id", "detector"},
                                                   {"precision", "int8"},
                                                   {"builder_optimization_level", "4"},
                                                   {"engine_hw_compatible", "false"},
                                                   {"cache_dir", cache_dir},
                                                   {"fallback", "CUDA→CPU"}}}};
  EXPECT_EQ(logs.events(), expected_events);
}

// Seeds the directory that the current key maps to with an engine file but no key file.
// Registration must empty it and write the key file, not reuse what it finds under a matching
// name.
TEST_F(TensorRtProviderTest, ReplacesAStaleCacheDirectory) {
  const TrtConfig settings;
  const fs::path cache_dir = folder_.root() / "cache" / expected_key(settings).short_key;
  folder_.write(fs::path("cache") / expected_key(settings).short_key / "old.engine", "stale");
  // The two entries are access and modification time, each 1000 seconds after the epoch, so the
  // file looks old and not freshly written.
  const struct timespec long_ago[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (cache_dir / "old.engine").c_str(), long_ago, 0), 0);
  ASSERT_TRUE(tensorrt_registration(builder_, settings));
  EXPECT_FALSE(fs::exists(cache_dir / "old.engine"));
  EXPECT_TRUE(fs::exists(cache_dir / "quorvel-cache-key.json"));
}

// One refused registration. Where possible a case fails several checks at once, so the message it
// gets shows which check ran first.
struct RefusalCase {
  std::string name;
  std::optional<std::string> disable;
  GpuIdentity gpu;
  std::optional<TrtConfig> settings;
  bool runtime_present;
  std::string message;
};

// The first case fails all four checks and reports only the disable switch. With a blank switch
// the same GPU fails on 7.4 < 7.5, even when the mode is off as well. A GPU at exactly 7.5 passes
// that check and is refused for its missing settings. Only the last case gets as far as the
// runtime lookup.
TEST_F(TensorRtProviderTest, RefusesInOrderDisabledCapabilityEligibilityRuntime) {
  TrtConfig off;
  off.mode = TrtMode::Off;
  const std::string not_eligible =
      "model is not eligible for TensorRT warm-up: model 'detector' does not enable [inference.trt] warm-up";
  // clang-format off
  const std::vector<RefusalCase> cases = {
      {"disabled by 0", "0", {"G", 7, 4}, std::nullopt, false, "TensorRT warm-up is disabled"},
      {"blank does not disable", "  ", {"G", 7, 4}, std::nullopt, false,
       "hardware does not support TensorRT warm-up: SM 7.4 is below TensorRT warm-up minimum SM 7.5"},
      {"capability before eligibility", std::nullopt, {"G", 7, 4}, off, true,
       "hardware does not support TensorRT warm-up: SM 7.4 is below TensorRT warm-up minimum SM 7.5"},
      {"no settings", std::nullopt, {"G", 7, 5}, std::nullopt, true, not_eligible},
      {"mode off", std::nullopt, {"G", 8, 0}, off, true, not_eligible},
      {"runtime missing", std::nullopt, {"G", 8, 6}, TrtConfig{}, false, tensorrt_missing_text("detector")},
  };
  // clang-format on
  for (const RefusalCase& refusal : cases) {
    // These overrides sit on top of the fixture's own for one iteration and end with it, so no
    // case sees the environment of the one before.
    const ScopedEnvironment disable("QUORVEL_ENGINE_TRT_DISABLE", refusal.disable);
    const ScopedEnvironment loader_path("LD_LIBRARY_PATH",
                                        refusal.runtime_present ? (folder_.root() / "trt").string() : "/nonexistent");
    // The builder points into the case itself, which stays in the vector for the whole loop.
    builder_.gpu_identity = &refusal.gpu;
    const Result<ProviderRegistration> registration = tensorrt_registration(builder_, refusal.settings);
    ASSERT_FALSE(registration) << refusal.name;
    EXPECT_EQ(registration.error().display(), refusal.message) << refusal.name;
  }
  // All refusals happen before anything is written: after six of them not even the cache root
  // exists.
  EXPECT_FALSE(fs::exists(folder_.root() / "cache"));
}

// Every earlier check passes here, so the read of the model file is the first thing to fail. The
// error carries the system's text and number, and no cache key can be made without the file's
// hash.
TEST_F(TensorRtProviderTest, UnreadableOnnxFileIsAnIoError) {
  const fs::path missing = folder_.root() / "missing.onnx";
  builder_.onnx_path = &missing;
  const Result<ProviderRegistration> registration = tensorrt_registration(builder_, TrtConfig{});
  ASSERT_FALSE(registration);
  EXPECT_EQ(registration.error().display(), "IO error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quorvel::trt

namespace quorvel::trt {
namespace {

// Reduces registrations to their kinds, in order, because the order is the preference among
// providers that the tests compare.
std::vector<ProviderKind> kinds_of(const std::vector<ProviderRegistration>& registrations) {
  std::vector<ProviderKind> kinds;
  for (const ProviderRegistration& registration : registrations) kinds.push_back(registration.kind);
  return kinds;
}

// Even a manifest table with mode Always yields only CUDA and CPU outside a warm-up build. Inside
// one, the same builder puts TensorRT in front and keeps the other two as fallbacks.
TEST_F(TensorRtProviderTest, OnlySessionsBuiltInsideAWarmupBuildPutTensorRtFirst) {
  TrtConfig always;
  always.mode = TrtMode::Always;
  always.cuda_tf32 = false;
  const std::optional<TrtConfig> manifest_table = always;
  builder_.trt_settings = &manifest_table;
  Result<std::vector<ProviderRegistration>> ordinary = builder_.execution_providers();
  ASSERT_TRUE(ordinary);
  EXPECT_EQ(kinds_of(*ordinary), (std::vector<ProviderKind>{ProviderKind::Cuda, ProviderKind::Cpu}));

  // Without a table of its own, the session takes the build's settings.
  const std::optional<TrtConfig> no_table;
  // The pointer is set but leads to an empty optional, which is how a session without a table is
  // expressed here.
  builder_.trt_settings = &no_table;
  const Result<std::vector<ProviderRegistration>> warmup =
      with_trt_warmup_build(always, [&] { return builder_.execution_providers(); });
  ASSERT_TRUE(warmup) << warmup.error().display();
  EXPECT_EQ(kinds_of(*warmup),
            (std::vector<ProviderKind>{ProviderKind::TensorRt, ProviderKind::Cuda, ProviderKind::Cpu}));
  // Index 1 is the CUDA registration behind TensorRT, and its option 1 is the TF32 switch. With
  // the builder's table empty, the 0 can only come from the build's cuda_tf32 = false.
  const ort::ProviderOption& tf32 = (*warmup)[1].options[1];
  EXPECT_EQ(tf32.key + "=" + tf32.value, "use_tf32=0");
  EXPECT_TRUE(fs::exists(folder_.root() / "cache" / expected_key(always).short_key / "quorvel-cache-key.json"));
}

// Neither the build nor the builder supplies settings. The refusal fails the whole provider list,
// so a warm-up build does not quietly carry on with CUDA alone.
TEST_F(TensorRtProviderTest, WarmupBuildWithoutAnySettingsIsNotEligible) {
  const Result<std::vector<ProviderRegistration>> warmup =
      with_trt_warmup_build(std::nullopt, [&] { return builder_.execution_providers(); });
  ASSERT_FALSE(warmup);
  EXPECT_EQ(warmup.error().display(),
            "model is not eligible for TensorRT warm-up: model 'detector' does not enable [inference.trt] warm-up");
}

}  // namespace
}  // namespace quorvel::trt

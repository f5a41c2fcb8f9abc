#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "audio_manifests.h"
#include "pipeline_test_support.h"
#include "quorvel/gpu/models/runners.h"
#include "quorvel/gpu/requests/detect.h"
#include "quorvel/gpu/trt/cache.h"
#include "quorvel/gpu/trt/warmup/warm_slot.h"
#include "quorvel/gpu/trt/warmup/warmup_build.h"
#include "quorvel/types/logging.h"

namespace quorvel {

// Failed comparisons show the state and its detail.
void PrintTo(const TrtStateView& view, std::ostream* out) {
  *out << spelling(view.state) << " (" << view.detail.value_or("no detail") << ")";
}

}  // namespace quorvel

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const TrtStateView kReady{TrtState::TrtReady, std::nullopt};

// The view a blocking warm-up ended with, or its error's text as a trt_error
// view that no real warm-up publishes.
TrtStateView outcome(const Result<TrtStateView>& result) {
  if (!result) return {TrtState::TrtError, "unexpected error: " + result.error().display()};
  return *result;
}

// "ready", "started" or the error's text.
std::string outcome(const Result<bool>& result) {
  if (!result) return result.error().display();
  return *result ? "ready" : "started";
}

// Lets a test hold TensorRT builds (ordinary loads are never held), make them
// fail, and count them. Builds run the real runner loaders.
class BuildControl {
 public:
  // The returned function keeps a pointer to this object, so the object must outlive the engine
  // that calls it.
  Engine::RunnerBuilder builder() {
    return [this](const std::shared_ptr<const cuda::CudaContext>& context, const ModelManifest& manifest,
                  const fs::path& model_dir) -> Result<LoadedModelInner> {
      // Depth 0 marks an ordinary load. It returns before the mutex is touched, so a test can
      // still load models while a TensorRT build is held.
      if (trt::trt_warmup_build_depth() == 0) return build_loaded_model_inner(context, manifest, model_dir);
      std::unique_lock lock(mutex_);
      // Counted before the wait, so wait_for_builds(1) returns while the build is still held. A
      // build that then fails has been counted too.
      ++builds_started_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
      // Read after the hold and still under the mutex, so a text set while the build was held
      // takes effect.
      if (failure_) return QuorvelEngineError::ort(*failure_);
      // The real build runs unlocked. Otherwise hold(), release() and builds_started() would block
      // on the test's thread until it finished.
      lock.unlock();
      return build_loaded_model_inner(context, manifest, model_dir);
    };
  }

  void hold() {
    set([&] { held_ = true; });
  }
  void release() {
    set([&] { held_ = false; });
  }
  // The text stays set for later builds until another call replaces it; nothing here clears it.
  void fail_with(std::string text) {
    set([&] { failure_ = std::move(text); });
  }

  // Waits until `count` TensorRT builds have started.
  bool wait_for_builds(int count) {
    // The time limit turns a build that never starts into a failed assertion instead of a hung
    // test. "At least" is used, so a build that started before this call also counts.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return builds_started_ >= count; });
  }

  int builds_started() {
    const std::lock_guard lock(mutex_);
    return builds_started_;
  }

 private:
  // Held builds and wait_for_builds() sleep on the same condition variable, so every waiter is
  // woken and checks its own condition again.
  void set(const std::function<void()>& change) {
    const std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::optional<std::string> failure_;
  int builds_started_ = 0;
};

// Polls a warm slot until it shows `state`; false after a minute.
bool wait_for_state(const trt::WarmSlot& slot, TrtState state) {
  // The view is sampled every 5 ms, so a state that comes and goes between two samples can be
  // missed. Use this for states that last.
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    if (slot.view().state == state) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A model directory of letterbox detectors, placeholder TensorRT libraries on
// LD_LIBRARY_PATH (discovery only looks for the files), an engine cache in a
// temporary folder, and the stand-in device at compute capability 8.6.
class EngineTrtWarmupTest : public ::testing::Test {
 protected:
  // The environment members are already constructed when this runs, so the engine is created with
  // the temporary cache and library folder in place.
  void SetUp() override {
    for (const char* library : {"libnvinfer.so.10", "libnvinfer_plugin.so.10", "libnvonnxparser.so.10"}) {
      folders_.write(fs::path("tensorrt") / library, "");
    }
    install_model(directory_, "det", "entry_letterbox_detector.onnx", letterbox_detector_manifest("det"));
    auto created = Engine::create(config_for(directory_), control_.builder());
    ASSERT_TRUE(created) << created.error().display();
    engine_ = std::move(created).value();
  }

  ModelHandle load(const std::string& id) { return load_handle(*engine_, id); }

  // Keeps an existing search path in front of the test's folder: "/a" gives "/a:", and the folder
  // is appended to that. An unset variable gives an empty string without a colon, so no empty
  // entry leads the path.
  static std::string current_loader_path() {
    const char* value = std::getenv("LD_LIBRARY_PATH");
    return value == nullptr ? std::string() : std::string(value) + ":";
  }

  // Order matters from here on. The environment members below read folders_.root() while they are
  // constructed, and destruction runs backwards, so engine_ goes first while control_, the model
  // directory and the environment still exist.
  ModelDirectory folders_;
  ScopedEnvironment loader_path_{"LD_LIBRARY_PATH", current_loader_path() + (folders_.root() / "tensorrt").string()};
  ScopedEnvironment cache_home_{"XDG_CACHE_HOME", (folders_.root() / "cache").string()};
  // No value here, so a cache directory set in the caller's environment cannot stand in for the
  // temporary one.
  ScopedEnvironment cache_override_{"QUORVEL_ENGINE_TRT_CACHE_DIR", std::nullopt};
  ScopedEnvironment enabled_{"QUORVEL_ENGINE_TRT_DISABLE", std::nullopt};
  ScopedEnvironment capability_{"QUORVEL_STANDIN_COMPUTE_CAPABILITY", "8.6"};
  ModelDirectory directory_;
  BuildControl control_;
  // Last member, because destroying it may wait for a build that still uses control_.
  std::unique_ptr<Engine> engine_;
};

// Starts from a model that was never loaded: the blocking call has to load it first and then
// build. That ordinary load is not counted, which is why one build is expected.
TEST_F(EngineTrtWarmupTest, LoadsBuildsValidatesAndSwapsInTheTensorRtRunner) {
  EXPECT_EQ(engine_->trt_state("det"), (TrtStateView{TrtState::NotLoaded, std::nullopt}));
  // Capturing starts before the warm-up, since the message looked for below is logged during it.
  const ScopedLogCapture logs;
  EXPECT_EQ(outcome(engine_->trt_warmup_blocking("det")), kReady);
  EXPECT_EQ(engine_->trt_state("det"), kReady);
  EXPECT_EQ(control_.builds_started(), 1);

  bool registered = false;
  for (const LogEvent& event : logs.events()) {
    registered |= event.message == "TRT EP registered for explicit warm-up build";
  }
  EXPECT_TRUE(registered);
  std::vector<fs::path> key_files;
  const fs::path cache_root = folders_.root() / "cache" / "quorvel-engine" / "trt-cache";
  for (const auto& entry : fs::recursive_directory_iterator(cache_root)) {
    if (entry.path().filename() == trt::kCacheKeyFileName) key_files.push_back(entry.path());
  }
  // Asserted rather than expected, because the next line indexes the first entry.
  ASSERT_EQ(key_files.size(), 1u);
  EXPECT_EQ(fs::file_size(key_files[0]), 81u);

  // The warmed runner serves the same detections; asking again answers at once.
  const ModelHandle handle = load("det");
  auto detections = detect::detect(handle, solid_image(128, 64, 40, 80, 120), {});
  ASSERT_TRUE(detections) << detections.error().display();
  EXPECT_EQ(detections->detections.size(), 3u);
  // "ready" instead of "started" shows that no new attempt began; the unchanged count below
  // confirms it for both calls.
  EXPECT_EQ(outcome(engine_->trt_warmup("det")), "ready");
  EXPECT_EQ(outcome(engine_->trt_warmup_blocking("det")), kReady);
  EXPECT_EQ(control_.builds_started(), 1);
}

// Each id brings a different manifest and network, so every warm-up validates another kind of
// runner within the same engine.
TEST_F(EngineTrtWarmupTest, ValidatesEveryImageRunnerKindOnItsCannedInput) {
  install_classifier(directory_, "cls", "runner_classifier.onnx", softmax_classifier_manifest("cls"));
  install_model_file(directory_, "probe", "runner_encoder_probe.onnx");
  directory_.write("probe/manifest.toml", probe_encoder_manifest("probe", directory_.root() / "probe" / "model.onnx"));
  install_model(directory_, "tiles", "runner_tiled_probe.onnx",
                model_table("tiles") +
                    "[preprocessing]\nmethod = \"resize\"\ninput_size = [512, 512]\nlayout = \"nchw\"\n"
                    "normalization = \"unit\"\n\n[inference]\nstrategy = \"tiled\"\ntile_size = [512, 512]\n"
                    "tile_overlap = 64\n\n[postprocessing]\nmethod = \"heatmap_peaks\"\npeak_threshold = 0.5\n"
                    "point_to_box_half_size = 4\nadaptive = false\n");
  for (const std::string id : {"cls", "probe", "tiles"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(outcome(engine_->trt_warmup_blocking(id)), kReady);
    EXPECT_EQ(engine_->trt_state(id), kReady);
  }
  // One build for each of the three ids; "det" is installed as well but never warmed here.
  EXPECT_EQ(control_.builds_started(), 3);
}

TEST_F(EngineTrtWarmupTest, AudioRunnersLoadByIdAndOnlyEventDetectorsAreNotEligible) {
  install_model(directory_, "mel", "audio_segment_max.onnx",
                mel_model_manifest("mel", "method = \"sigmoid\"\nconfidence_threshold = 0.5\n"));
  install_model(directory_, "raw", "raw_select3.onnx",
                raw_model_manifest("raw", "", "0.0005", "method = \"softmax\"\n"));
  directory_.write("raw/labels.txt", "a\nb\nc\n");
  install_model(directory_, "events", "event_peaks4.onnx", event_model_manifest("events"));
  directory_.write("events/labels.txt", "a\nb\n");

  // These loads pin down which runner type each manifest yields. They also leave "events" loaded,
  // which the CudaReady check near the end relies on.
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AudioModel>>(load("mel").model().inner));
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<RawAudioModel>>(load("raw").model().inner));
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AudioEventModel>>(load("events").model().inner));
  for (const std::string id : {"mel", "raw"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(outcome(engine_->trt_warmup_blocking(id)), kReady);
    EXPECT_EQ(engine_->trt_state(id), kReady);
  }
  EXPECT_EQ(control_.builds_started(), 2);
  // The warmed runners serve requests.
  const AudioInput silence = AudioSamples{std::vector<float>(1600, 0.0f), 16000};
  // The input is 1600 samples at 16000 per second, a tenth of a second of silence. Only success is
  // checked, not the scores.
  auto mel = std::get<std::shared_ptr<AudioModel>>(load("mel").model().inner)->detect_inner(silence, {});
  EXPECT_TRUE(mel) << mel.error().display();
  auto raw = std::get<std::shared_ptr<RawAudioModel>>(load("raw").model().inner)
                 ->detect_inner(silence, {}, std::vector<std::string>{"a", "b", "c"});
  EXPECT_TRUE(raw) << raw.error().display();

  EXPECT_EQ(outcome(engine_->trt_warmup("events")),
            "model is not eligible for TensorRT warm-up: model 'events' does not enable [inference.trt] warm-up");
  // The refusal leaves the loaded model's slot as it was: CudaReady without a detail, not
  // TrtError.
  EXPECT_EQ(engine_->trt_state("events"), (TrtStateView{TrtState::CudaReady, std::nullopt}));
  EXPECT_EQ(control_.builds_started(), 2);
}

TEST_F(EngineTrtWarmupTest, RequestsWhileTheBuildRunsJoinIt) {
  // Taken before the warm-up, so this handle refers to the CUDA runner that the swap will replace.
  const ModelHandle before = load("det");
  control_.hold();
  EXPECT_EQ(outcome(engine_->trt_warmup("det")), "started");
  ASSERT_TRUE(control_.wait_for_builds(1));
  // The answer is the same as for the first request, although no second build starts. The count
  // after the release proves that this request joined the running one.
  EXPECT_EQ(outcome(engine_->trt_warmup("det")), "started");
  EXPECT_EQ(engine_->trt_state("det"), (TrtStateView{TrtState::TrtWarming, std::nullopt}));
  auto first = std::async(std::launch::async, [&] { return engine_->trt_warmup_blocking("det"); });
  auto second = std::async(std::launch::async, [&] { return engine_->trt_warmup_blocking("det"); });
  // The release may come before either thread has entered its blocking call. Both orders end the
  // same way: a call joins the build or finds it finished, and the count stays at 1.
  control_.release();
  EXPECT_EQ(outcome(first.get()), kReady);
  EXPECT_EQ(outcome(second.get()), kReady);
  EXPECT_EQ(control_.builds_started(), 1);

  // A request that started on the CUDA runner keeps it and still works.
  const ModelHandle after = load("det");
  // The swap puts in a new model object, but both handles share one alive flag. A warm-up is
  // therefore not a reload, and the older handle stays valid.
  EXPECT_NE(before.shared_model(), after.shared_model());
  EXPECT_EQ(before.model().alive, after.model().alive);
  EXPECT_TRUE(detect::detect(before, solid_image(16, 16, 0, 0, 0), {}));
  EXPECT_EQ(outcome(engine_->trt_warmup("det")), "ready");
}

TEST_F(EngineTrtWarmupTest, AFailedBuildLeavesTheModelServingAndALaterRequestStartsAgain) {
  control_.fail_with("no TensorRT today");
  const TrtStateView failed{TrtState::TrtError, "ONNX Runtime error: no TensorRT today"};
  // The failure arrives as an ordinary view with state TrtError. An error result would have
  // carried the "unexpected error: " prefix that outcome() adds.
  EXPECT_EQ(outcome(engine_->trt_warmup_blocking("det")), failed);
  EXPECT_EQ(engine_->trt_state("det"), failed);
  EXPECT_TRUE(detect::detect(load("det"), solid_image(16, 16, 0, 0, 0), {}));

  // The blocking call joined its worker, so the next request is attempt 2.
  control_.fail_with("still none");
  // The changed text proves that this outcome comes from a fresh build and is not the stored
  // detail of the first attempt.
  EXPECT_EQ(outcome(engine_->trt_warmup_blocking("det")),
            (TrtStateView{TrtState::TrtError, "ONNX Runtime error: still none"}));
  EXPECT_EQ(control_.builds_started(), 2);
}

TEST_F(EngineTrtWarmupTest, AFailedValidationDropsTheNewRunnerAndKeepsTheOldOne) {
  // The probe's embedding is its input: the black canned image cannot be normalised.
  install_model_file(directory_, "probe", "runner_encoder_probe.onnx");
  std::string manifest = probe_encoder_manifest("probe", directory_.root() / "probe" / "model.onnx");
  // 17 is the length of "normalize = false". If the helper's manifest lost that text, find() would
  // return npos and replace() would throw, so the test cannot go on with an unchanged manifest.
  manifest.replace(manifest.find("normalize = false"), 17, "normalize = true");
  directory_.write("probe/manifest.toml", manifest);
  const ModelHandle before = load("probe");

  // The build itself succeeds here. The runner's own zero-norm error is wrapped in the validation
  // message, which in turn carries the ONNX Runtime prefix.
  const TrtStateView failed{TrtState::TrtError, "ONNX Runtime error: TensorRT warm-up validation failed: " +
                                                    QuorvelEngineError::zero_norm_embedding("probe").display()};
  EXPECT_EQ(outcome(engine_->trt_warmup_blocking("probe")), failed);
  EXPECT_EQ(engine_->trt_state("probe"), failed);
  // Equal pointers show that no swap took place: a fresh load still returns the runner that was
  // there before the attempt.
  EXPECT_EQ(load("probe").shared_model(), before.shared_model());
}

TEST_F(EngineTrtWarmupTest, RefusesModelsThatCannotBeWarmedBeforeLoadingThem) {
  directory_.write("off/manifest.toml", letterbox_detector_manifest("off") + "\n[inference.trt]\nmode = \"off\"\n");
  // This manifest is made by the same helper as that of "det", so the mere presence of
  // ensemble.toml, even empty, sets the two apart.
  directory_.write("ens/manifest.toml", letterbox_detector_manifest("ens"));
  directory_.write("ens/ensemble.toml", "");
  const std::string not_eligible = "model is not eligible for TensorRT warm-up: ";
  const std::string disabled = "TensorRT warm-up is disabled";
  struct Case {
    std::string id;
    std::optional<std::string> disable;
    std::string capability;
    // False removes LD_LIBRARY_PATH for the case, which hides the placeholder libraries.
    bool runtime_present;
    std::string expected;
  };
  const Case cases[] = {
      {"off", std::nullopt, "8.6", true, not_eligible + "model 'off' does not enable [inference.trt] warm-up"},
      {"ens", std::nullopt, "8.6", true,
       not_eligible +
           "audio frame ensembles use multiple CUDA sessions and do not support a single TensorRT warm-up target"},
      // Disabling is checked before eligibility; any non-blank text disables.
      {"off", "1", "8.6", true, disabled},
      {"det", "false", "8.6", true, disabled},
      {"det", std::nullopt, "7.0", true,
       "hardware does not support TensorRT warm-up: SM 7.0 is below TensorRT warm-up minimum SM 7.5"},
      {"det", std::nullopt, "8.6", false,
       "TensorRT runtime is unavailable for warm-up: libnvinfer, libnvinfer_plugin, or libnvonnxparser was not "
       "found on LD_LIBRARY_PATH/system library paths"},
      {"../det", std::nullopt, "8.6", true,
       "Path traversal or absolute path rejected: model_id: parent directory traversal not allowed: '../det'"},
      {"missing", std::nullopt, "8.6", true,
       QuorvelEngineError::manifest_not_found(directory_.root() / "missing" / "manifest.toml").display()},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.id + ": " + test.expected);
    // The engine was created in SetUp, before these overrides, so the expected texts depend on the
    // settings being read again for each request.
    const ScopedEnvironment disable("QUORVEL_ENGINE_TRT_DISABLE", test.disable);
    const ScopedEnvironment capability("QUORVEL_STANDIN_COMPUTE_CAPABILITY", test.capability);
    // A present runtime means setting the variable to the value it already has. The value is
    // copied into a string first, because changing the environment can invalidate the pointer from
    // getenv.
    const ScopedEnvironment loader("LD_LIBRARY_PATH", test.runtime_present
                                                          ? std::optional<std::string>(std::getenv("LD_LIBRARY_PATH"))
                                                          : std::nullopt);
    EXPECT_EQ(outcome(engine_->trt_warmup(test.id)), test.expected);
    // Both entry points refuse with the same text. The prefix shows that the blocking call
    // returned an error and not a TrtError view.
    EXPECT_EQ(outcome(engine_->trt_warmup_blocking(test.id)),
              (TrtStateView{TrtState::TrtError, "unexpected error: " + test.expected}));
    // The refused request did not load the model as a side effect. This also holds for ids that
    // name no usable model directory.
    EXPECT_EQ(engine_->trt_state(test.id).state, TrtState::NotLoaded);
  }
  EXPECT_EQ(control_.builds_started(), 0);
}

// Holds the build of the first incarnation, replaces the model under the same id, and then lets
// the build finish against a slot that has already ended.
TEST_F(EngineTrtWarmupTest, AReloadDuringTheBuildEndsTheAttemptAndLeavesAFreshSlot) {
  // A second directory whose manifest has the same id: loading it replaces "det".
  install_model(directory_, "det-again", "entry_letterbox_detector.onnx", letterbox_detector_manifest("det"));
  const ModelHandle original = load("det");
  control_.hold();
  auto warmup = std::async(std::launch::async, [&] { return engine_->trt_warmup_blocking("det"); });
  // Without this wait the reload could come before the build, and the test would exercise another
  // path.
  ASSERT_TRUE(control_.wait_for_builds(1));
  // An ordinary load, so the hold does not stop it. The returned handle is dropped at once.
  load("det-again");
  const TrtStateView reloaded{TrtState::TrtError, "model was reloaded during TensorRT warm-up"};
  // Checked before the release: the reload itself ends the old slot, without waiting for the
  // build. The engine's state for the id already comes from the new slot.
  EXPECT_EQ(original.model().warm_slot->view(), reloaded);
  EXPECT_EQ(engine_->trt_state("det"), (TrtStateView{TrtState::CudaReady, std::nullopt}));
  control_.release();
  EXPECT_EQ(outcome(warmup.get()), reloaded);
  // The refused commit left the new incarnation's CUDA runner in place.
  EXPECT_EQ(engine_->trt_state("det"), (TrtStateView{TrtState::CudaReady, std::nullopt}));
  // Unlike the swap after a warm-up, a reload ends the life of handles to the old incarnation.
  EXPECT_FALSE(original.is_alive());
}

TEST_F(EngineTrtWarmupTest, ShutdownCancelsQueuedWarmUpsAndWaitsForTheRunningBuild) {
  install_model(directory_, "queued", "entry_letterbox_detector.onnx", letterbox_detector_manifest("queued"));
  // Both handles are taken first because the warm slots are read through them after the engine is
  // gone.
  const ModelHandle building = load("det");
  const ModelHandle queued = load("queued");
  control_.hold();
  ASSERT_EQ(outcome(engine_->trt_warmup("det")), "started");
  ASSERT_TRUE(control_.wait_for_builds(1));
  // Its worker waits for the build gate that "det" holds.
  ASSERT_EQ(outcome(engine_->trt_warmup("queued")), "started");

  // Runs on its own thread because the reset blocks on the held build. This thread must leave
  // engine_ alone from here on.
  auto shutdown = std::async(std::launch::async, [&] { engine_.reset(); });
  // The queued attempt ends while "det" is still held, so cancelling it does not depend on the
  // running build.
  ASSERT_TRUE(wait_for_state(*queued.model().warm_slot, TrtState::TrtError));
  EXPECT_EQ(queued.model().warm_slot->view(),
            (TrtStateView{TrtState::TrtError, "TensorRT warm-up cancelled during engine shutdown"}));
  // The timeout is the expected result: destruction has not finished because the held build has
  // not.
  EXPECT_EQ(shutdown.wait_for(100ms), std::future_status::timeout);
  control_.release();
  shutdown.get();
  // The running build is carried to its end instead of being cancelled, and its slot still reports
  // success after the engine is gone.
  EXPECT_EQ(building.model().warm_slot->view(), kReady);
  // Only "det" reached the builder; the queued attempt was cancelled before its build began.
  EXPECT_EQ(control_.builds_started(), 1);
  EXPECT_FALSE(building.is_alive());
}

}  // namespace
}  // namespace quorvel::testing

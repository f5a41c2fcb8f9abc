/*
 * Exercises how the engine loads, registers and retires audio ensembles next to ordinary audio
 * models. Each test fills a temporary model directory from generated ensembles, loads by directory
 * name and then looks at handles, runtimes or error texts. Entries are registered under the id in
 * their manifest, which may differ from the directory name, and several tests rely on that
 * difference. A handle shares its runtime and an alive flag with the registry, so tests can tell a
 * kept entry from a replaced one by comparing runtime pointers and asking ensure_usable().
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>
#include <variant>
#include <vector>

#include "engine_test_support.h"
#include "quorvel/core/hash.h"
#include "quorvel/gpu/audio_ensemble/detect_audio.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using audio_ensemble::AudioEnsembleHandle;

const fs::path kEnsembles = fs::path(QUORVEL_FIXTURES_DIR) / "audio_ensembles";

std::string read_text(const fs::path& path) {
  // Binary mode keeps line endings as they are, so a manifest that is rewritten differs only in
  // its id.
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The registry never looks into a single model's runner, so none is built.
Engine::RunnerBuilder no_runner() {
  return
      [](const std::shared_ptr<const cuda::CudaContext>&, const ModelManifest&,
         const fs::path&) -> Result<LoadedModelInner> { return LoadedModelInner(std::shared_ptr<ClassifierModel>()); };
}

class AudioEnsembleRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = Engine::create(config_for(directory_), no_runner());
    ASSERT_TRUE(created) << created.error().display();
    engine_ = std::move(created).value();
  }

  // The generated ensemble `variant` as the entry directory `dir`; with
  // `manifest_id`, its [ensemble] id is changed to that one.
  void copy_ensemble(const std::string& variant, const std::string& dir, const std::string& manifest_id = "") const {
    fs::copy(kEnsembles / variant, directory_.root() / dir, fs::copy_options::recursive);
    if (manifest_id.empty()) return;
    std::string text = read_text(directory_.root() / dir / "ensemble.toml");
    const std::string old_line = "id = \"" + variant + "\"";
    // Only the first match is replaced: for "ens_mean" and "mel", the line id = "ens_mean" becomes
    // id = "mel". If the line were missing, find() would give npos and replace() would throw, so
    // the test can't go on with an unchanged id.
    text.replace(text.find(old_line), old_line.size(), "id = \"" + manifest_id + "\"");
    directory_.write(fs::path(dir) / "ensemble.toml", text);
  }

  AudioEnsembleHandle load_ensemble(std::string_view id) {
    auto handle = engine_->get_or_load_audio_ensemble(id);
    // ASSERT_TRUE needs a function returning void, so the error text is recorded with EXPECT_TRUE
    // before value() is called.
    EXPECT_TRUE(handle) << handle.error().display();
    return std::move(handle).value();
  }

  // "model <id>", "ensemble <id>" or the error's text.
  std::string resolve(std::string_view id) {
    // Flattens three outcomes into one string, so a table of steps can compare models, ensembles
    // and errors alike; get_if tests for a model, and what is left must be an ensemble.
    const auto resolved = engine_->get_or_load_audio_model(id);
    if (!resolved) return resolved.error().display();
    if (const auto* model = std::get_if<ModelHandle>(&*resolved)) return "model " + model->id();
    return "ensemble " + std::get<AudioEnsembleHandle>(*resolved).id;
  }

  std::string root() const { return directory_.root().string(); }

  // Declared before the engine, so the engine is destroyed while the directory object still
  // exists.
  ModelDirectory directory_;
  std::unique_ptr<Engine> engine_;
};

TEST_F(AudioEnsembleRegistryTest, ResolvesAudioIdsAndRefusesEitherKindUnderTheOthersId) {
  // Sets up both directions of an id conflict: "claims_mel" is an ensemble whose manifest says
  // "mel", and "claims_ens" is a model whose manifest says "ens_mean". The directory names differ
  // from those ids, so the conflict only appears once the manifest has been read.
  directory_.write("mel/manifest.toml", mel_manifest("mel"));
  copy_ensemble("ens_mean", "ens_mean");
  copy_ensemble("ens_mean", "both");
  directory_.write("both/manifest.toml", mel_manifest("both"));
  copy_ensemble("ens_mean", "claims_mel", "mel");
  directory_.write("claims_ens/manifest.toml", mel_manifest("ens_mean"));
  directory_.write("empty/notes.txt", "no manifest here");

  // In order: each step sees what the steps before it loaded.
  const struct {
    // Serves as directory name and requested id; the two "claims" steps depend on "mel" and
    // "ens_mean" having been loaded by earlier steps.
    std::string id;
    std::string outcome;
    // clang-format off
  } steps[] = {
      {"../mel", "Path traversal or absolute path rejected: model_id: "
                 "parent directory traversal not allowed: '../mel'"},
      {"mel", "model mel"},
      {"ens_mean", "ensemble ens_mean"},
      {"both", "Invalid audio frame ensemble manifest: model directory '" + root() +
                   "/both' contains both manifest.toml and ensemble.toml"},
      {"empty", "Model manifest not found: " + root() + "/empty/manifest.toml"},
      {"absent", "Model manifest not found: " + root() + "/absent/manifest.toml"},
      {"claims_mel", "Invalid audio frame ensemble manifest: audio ensemble id 'mel' is already loaded as a "
                     "standard model"},
      {"claims_ens", "Invalid audio frame ensemble manifest: model id 'ens_mean' is already loaded as an audio "
                     "frame ensemble"},
  };
  // clang-format on
  for (const auto& step : steps) EXPECT_EQ(resolve(step.id), step.outcome) << step.id;

  // Once loaded, an id's directory is not looked at again.
  directory_.write("ens_mean/manifest.toml", mel_manifest("ens_mean"));
  // The directory now holds both manifests, and a fresh load would be refused as it was for
  // "both"; getting the ensemble shows that the registered entry answered.
  EXPECT_EQ(resolve("ens_mean"), "ensemble ens_mean");
  // The same check for a model; the file is empty because its mere presence would matter to a new
  // load.
  directory_.write("mel/ensemble.toml", "");
  EXPECT_EQ(resolve("mel"), "model mel");
}

TEST_F(AudioEnsembleRegistryTest, RefusedLoadsLeaveTheRegistryUnchanged) {
  copy_ensemble("ens_mean", "ens_mean");
  const AudioEnsembleHandle loaded = load_ensemble("ens_mean");
  const fs::path long_member = kEnsembles / "ens_long_by_one" / "members" / "constant.onnx";
  // Read from the fixture so that the expected text follows it: the manifest declares one byte
  // less, so a file of n bytes reports expected n - 1, actual n.
  const std::uintmax_t long_size = fs::file_size(long_member);
  // The member declares its input without the channel axis, so three axes meet an expected four.
  // The sentence says "output shape" even though the input is at fault.
  const std::string shape_refusal =
      "Model 'm1' output shape input shape [1, 128, 250] does not match expected "
      "postprocessing method 'audio_frame_ensemble expected [None, Some(1), Some(128), "
      "Some(250)]'.";
  const struct {
    std::string variant;
    std::string error;
    // clang-format off
  } cases[] = {
      // The declared digest is the shorter file's: a size refusal shows nothing was hashed first.
      {"ens_long_by_one", "Invalid audio frame ensemble manifest: member 'm1' size mismatch: expected " +
                              std::to_string(long_size - 1) + ", actual " + std::to_string(long_size)},
      {"ens_bad_digest", "Model hash mismatch for 'm1': expected " + std::string(64, '0') + ", actual " +
                             hash::hash_file(kEnsembles / "ens_bad_digest" / "members" / "constant.onnx").value()},
      {"ens_input_name",
       "Invalid audio frame ensemble manifest: member 'm1' input name 'spec' does not match manifest 'mel'"},
      {"ens_no_output", "Invalid audio frame ensemble manifest: member 'm1' has no output named 'scores'"},
      {"ens_rank3", shape_refusal},
      {"ens_float16", "Model 'm1' output shape input dtype is Float16, expected Float32 does not match expected "
                      "postprocessing method 'audio_frame_ensemble'."},
  };
  // clang-format on
  for (const auto& refusal : cases) {
    // Under the loaded ensemble's id, so that a registration would replace it.
    copy_ensemble(refusal.variant, refusal.variant, "ens_mean");
    // Requested by directory name, which isn't a registered id, so a real load runs instead of
    // returning the entry already held for "ens_mean".
    const auto result = engine_->get_or_load_audio_ensemble(refusal.variant);
    ASSERT_FALSE(result) << refusal.variant;
    EXPECT_EQ(result.error().display(), refusal.error) << refusal.variant;
    // A replaced entry would have its old handles marked as unloaded, so a usable handle shows
    // that the refused load didn't retire it.
    EXPECT_TRUE(loaded.ensure_usable()) << refusal.variant;
    const auto registered = engine_->get_audio_ensemble_handle("ens_mean");
    ASSERT_TRUE(registered) << refusal.variant;
    // Compares runtime pointers, so an equal but newly built runtime would fail here too.
    EXPECT_EQ(registered->runtime, loaded.runtime) << refusal.variant;
  }
}

TEST_F(AudioEnsembleRegistryTest, LoadsFixedAndSymbolicBatchesWithEachMembersSelectedOutput) {
  copy_ensemble("ens_mean", "ens_mean");
  copy_ensemble("ens_fixed_batch", "ens_fixed_batch");
  // [-1, 1, 128, 250] members; "follower" declares a decoy output before "frames".
  const AudioEnsembleHandle symbolic = load_ensemble("ens_mean");
  // The auxiliary is held apart from the members, so the two counted here are "steady" and
  // "follower".
  ASSERT_EQ(symbolic.runtime->members.size(), 2u);
  EXPECT_EQ(symbolic.runtime->members[0].output_index, 0u);
  // The decoy sits at index 0, so "frames" has to be found by name at index 1; taking the first
  // output would read the wrong tensor.
  EXPECT_EQ(symbolic.runtime->members[1].output_index, 1u);
  // Has to stop the test on failure, because the next line dereferences the auxiliary.
  ASSERT_TRUE(symbolic.runtime->auxiliary);
  EXPECT_EQ(symbolic.runtime->auxiliary->output_index, 0u);
  const AudioEnsembleHandle fixed = load_ensemble("ens_fixed_batch");
  EXPECT_EQ(fixed.id, "ens_fixed_batch");
  // This variant has no auxiliary, which shows that the field stays empty when none is loaded.
  EXPECT_FALSE(fixed.runtime->auxiliary);
}

TEST_F(AudioEnsembleRegistryTest, TwoThreadsLoadingOneEnsembleShareOneRuntime) {
  copy_ensemble("ens_mean", "ens_mean");
  // Releases both threads together to make their loads overlap. The count has to equal the number
  // of threads, or arrive_and_wait() would block forever.
  std::latch start(2);
  // Sized before the threads start and written at one index per thread, so the writes need no lock
  // and the vector never reallocates.
  std::vector<std::shared_ptr<const audio_ensemble::AudioEnsembleRuntime>> runtimes(2);
  std::vector<std::thread> threads;
  for (std::size_t index = 0; index < 2; ++index) {
    threads.emplace_back([&, index] {
      start.arrive_and_wait();
      runtimes[index] = load_ensemble("ens_mean").runtime;
    });
  }
  // The results may only be read after both joins, which order the threads' writes before the
  // checks below.
  for (std::thread& thread : threads) thread.join();
  // Without this check two null pointers would compare equal and the test would pass with nothing
  // loaded.
  ASSERT_NE(runtimes[0], nullptr);
  EXPECT_EQ(runtimes[0], runtimes[1]);
}

TEST_F(AudioEnsembleRegistryTest, ALoadUnderAnotherDirectoryReplacesTheEntryItsManifestNames) {
  copy_ensemble("ens_mean", "ens_mean");
  copy_ensemble("ens_mean", "alias");
  const AudioEnsembleHandle first = load_ensemble("ens_mean");
  // Registered under "ens_mean", so "alias" is never found and loads again.
  const AudioEnsembleHandle second = load_ensemble("alias");
  // The handle carries the manifest's id, not the directory name that was asked for.
  EXPECT_EQ(second.id, "ens_mean");
  // A new pointer proves that the second load built its own runtime rather than returning the
  // registered one.
  EXPECT_NE(second.runtime, first.runtime);
  // Replacing the entry marks the earlier handle as unloaded, although the handle still keeps its
  // runtime in memory.
  EXPECT_EQ(first.ensure_usable().error().display(), "Model has been unloaded");
  EXPECT_TRUE(second.ensure_usable());
  // Directory names aren't kept as aliases, so a lookup by "alias" fails even right after a load
  // through it.
  EXPECT_FALSE(engine_->get_audio_ensemble_handle("alias"));
  EXPECT_EQ(engine_->get_audio_ensemble_handle("ens_mean")->runtime, second.runtime);
}

TEST_F(AudioEnsembleRegistryTest, HandlesOutlivingTheEngineReportTheirEnsembleUnloaded) {
  copy_ensemble("ens_mean", "ens_mean");
  const AudioEnsembleHandle handle = load_ensemble("ens_mean");
  // Destroys the engine while the handle still shares the runtime; the handle must then report an
  // error instead of running detection.
  engine_.reset();
  const AudioInput input = kEnsembles / "tone_5s_1000hz.wav";
  const auto result = audio_ensemble::detect_audio(handle, input, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Model has been unloaded");

  // Only a handle whose engine reference was never set reads as a freed engine.
  const AudioEnsembleHandle orphan{handle.id, {}, std::make_shared<std::atomic<bool>>(true), handle.runtime};
  // The orphan's alive flag is true, so the unloaded error can't apply and the empty engine
  // reference is what gets reported. The handle above had lost its engine too, yet reported the
  // unload, so the alive flag takes precedence.
  const auto orphaned = audio_ensemble::detect_audio(orphan, input, {});
  ASSERT_FALSE(orphaned);
  EXPECT_EQ(orphaned.error().display(), "Engine has been freed");
}

}  // namespace
}  // namespace quorvel::testing

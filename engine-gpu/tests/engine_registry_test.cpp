/*
 * Checks the model registry of an Engine: loading by id, lookups, replacement, failures and use of
 * handles after their model is gone. The engine is created with a RecordingBuilder, so a load does
 * the manifest, digest and label work but calls the recorder where a runner would be built. The
 * recorder logs each build and can throw or make later allocations fail. Tests compare handles by
 * shared_model() to tell whether two refer to the same loaded incarnation, and count builds to
 * tell whether a load really ran.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "case_name.h"
#include "engine_test_support.h"
#include "thread_allocation_failures.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// SHA-256 of "abc".
const std::string kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Stands in for the runners: records each build and gives back an empty
// classifier slot, which the registry never looks into.
class RecordingBuilder {
 public:
  // The returned function keeps a pointer to this recorder, so the recorder must outlive the
  // engine that stores it.
  Engine::RunnerBuilder builder() {
    return [this](const std::shared_ptr<const cuda::CudaContext>& context, const ModelManifest& manifest,
                  const fs::path& model_dir) -> Result<LoadedModelInner> {
      EXPECT_NE(context, nullptr);
      // Builds may be asked for by several loading threads. The lock also covers the exceptions
      // below and is released as they unwind.
      const std::lock_guard lock(mutex_);
      // Logged before the special ids throw, so a build that blew up counts as a build.
      builds_.push_back({manifest.id, model_dir});
      // Two manifest ids act as switches for the two kinds of failure: an ordinary exception and
      // running out of memory. They are matched against the id in the manifest, not the directory
      // name.
      if (manifest.id == "explodes") throw std::runtime_error("runner construction blew up");
      if (manifest.id == "starved") throw std::bad_alloc();
      // What the load does after the build runs short of memory from here on.
      fail_allocations_after(allocations_after_build_);
      return LoadedModelInner(std::shared_ptr<ClassifierModel>());
    };
  }

  struct Build {
    std::string manifest_id;
    fs::path model_dir;
    // Lets whole build logs be compared with one EXPECT_EQ, covering the number, order, id and
    // directory of the builds.
    friend bool operator==(const Build&, const Build&) = default;
  };

  std::vector<Build> builds() const {
    const std::lock_guard lock(mutex_);
    return builds_;
  }

  // After the next builds, the loading thread may allocate `allowed` more
  // times; none fails after builds for nullopt.
  void fail_allocations_after_build(std::optional<std::size_t> allowed) { allocations_after_build_ = allowed; }

 private:
  mutable std::mutex mutex_;
  std::vector<Build> builds_;
  std::optional<std::size_t> allocations_after_build_;
};

// googletest finds this by argument-dependent lookup and uses it to print readable entries when
// two build logs differ.
void PrintTo(const RecordingBuilder::Build& build, std::ostream* out) {
  *out << build.manifest_id << " from " << build.model_dir;
}

class EngineRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Created here and not in the constructor because ASSERT_TRUE returns from the function it is
    // in, which only a void function allows.
    auto created = Engine::create(config_for(directory_), recorder_.builder());
    ASSERT_TRUE(created) << created.error().display();
    engine_ = std::move(created).value();
  }

  // For loads that are expected to succeed. The streamed error() is evaluated only when the
  // expectation fails, so it is not called on a good result.
  ModelHandle load(std::string_view id) {
    auto handle = engine_->get_or_load_model(id);
    EXPECT_TRUE(handle) << handle.error().display();
    return std::move(handle).value();
  }

  // The directory the builder should be given for an id; it follows the requested id even when the
  // manifest inside declares another.
  fs::path dir(const std::string& id) const { return directory_.root() / id; }

  // Members are destroyed in reverse order, so the engine goes first, while the recorder it calls
  // and the directory it reads still exist. Keep engine_ last.
  ModelDirectory directory_;
  RecordingBuilder recorder_;
  std::unique_ptr<Engine> engine_;
};

TEST_F(EngineRegistryTest, LoadsOnceAndThenHandsOutTheRegisteredEntry) {
  directory_.write("det/manifest.toml", detector_manifest("det"));
  const ModelHandle first = load("det");
  EXPECT_EQ(first.id(), "det");
  EXPECT_EQ(first.model_type(), ModelType::Detector);
  EXPECT_EQ(first.model().manifest_path, dir("det") / "manifest.toml");
  EXPECT_EQ(first.model().manifest->id, "det");
  EXPECT_TRUE(first.model().labels->empty());
  EXPECT_TRUE(first.ensure_usable());

  // The second load must return the registered entry, which the single build at the end confirms.
  const ModelHandle again = load("det");
  EXPECT_EQ(again.shared_model(), first.shared_model());
  const std::optional<ModelHandle> looked_up = engine_->get_model_handle("det");
  ASSERT_TRUE(looked_up);
  EXPECT_EQ(looked_up->shared_model(), first.shared_model());
  EXPECT_EQ(recorder_.builds(), (std::vector<RecordingBuilder::Build>{{"det", dir("det")}}));
}

TEST_F(EngineRegistryTest, ConcurrentLoadsOfOneIdBuildOneRunner) {
  directory_.write("det/manifest.toml", detector_manifest("det"));
  constexpr int kThreads = 8;
  // Holds every thread until all eight have arrived, so the loads overlap instead of the first
  // finishing before the others begin.
  std::latch start(kThreads);
  // A slot stays empty when its load failed, which the check after the join reports. Each thread
  // writes only its own slot.
  std::vector<std::optional<ModelHandle>> handles(kThreads);
  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([&, index] {
      start.arrive_and_wait();
      auto handle = engine_->get_or_load_model("det");
      if (handle) handles[index] = std::move(handle).value();
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Seven of the eight loads must have shared the entry that one of them built.
  EXPECT_EQ(recorder_.builds().size(), 1u);
  for (const auto& handle : handles) {
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->shared_model(), handles.front()->shared_model());
  }
}

// One row of the failure table: the files to write, the id to ask for and the error that must come
// back.
struct FailingLoad {
  std::string name;
  std::string id;
  std::vector<std::pair<std::string, std::string>> files;  // relative path, contents
  // A function and not a value, because some errors contain the model directory's path and that
  // directory does not exist yet when the table is built.
  std::function<QuorvelEngineError(const fs::path& root)> expected;
  // Whether the builder should have been called before the failure. It is false in every row
  // below, as each of these checks comes before the runner is built.
  bool reaches_runner;

  friend void PrintTo(const FailingLoad& load, std::ostream* out) { *out << load.name; }
};

class EngineLoadFailureTest : public EngineRegistryTest, public ::testing::WithParamInterface<FailingLoad> {};

// Writes the row's files, tries the load and compares the complete error. The build log shows that
// the load stopped before its runner, and the lookup shows that the failed id did not enter the
// registry.
TEST_P(EngineLoadFailureTest, FailsWithTheFirstBrokenCheckAndRegistersNothing) {
  const FailingLoad& load = GetParam();
  for (const auto& [path, contents] : load.files) directory_.write(path, contents);
  auto handle = engine_->get_or_load_model(load.id);
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(), load.expected(directory_.root())) << handle.error().display();
  EXPECT_EQ(recorder_.builds().empty(), !load.reaches_runner);
  EXPECT_FALSE(engine_->get_model_handle(load.id));
}

QuorvelEngineError invalid(const std::string& text) { return QuorvelEngineError::invalid_manifest(text); }

// The rows follow a load from its id through the manifest and the digest to the labels. Where it
// matters, the files for the other steps are present, so only the check under test can fail.
INSTANTIATE_TEST_SUITE_P(
    EachCheck, EngineLoadFailureTest,
    ::testing::Values(
        FailingLoad{"ParentDirectoryId",
                    "../det",
                    {{"det/manifest.toml", detector_manifest("det")}},
                    [](const fs::path&) {
                      return QuorvelEngineError::path_traversal(
                          "model_id: parent directory traversal not allowed: '../det'");
                    },
                    false},
        FailingLoad{"SeparatorInId",
                    "det/sub",
                    {{"det/sub/manifest.toml", detector_manifest("det")}},
                    [](const fs::path&) {
                      // The manifest exists at exactly det/sub, so the refusal comes from the
                      // separator in the id and not from a missing file.
                      return QuorvelEngineError::path_traversal("model_id: path separators not allowed: 'det/sub'");
                    },
                    false},
        FailingLoad{"AbsoluteId",
                    "/det",
                    {},
                    [](const fs::path&) {
                      return QuorvelEngineError::path_traversal("model_id: absolute path not allowed: '/det'");
                    },
                    false},
        FailingLoad{"NoManifest",
                    "missing",
                    {},
                    [](const fs::path& root) {
                      // The id passes its checks, so the load goes as far as looking for the
                      // manifest and reports the full path.
                      return QuorvelEngineError::manifest_not_found(root / "missing" / "manifest.toml");
                    },
                    false},
        FailingLoad{
            "TfliteFormat",
            "lite",
            {{"lite/manifest.toml",
              "[model]\nid = \"lite\"\nformat = \"tflite\"\nfile = \"m.tflite\"\n\n[preprocessing]\n"
              "method = \"resize\"\ninput_size = [32, 32]\nlayout = \"nhwc\"\nnormalization = \"unit\"\n\n[inference]\n"
              "strategy = \"single\"\n\n[postprocessing]\nmethod = \"softmax\"\n" +
                  std::string(kLabelsTable)}},
            [](const fs::path&) { return QuorvelEngineError::unsupported_format("tflite"); },
            false},
        FailingLoad{
            "EncoderDigestInUpperCase",
            "enc",
            {{"enc/manifest.toml",
              encoder_manifest("enc",
                               "onnx_sha256 = \"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\"")},
             {"enc/model.onnx", "abc"}},
            [](const fs::path&) {
              // The file does contain "abc", so the digests differ only in letter case: the
              // comparison is case-sensitive. The error gives the manifest's spelling first and
              // the computed lower-case digest second.
              return QuorvelEngineError::hash_mismatch(
                  "enc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", kAbcDigest);
            },
            false},
        FailingLoad{"EncoderFileMissing",
                    "enc",
                    {{"enc/manifest.toml", encoder_manifest("enc", "onnx_sha256 = \"" + kAbcDigest + "\"")}},
                    [](const fs::path&) {
                      // The manifest is complete but no model.onnx was written, so hashing the
                      // file fails with the system's own error and not with a mismatch.
                      return QuorvelEngineError::io(std::make_error_code(std::errc::no_such_file_or_directory));
                    },
                    false},
        FailingLoad{
            "Fp16EncoderHashesTheFp16File",
            "enc",
            {{"enc/manifest.toml",
              encoder_manifest("enc", "onnx_sha256 = \"" + kAbcDigest + "\"\nfile_fp16 = \"half.onnx\"", "fp16")},
             {"enc/model.onnx", "abc"},
             {"enc/half.onnx", "not abc"}},
            [](const fs::path&) {
              // model.onnx matches the declared digest and half.onnx does not. A load that hashed
              // the wrong file would pass, so the mismatch shows that fp16 selects half.onnx.
              return QuorvelEngineError::hash_mismatch(
                  "enc", kAbcDigest, "40626e500d8be194d839c9adf6790e9fac6c535e1a0ca6801229b9a5ae522c36");
            },
            false},
        FailingLoad{
            "LabelFileMissing",
            "cls",
            {{"cls/manifest.toml", classifier_manifest("cls")}},
            [](const fs::path& root) { return QuorvelEngineError::label_file_not_found(root / "cls" / "labels.txt"); },
            false},
        FailingLoad{"EventLabelCount",
                    "events",
                    {{"events/manifest.toml", event_manifest("events", 4)}, {"events/labels.txt", "a\nb\nc\n"}},
                    [](const fs::path&) { return invalid("audio event model 'events' expects 4 labels, found 3"); },
                    false}),
    CaseName());

TEST_F(EngineRegistryTest, ChecksTheDigestOnlyForImageEncoders) {
  // No model file is written for this detector, so an attempt to check its declared digest would
  // already fail on opening the file.
  directory_.write("det/manifest.toml", detector_manifest("det", "onnx_sha256 = \"" + std::string(64, '0') + "\""));
  directory_.write("enc/manifest.toml", encoder_manifest("enc", "onnx_sha256 = \"" + kAbcDigest + "\""));
  directory_.write("enc/model.onnx", "abc");
  EXPECT_EQ(load("det").model_type(), ModelType::Detector);
  EXPECT_EQ(load("enc").model_type(), ModelType::ImageEncoder);
  // At fp16 the fp16 file is the one hashed.
  directory_.write("half/manifest.toml",
                   encoder_manifest("half", "onnx_sha256 = \"" + kAbcDigest + "\"\nfile_fp16 = \"half.onnx\"", "fp16"));
  // Only half.onnx is written; a load that looked for model.onnx here would fail.
  directory_.write("half/half.onnx", "abc");
  EXPECT_EQ(load("half").model_type(), ModelType::ImageEncoder);
  EXPECT_EQ(recorder_.builds().size(), 3u);
}

TEST_F(EngineRegistryTest, ReadsLabelsFromTheModelDirectory) {
  directory_.write("cls/manifest.toml", classifier_manifest("cls"));
  directory_.write("cls/labels.txt", "fox\nhare\n");
  directory_.write("events/manifest.toml", event_manifest("events", 2));
  directory_.write("events/labels.txt", "call\nsong\n");
  // One label per line in file order, and the final newline adds no empty third label.
  EXPECT_EQ(*load("cls").model().labels, (std::vector<std::string>{"fox", "hare"}));
  // The event manifest expects 2 labels and the file has 2, the passing counterpart of the failing
  // row with 4 and 3.
  EXPECT_EQ(*load("events").model().labels, (std::vector<std::string>{"call", "song"}));
}

TEST_F(EngineRegistryTest, RegistersUnderTheManifestsOwnIdAndAReloadKillsTheOldIncarnation) {
  directory_.write("a/manifest.toml", detector_manifest("b"));
  const ModelHandle first = load("a");
  EXPECT_EQ(first.id(), "b");
  // The requested name "a" only chose the directory; the entry is under "b", the id in the
  // manifest.
  EXPECT_FALSE(engine_->get_model_handle("a"));
  ASSERT_TRUE(engine_->get_model_handle("b"));

  // Nothing is registered under "a", so asking for it again loads again.
  directory_.write("a/manifest.toml", classifier_manifest("b"));
  directory_.write("a/labels.txt", "fox\n");
  const ModelHandle second = load("a");
  // The first handle is still held here, so the two incarnations exist side by side and can be
  // compared.
  EXPECT_NE(second.shared_model(), first.shared_model());
  EXPECT_EQ(second.model_type(), ModelType::Classifier);
  EXPECT_EQ(engine_->get_model_handle("b")->shared_model(), second.shared_model());

  // A replaced model can still be described through its old handle, but ensure_usable() turns it
  // away from use.
  EXPECT_EQ(first.model_type(), ModelType::Detector);
  EXPECT_FALSE(first.is_alive());
  EXPECT_EQ(first.ensure_usable().error(), QuorvelEngineError::model_unloaded());
  EXPECT_EQ(first.ensure_usable().error().display(), "Model has been unloaded");
  EXPECT_TRUE(second.ensure_usable());
  // Both builds carry the manifest's id and the requested directory, and the second entry proves
  // that the load ran again.
  EXPECT_EQ(recorder_.builds(), (std::vector<RecordingBuilder::Build>{{"b", dir("a")}, {"b", dir("a")}}));
}

TEST_F(EngineRegistryTest, AFailedReloadLeavesTheRegisteredEntryAlive) {
  directory_.write("a/manifest.toml", detector_manifest("b"));
  const ModelHandle first = load("a");
  // The new manifest has an id but none of the other tables, so the reload fails before there is
  // anything to replace the old entry with.
  directory_.write("a/manifest.toml", "[model]\nid = \"b\"\n");
  EXPECT_FALSE(engine_->get_or_load_model("a"));
  EXPECT_TRUE(first.ensure_usable());
  // The old incarnation must be both usable and still registered; a load that retired it early
  // would break one of the two.
  EXPECT_EQ(engine_->get_model_handle("b")->shared_model(), first.shared_model());
}

TEST_F(EngineRegistryTest, LookupsNeverLoadAndSplitFoundFromNotLoaded) {
  // Both models are on disk and loadable, so a lookup that loaded by mistake would succeed and
  // show up in the results and the build count.
  directory_.write("det/manifest.toml", detector_manifest("det"));
  directory_.write("cls/manifest.toml", classifier_manifest("cls"));
  EXPECT_FALSE(engine_->get_model_handle("det"));
  const ModelHandle det = load("det");

  const std::vector<std::string> ids = {"det", "cls", "det"};
  const ModelHandles handles = engine_->get_model_handles(ids);
  // The three ids give two found entries and one not loaded: the repeated "det" is answered twice
  // and not merged.
  ASSERT_EQ(handles.found.size(), 2u);
  for (const ModelHandle& handle : handles.found) {
    EXPECT_EQ(handle.id(), "det");
    EXPECT_EQ(handle.shared_model(), det.shared_model());
  }
  EXPECT_EQ(handles.not_loaded, (std::vector<std::string>{"cls"}));
  EXPECT_FALSE(engine_->get_model_handle("cls"));
  EXPECT_EQ(recorder_.builds().size(), 1u);
}

TEST_F(EngineRegistryTest, HandlesThatOutliveTheEngineReportTheirModelUnloaded) {
  directory_.write("det/manifest.toml", detector_manifest("det", "subtype = \"overhead\""));
  const ModelHandle handle = load("det");
  engine_.reset();
  // Facts about the model stay readable after teardown; only its use is refused. The type comes
  // from the subtype "overhead" in the manifest.
  EXPECT_EQ(handle.model_type(), ModelType::OverheadDetector);
  EXPECT_TRUE(handle.engine());
  EXPECT_EQ(handle.ensure_usable().error(), QuorvelEngineError::model_unloaded());

  // A handle that is still held does not keep the one-engine claim, so a new engine can be created
  // beside it.
  auto next = Engine::create(config_for(directory_), recorder_.builder());
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_FALSE((*next)->get_model_handle("det"));
  // The old handle still names the first engine's state, so it cannot be taken for a handle of the
  // new engine.
  EXPECT_NE((*next)->inner(), *handle.engine());
}

// A load that panicked is refused to the next load of its model only, naming
// it; loads of other models and lookups between them are served, and the
// load after the refusal runs again.
TEST_F(EngineRegistryTest, AnUnwoundLoadIsRefusedToItsModelsNextLoadOnly) {
  directory_.write("det/manifest.toml", detector_manifest("det"));
  directory_.write("explodes/manifest.toml", detector_manifest("explodes"));
  directory_.write("other/manifest.toml", detector_manifest("other"));
  const ModelHandle det = load("det");
  // The exception passes through get_or_load_model unchanged. It also leaves a mark on "explodes"
  // that the next load of that model will meet.
  EXPECT_THROW(ignore_error(engine_->get_or_load_model("explodes")), std::runtime_error);

  // These loads come between the failure and the refusal to show that they neither meet the mark
  // nor use it up.
  load("other");
  auto loaded = engine_->get_or_load_model("det");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->shared_model(), det.shared_model());
  auto refused = engine_->get_or_load_model("explodes");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "ONNX Runtime error: loading_lock poisoned: a call of model 'explodes' panicked; its next call runs again");
  // Throwing again, and not refusing again, shows that the refusal cleared the mark and the
  // builder was reached once more.
  EXPECT_THROW(ignore_error(engine_->get_or_load_model("explodes")), std::runtime_error);
  directory_.write("next/manifest.toml", detector_manifest("next"));
  load("next");
}

// A reload that runs short of memory anywhere after its runner was built
// fails alone: the incarnation it would have replaced stays registered and
// usable, and a reload with memory replaces it.
TEST_F(EngineRegistryTest, AReloadThatRanOutOfMemoryLeavesTheOldIncarnationUsable) {
  directory_.write("a/manifest.toml", detector_manifest("b"));
  const ModelHandle first = load("a");
  bool reloaded = false;
  // Each round allows one more allocation after the build: 0, then 1, then 2, and so on. The
  // failure thus moves through every allocation of the rest of the load until one round has enough
  // to finish.
  for (std::size_t allowed = 0; !reloaded; ++allowed) {
    SCOPED_TRACE(allowed);
    // Keeps the loop from running forever if the reload fails for a reason other than memory.
    ASSERT_LT(allowed, 1000u) << "the reload never got the memory it asked for";
    recorder_.fail_allocations_after_build(allowed);
    try {
      // Asking for "a" always loads again, since the entry is registered under "b". A failure may
      // come as an exception or as an error result; both leave `reloaded` false.
      reloaded = engine_->get_or_load_model("a").has_value();
    } catch (const std::bad_alloc&) {
    }
    // Has to come first after the attempt: the limit is still active on this thread, and the
    // checks below allocate memory themselves.
    fail_allocations_after(std::nullopt);
    recorder_.fail_allocations_after_build(std::nullopt);
    // Leaves before the checks below, which hold only while the old incarnation is still in place.
    if (reloaded) break;
    EXPECT_TRUE(first.ensure_usable());
    const std::optional<ModelHandle> registered = engine_->get_model_handle("b");
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->shared_model(), first.shared_model());
  }
  // Only the round that succeeded retires the old incarnation and puts the new one in its place.
  EXPECT_FALSE(first.is_alive());
  EXPECT_NE(engine_->get_model_handle("b")->shared_model(), first.shared_model());
}

// Memory that runs out while a model loads fails that load alone: the next
// load is not refused.
TEST_F(EngineRegistryTest, ALoadThatRanOutOfMemoryLeavesLoadingUsable) {
  directory_.write("starved/manifest.toml", detector_manifest("starved"));
  directory_.write("det/manifest.toml", detector_manifest("det"));
  // The builder logs "starved" and then throws std::bad_alloc, which must come out of the load as
  // it is and not as an error result.
  EXPECT_THROW(ignore_error(engine_->get_or_load_model("starved")), std::bad_alloc);
  load("det");
}

}  // namespace
}  // namespace quorvel::testing

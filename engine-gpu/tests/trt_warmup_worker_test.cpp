/*
 * Runs the TensorRT warm-up worker against a one-model registry and checks two results: the state
 * its ticket ends in and the entry the registry then holds. The fixture supplies build and
 * validate callbacks that succeed, and a test swaps in its own callbacks or registry entry before
 * calling run(). That opens an attempt on the slot, runs the worker to its end and returns the
 * ticket's state. The cases are a commit, four failures, and a reload before or during the build.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "quorvel/gpu/trt/warmup/warmup_build.h"
#include "quorvel/gpu/trt/warmup/warmup_worker.h"

namespace quorvel::trt {
namespace {

TrtStateView error_view(std::string detail) { return {TrtState::TrtError, std::move(detail)}; }

// A registry with one entry under "detector". The worker never calls into a
// runner, so empty runners of two kinds stand for the CUDA runner (a detector)
// and the TensorRT one (told apart by kind).
class WarmupWorkerTest : public ::testing::Test {
 protected:
  // The default member initializers have run by now, so the runners and the registry already exist
  // when the body uses them.
  WarmupWorkerTest() {
    auto manifest = std::make_shared<ModelManifest>();
    manifest->id = "detector";
    manifest->format = "onnx";
    auto entry = std::make_shared<LoadedModel>();
    entry->inner = cuda_runner_;
    entry->manifest_path = "/models/detector/manifest.toml";
    entry->manifest = manifest;
    entry->labels = std::make_shared<const std::vector<std::string>>();
    entry->alive = std::make_shared<std::atomic<bool>>(true);
    // The registry and the context hold the same pointer, which is the state without a reload; the
    // reload tests break this by registering another entry.
    admitted_ = entry;
    models_->models["detector"] = admitted_;
    context_.models = models_;
    context_.build_gate = std::make_shared<std::mutex>();
    context_.model_id = "detector";
    context_.admitted = admitted_;
    // Notes the directory, build depth and forced config as seen from inside the call, for the
    // test to compare after run() returns.
    context_.build = [this](const ModelManifest&, const std::filesystem::path& model_dir) -> Result<LoadedModelInner> {
      built_in_ = model_dir;
      depth_during_build_ = trt_warmup_build_depth();
      settings_during_build_ = trt_forced_config();
      return trt_runner_;
    };
    context_.validate = [](const LoadedModelInner&, const LoadedModel&) -> Result<void> { return ok(); };
  }

  // Runs the worker on this thread for a fresh attempt.
  TrtStateView run() {
    Result<BeginWarm> begun = slot_->begin_or_join();
    EXPECT_TRUE(begun);
    const WarmTicket ticket = *begun->ticket;
    run_trt_warmup_build(context_, ticket);
    return ticket.wait();
  }

  // Both runners hold null pointers, so the variant's index is the only thing that tells them
  // apart.
  std::size_t registered_runner() const { return models_->models.at("detector")->inner.index(); }

  const LoadedModelInner cuda_runner_{std::shared_ptr<YoloModel>()};
  const LoadedModelInner trt_runner_{std::shared_ptr<ClassifierModel>()};
  std::shared_ptr<ModelRegistry> models_ = std::make_shared<ModelRegistry>();
  std::shared_ptr<const LoadedModel> admitted_;
  std::shared_ptr<WarmSlot> slot_ = WarmSlot::create();
  WarmupWorkerContext context_;
  std::filesystem::path built_in_;
  // Stays 0 if the build callback is not called, so expecting 1 also shows that it was.
  std::uint64_t depth_during_build_ = 0;
  std::optional<TrtConfig> settings_during_build_;
};

TEST_F(WarmupWorkerTest, CommitsTheValidatedRunnerIntoTheSameIncarnation) {
  EXPECT_EQ(run(), (TrtStateView{TrtState::TrtReady, std::nullopt}));
  EXPECT_EQ(registered_runner(), trt_runner_.index());
  const LoadedModel& entry = *models_->models.at("detector");
  // These compare pointers, not contents: the new entry must share the admitted entry's own alive
  // flag and manifest. A separate flag is how the reload tests make another incarnation.
  EXPECT_EQ(entry.alive, admitted_->alive);
  EXPECT_EQ(entry.manifest, admitted_->manifest);
  // The admitted entry, still held by earlier requests, keeps the CUDA runner.
  EXPECT_EQ(admitted_->inner.index(), cuda_runner_.index());
  // The build gets the directory that holds the manifest: "/models/detector/manifest.toml" gives
  // "/models/detector".
  EXPECT_EQ(built_in_, "/models/detector");
  EXPECT_EQ(depth_during_build_, 1u);
  EXPECT_EQ(settings_during_build_, warmup_trt_config(std::nullopt, "onnx"));
}

TEST_F(WarmupWorkerTest, FailuresLeaveTheCudaRunnerServing) {
  struct FailureCase {
    std::string name;
    std::function<void(WarmupWorkerContext&)> arrange;
    std::string detail;
  };
  const std::vector<FailureCase> cases = {
      {"build error",
       [](WarmupWorkerContext& context) {
         context.build = [](const ModelManifest&, const std::filesystem::path&) -> Result<LoadedModelInner> {
           return QuorvelEngineError::ort("session: bad graph");
         };
       },
       "ONNX Runtime error: session: bad graph"},
      {"build throws",
       [](WarmupWorkerContext& context) {
         context.build = [](const ModelManifest&, const std::filesystem::path&) -> Result<LoadedModelInner> {
           // The text of a std::exception is appended after "panicked: ".
           throw std::runtime_error("out of memory");
         };
       },
       "TensorRT warm-up build panicked: out of memory"},
      {"validation error",
       [](WarmupWorkerContext& context) {
         context.validate = [](const LoadedModelInner&, const LoadedModel&) -> Result<void> {
           // The prefix appears twice in the expected detail: this error's display already starts
           // with "ONNX Runtime error: ", and the validation failure wraps that whole text in
           // another error of the same class.
           return QuorvelEngineError::ort("run: shape");
         };
       },
       "ONNX Runtime error: TensorRT warm-up validation failed: ONNX Runtime error: run: shape"},
      {"validation throws",
       [](WarmupWorkerContext& context) {
         // An int is not a std::exception and has no text to append, so the inner part is the bare
         // "TensorRT warm-up build panicked", even though validation threw it.
         context.validate = [](const LoadedModelInner&, const LoadedModel&) -> Result<void> { throw 1; };
       },
       "ONNX Runtime error: TensorRT warm-up validation panicked: TensorRT warm-up build panicked"},
  };
  for (const FailureCase& failure : cases) {
    // Copied before the row changes a callback and put back at the end of the loop, so each row
    // breaks only one callback.
    const WarmupWorkerContext original = context_;
    failure.arrange(context_);
    // A new slot gives the row an attempt of its own, apart from the one that failed before it.
    slot_ = WarmSlot::create();
    EXPECT_EQ(run(), error_view(failure.detail)) << failure.name;
    EXPECT_EQ(registered_runner(), cuda_runner_.index()) << failure.name;
    context_ = original;
  }
}

TEST_F(WarmupWorkerTest, ReloadBeforeTheBuildIsNotBuilt) {
  auto reloaded = std::make_shared<LoadedModel>(*admitted_);
  // The copied entry would otherwise share the admitted entry's flag. That old flag stays true
  // here, so the worker has to notice the replacement itself rather than a cleared flag.
  reloaded->alive = std::make_shared<std::atomic<bool>>(true);
  models_->models["detector"] = reloaded;
  bool built = false;
  context_.build = [&](const ModelManifest&, const std::filesystem::path&) -> Result<LoadedModelInner> {
    built = true;
    return trt_runner_;
  };
  EXPECT_EQ(run(), error_view("model was unloaded or reloaded before TensorRT warm-up build"));
  EXPECT_FALSE(built);
}

TEST_F(WarmupWorkerTest, ReloadDuringTheBuildRefusesTheCommit) {
  std::shared_ptr<const LoadedModel> reloaded;
  // The reload happens inside the callback, after the check made before the build. The build and
  // validation then succeed, which leaves the check before the commit to refuse.
  context_.build = [&](const ModelManifest&, const std::filesystem::path&) -> Result<LoadedModelInner> {
    auto replacement = std::make_shared<LoadedModel>(*admitted_);
    replacement->alive = std::make_shared<std::atomic<bool>>(true);
    admitted_->alive->store(false);
    reloaded = replacement;
    models_->models["detector"] = reloaded;
    return trt_runner_;
  };
  EXPECT_EQ(run(), error_view("model was unloaded or reloaded before TensorRT warm-up commit"));
  // The reloaded entry must still be the very same object, not a copy carrying the runner built
  // for the old one.
  EXPECT_EQ(models_->models.at("detector"), reloaded);
}

}  // namespace
}  // namespace quorvel::trt

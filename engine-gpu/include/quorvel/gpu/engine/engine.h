// The one inference engine of the process: created on a CUDA device, it loads
// models on demand into its registry, gives out model handles and keeps the
// named pipelines it has read.
//
// Lock order: the loading lock, then the models lock or the audio_ensembles
// lock; the TensorRT warm-up
// registry lock before the models lock, the build gate before the models
// lock, and a warm slot's mutex after both; the pipelines mutex is never taken
// together with another engine lock; decoder and session mutexes are
// innermost.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvel/gpu/audio_ensemble/audio_ensemble_handle.h"
#include "quorvel/gpu/audio_ensemble/audio_ensemble_registry.h"
#include "quorvel/gpu/audio_ensemble/audio_model_handle.h"
#include "quorvel/gpu/audio_ensemble/member_checks.h"
#include "quorvel/gpu/engine/engine_claim.h"
#include "quorvel/gpu/engine/engine_inner.h"
#include "quorvel/gpu/engine/loaded_model.h"
#include "quorvel/gpu/engine/model_handle.h"
#include "quorvel/types/engine_config.h"
#include "quorvel/types/manifest/pipeline_manifest.h"
#include "quorvel/types/poisonable_mutex.h"
#include "quorvel/types/result.h"
#include "quorvel/types/trt_state.h"

namespace quorvel {

namespace trt {
class TrtWarmupRegistry;
class WarmTicket;
struct BeginWarm;
}  // namespace trt

// The loaded models by manifest id behind the "models lock".
struct ModelRegistry {
  PoisonableSharedMutex lock;
  std::unordered_map<std::string, std::shared_ptr<const LoadedModel>> models;

  // The live entry registered under `id`, or null; the caller holds `lock`.
  const std::shared_ptr<const LoadedModel>* find_alive(std::string_view id) const;
};

// The two lists of Engine::get_model_handles, each in the order of the ids.
struct ModelHandles {
  std::vector<ModelHandle> found;
  std::vector<std::string> not_loaded;
};

class Engine {
 public:
  // How a manifest becomes a runner: build_loaded_model_inner, or a stand-in
  // given by tests of the registry.
  using RunnerBuilder =
      std::function<Result<LoadedModelInner>(const std::shared_ptr<const cuda::CudaContext>& context,
                                             const ModelManifest& manifest, const std::filesystem::path& model_dir)>;

  // Claims the one-engine flag, opens the CUDA context (device 0 unless the
  // device is cuda:N), compiles the letterbox, centre-crop, resize and
  // resize-crop kernels, creates the shared JPEG decoder and the decoder pool
  // (encoder_decode_workers), and decides once whether TensorRT warm-up can be
  // offered. Errors: "Engine already created. ..." (the flag is left to the
  // existing engine); "CUDA context creation (N): ..."; the kernels' and
  // decoders' own errors. Any failure after the claim releases what was built
  // and clears the flag. Reads no model directory.
  static Result<std::unique_ptr<Engine>> create(EngineConfig config);
  static Result<std::unique_ptr<Engine>> create(EngineConfig config, RunnerBuilder build_runner);

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // Waits for TensorRT warm-ups (those still waiting for the build gate are
  // cancelled, running builds finish), marks every loaded model dead, empties
  // the registries and clears the one-engine flag. The shared state stays alive until the process ends, so
  // handles that outlive the engine fail with "Model has been unloaded".
  ~Engine();

  const std::shared_ptr<const EngineInner>& inner() const { return inner_; }
  // cuda:N with the ordinal opened, whatever device was asked for.
  const Device& device() const { return inner_->device; }
  // Whether TensorRT warm-up can be offered at all; fixed at creation.
  bool trt_available() const { return trt_available_; }
  // The size of the decoder pool at creation: the decode workers of an embedding batch.
  std::size_t encoder_decode_workers() const { return inner_->decoder_pool.workers(); }

  // A handle on the live model registered under `id`, loading it first when
  // there is none (loads are serialised and each id is looked up again under
  // the loading lock). Errors: panicked_call_error with "loading_lock
  // poisoned" or "models lock poisoned" for the first load of `id` after one
  // of its loads panicked under that lock, and those of the load: the id check,
  // manifest reading, "Unsupported model format '{}' for this engine
  // flavor.", "model id '{}' is already loaded as an audio frame ensemble",
  // an image encoder's digest, labels, the event model's label count, and the
  // runner's own. The model is registered under its manifest's
  // id, which the handle carries.
  Result<ModelHandle> get_or_load_model(std::string_view id);

  // Lookups that never load and never fail; a panic of a load under the
  // models lock is that load's model's to hear, not theirs.
  std::optional<ModelHandle> get_model_handle(std::string_view id) const;
  ModelHandles get_model_handles(std::span<const std::string> ids) const;

  // What an audio request's id names: a loaded ensemble before a loaded
  // model, else the load its entry directory asks for (manifest.toml: a
  // single model; ensemble.toml: an audio frame ensemble). Errors: the id
  // check, "IO error: {}" for a failed existence test, "model directory '{}'
  // contains both manifest.toml and ensemble.toml", "Model manifest not
  // found: {}" naming manifest.toml, and those of either load.
  Result<audio_ensemble::AudioModelHandle> get_or_load_audio_model(std::string_view id);

  // The live ensemble registered under `id`, stamping its last use; none when
  // there is none. Never loads.
  std::optional<audio_ensemble::AudioEnsembleHandle> get_audio_ensemble_handle(std::string_view id) const;

  // The live ensemble registered under `id`, loading it under the loading
  // lock when there is none (looked up again once the lock is held). Errors:
  // panicked_call_error with "loading_lock poisoned" or "audio_ensembles lock
  // poisoned" for the first load of `id` after one of its loads panicked
  // under that lock, then those of the load:
  // the id check, the manifest's, "audio ensemble id '{}' is already loaded as
  // a standard model", the assets', a member's file, session and declaration
  // checks. A failed load changes nothing;
  // a load registers under the manifest's [ensemble] id, and an entry it
  // replaces goes dead.
  Result<audio_ensemble::AudioEnsembleHandle> get_or_load_audio_ensemble(std::string_view id);

  // TensorRT warm-up of a model, loading it first when needed. Refused before
  // the load (TrtWarmupRejection, or the id, ensemble, manifest and load
  // errors) when the model cannot be warmed: an audio frame ensemble,
  // QUORVEL_ENGINE_TRT_DISABLE set, the manifest not enabling TensorRT,
  // compute capability below 7.5, or no TensorRT runtime on disk.
  //
  // trt_warmup: true when the model is already TensorRT-ready, false when a
  // warm-up was started or is running; an attempt that already failed and
  // whose worker was not yet joined is its published detail as the
  // "ONNX Runtime error: {}" kind.
  Result<bool> trt_warmup(std::string_view id);
  // Starts or joins the warm-up and waits for its terminal view: trt_ready,
  // or trt_error with the failure's detail. Returns once the attempt's worker
  // is joined too, so a failed attempt never answers the caller's next request.
  Result<TrtStateView> trt_warmup_blocking(std::string_view id);
  // The warm-up state of a loaded model; not_loaded for any other id. Never fails.
  TrtStateView trt_state(std::string_view id) const;

  // Reads <model dir>/<id>/pipeline.toml (after the id check) and registers
  // it under the manifest's own id. A manifest declaring another id than its
  // directory's name is therefore not found under the directory's name.
  Result<void> load_pipeline_by_id(std::string_view id);
  // Registers `manifest` under its id, replacing an earlier registration.
  // Error: panicked_call_error("pipelines lock poisoned", its id) for the
  // first call of that id after one of its calls panicked under the lock.
  Result<void> register_pipeline_manifest(PipelineManifest manifest);
  // A copy of the pipeline registered under `id`. Errors: "Pipeline '{}' not
  // found", panicked_call_error("pipelines lock poisoned", `id`) as above.
  Result<PipelineManifest> get_pipeline(std::string_view id) const;

 private:
  // Only create() constructs an engine.
  struct ConstructionKey {
    explicit ConstructionKey() = default;
  };

 public:
  Engine(ConstructionKey, EngineClaim claim, std::shared_ptr<const EngineInner> inner, bool trt_available,
         RunnerBuilder build_runner);

 private:
  // The double-checked load of `id` both registries share: `lookup` first,
  // else under the loading lock `lookup` again (another thread may have
  // finished the same load meanwhile) and then `load`. Error:
  // panicked_call_error("loading_lock poisoned", `id`) for the first load of
  // `id` after one of its loads panicked.
  template <class Handle, class Lookup, class Load>
  Result<Handle> lookup_or_load(std::string_view id, Lookup lookup, Load load) {
    if (std::optional<Handle> handle = lookup()) return std::move(*handle);
    return loading_lock_.with_call_lock("loading_lock poisoned", id, [&]() -> Result<Handle> {
      if (std::optional<Handle> handle = lookup()) return std::move(*handle);
      return load();
    });
  }
  // The load itself, with the loading lock held.
  Result<ModelHandle> load_model_by_id(std::string_view id);
  // Registers `model`, loaded for a call of `id`, under its manifest's id;
  // an entry it replaces goes dead. A failure changes nothing.
  Result<void> register_loaded_model(std::string_view id, const std::shared_ptr<const LoadedModel>& model);
  void mark_models_dead() noexcept;
  // The ensemble load itself, with the loading lock held; no registry lock is
  // held while files are read or sessions built.
  Result<audio_ensemble::AudioEnsembleHandle> load_audio_ensemble_by_id(std::string_view id);
  Result<audio_ensemble::MemberSession> load_member_session(const std::filesystem::path& base,
                                                            const audio_ensemble::MemberAsset& asset) const;
  // A session on the engine's device with CUDA then CPU, never TensorRT.
  Result<ort::Session> load_ensemble_session(const std::filesystem::path& onnx_path, std::string_view name) const;
  // Registers `entry`, loaded for a call of `call_id`, under `id`; an entry it
  // replaces goes dead. A failure changes nothing.
  Result<void> register_audio_ensemble(std::string_view call_id, const std::string& id,
                                       audio_ensemble::LoadedAudioEnsemble entry);
  void mark_audio_ensembles_dead() noexcept;
  Result<trt::BeginWarm> start_or_join_trt_warmup(std::string_view id);
  Result<ModelManifest> manifest_for_trt_warmup(std::string_view id) const;
  // What the worker admitted for `admitted` builds with, validates with and commits into.
  std::function<void(trt::WarmTicket)> trt_warmup_worker(std::string id,
                                                         std::shared_ptr<const LoadedModel> admitted) const;
  void clear_pipelines() noexcept;

  EngineClaim claim_;
  std::shared_ptr<const EngineInner> inner_;
  bool trt_available_;
  RunnerBuilder build_runner_;
  std::shared_ptr<ModelRegistry> registry_ = std::make_shared<ModelRegistry>();
  std::shared_ptr<audio_ensemble::AudioEnsembleRegistry> audio_ensembles_ =
      std::make_shared<audio_ensemble::AudioEnsembleRegistry>();
  PoisonableExclusiveMutex loading_lock_;
  mutable PoisonableExclusiveMutex pipelines_lock_;
  std::unordered_map<std::string, PipelineManifest> pipelines_;
  // Serialises TensorRT builds, their validation and commit.
  std::shared_ptr<std::mutex> trt_build_gate_ = std::make_shared<std::mutex>();
  // Declared last: destroyed first, so no worker outlives what it uses.
  std::unique_ptr<trt::TrtWarmupRegistry> trt_warmups_;
};

}  // namespace quorvel

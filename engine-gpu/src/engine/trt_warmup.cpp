// TensorRT warm-up as the engine offers it: the refusals before any load,
// admission of one worker per attempt, and the state callers read.
#include <filesystem>

#include "quorvel/core/entry_directory.h"
#include "quorvel/core/model_id.h"
#include "quorvel/gpu/engine/engine.h"
#include "quorvel/gpu/engine/warmup_validation.h"
#include "quorvel/gpu/trt/warmup/warmup_gate.h"
#include "quorvel/gpu/trt/warmup/warmup_registry.h"
#include "quorvel/gpu/trt/warmup/warmup_worker.h"
#include "quorvel/types/manifest/manifest_loader.h"

namespace quorvel {
namespace {

// An ensemble has several sessions, so there is no single runner that a warm-up could replace.
constexpr std::string_view kEnsembleRefusal =
    "audio frame ensembles use multiple CUDA sessions and do not support a single TensorRT warm-up target";

}  // namespace

// Does not wait for the build: false means an attempt is under way, true that TensorRT is ready. A
// failed attempt comes back as an error, unlike in trt_warmup_blocking, which returns it as a
// state.
Result<bool> Engine::trt_warmup(std::string_view id) {
  QUORVEL_TRY(const trt::BeginWarm begun, start_or_join_trt_warmup(id));
  switch (begun.kind) {
    case trt::BeginWarm::Kind::Started:
    case trt::BeginWarm::Kind::Joined: return false;
    case trt::BeginWarm::Kind::AlreadyReady: return true;
    // The attempt is already over without success, so its ticket is asked for the published
    // detail. The general message covers a ticket that has none.
    case trt::BeginWarm::Kind::Ended: break;
  }
  const std::optional<TrtStateView> published = begun.ticket->published();
  if (published && published->detail) return QuorvelEngineError::ort(*published->detail);
  return QuorvelEngineError::ort("TensorRT warm-up rejected without a terminal detail");
}

Result<TrtStateView> Engine::trt_warmup_blocking(std::string_view id) {
  QUORVEL_TRY(const trt::BeginWarm begun, start_or_join_trt_warmup(id));
  // Answered before the ticket is touched; the other kinds all go on to wait on theirs.
  if (begun.kind == trt::BeginWarm::Kind::AlreadyReady) return TrtStateView{TrtState::TrtReady, std::nullopt};
  TrtStateView view = begun.ticket->wait();
  // wait returns once the outcome is published, which can be before the worker's thread has
  // finished. Joining it here means that no thread of this attempt is left running when the caller
  // continues.
  trt_warmups_->join_worker_of(*begun.ticket);
  return view;
}

// Reads the slot of the registered incarnation, so after a reload callers see the new model's
// state and not that of the old one.
TrtStateView Engine::trt_state(std::string_view id) const {
  return registry_->lock.with_lock_shared([&]() -> TrtStateView {
    const auto* entry = registry_->find_alive(id);
    if (entry == nullptr) return {TrtState::NotLoaded, std::nullopt};
    return (*entry)->warm_slot->view();
  });
}

Result<trt::BeginWarm> Engine::start_or_join_trt_warmup(std::string_view id) {
  // Comes first because the id is used in the paths below.
  if (auto checked = catalog::validate_model_id(id); !checked) return std::move(checked).error();
  QUORVEL_TRY(const bool ensemble,
              catalog::file_exists(inner_->model_dir() / std::filesystem::path(id) / "ensemble.toml"));
  if (ensemble) {
    return QuorvelEngineError::trt_warmup_rejected(TrtWarmupRejection::trt_not_eligible(std::string(kEnsembleRefusal)));
  }
  // Refused before loading: a model that cannot be warmed is not loaded for it.
  QUORVEL_TRY(const ModelManifest manifest, manifest_for_trt_warmup(id));
  const cuda::CudaContext& context = *inner_->context;
  // The gate runs on the manifest alone, so an ineligible model is refused at the cost of reading
  // a file.
  if (auto gate = trt::trt_warmup_gate_for_manifest(context, id, manifest); !gate) return std::move(gate).error();
  QUORVEL_TRY(const ModelHandle handle, get_or_load_model(id));
  // A reload may have changed the manifest meanwhile.
  if (auto gate = trt::trt_warmup_gate_for_manifest(context, id, *handle.model().manifest); !gate) {
    return std::move(gate).error();
  }
  // Workers of finished attempts are joined before this call takes the warm-up lock for itself.
  trt_warmups_->join_finished();

  // Lock order: warm-ups first, then models. Code that needs both must keep it, or two threads
  // could each wait for the lock the other holds.
  auto warmups = trt_warmups_->lock();
  constexpr std::string_view kAdmissionPoisoned = "models lock poisoned during TRT admission";
  return registry_->lock.with_shared_call_lock(kAdmissionPoisoned, id, [&]() -> Result<trt::BeginWarm> {
    // The entry under the caller's id must still be the incarnation this call
    // loaded or found. A model whose manifest declares another id is registered
    // under that id, so it is not found here.
    const auto* entry = registry_->find_alive(id);
    // Flags are compared by address, not by value: each load creates its own, so a different
    // pointer means a reload took place since get_or_load_model returned.
    if (entry == nullptr || (*entry)->alive != handle.model().alive) return QuorvelEngineError::model_unloaded();
    // Admission happens while both locks are held, so the entry checked above cannot be replaced
    // before its slot and worker are tied to the attempt.
    return warmups.admit_with(id, (*entry)->alive, *(*entry)->warm_slot, trt_warmup_worker(std::string(id), *entry));
  });
}

// Prefers the manifest of the live model, as that is what a warm-up would build from, and reads
// the file only when the id is not loaded.
Result<ModelManifest> Engine::manifest_for_trt_warmup(std::string_view id) const {
  QUORVEL_TRY(
      std::optional<ModelManifest> loaded,
      registry_->lock.with_shared_call_lock("models lock poisoned", id, [&]() -> Result<std::optional<ModelManifest>> {
        // Copied under the lock, so a reload right afterwards does not matter to the caller.
        if (const auto* entry = registry_->find_alive(id)) return std::optional(*(*entry)->manifest);
        return std::optional<ModelManifest>();
      }));
  if (loaded) return std::move(*loaded);
  return load_manifest(inner_->model_dir() / std::filesystem::path(id) / "manifest.toml");
}

// The closure takes copies of the shared state and not the engine's this pointer. The admitted
// model is held as well, so a reload during the build does not destroy it under the worker.
std::function<void(trt::WarmTicket)> Engine::trt_warmup_worker(std::string id,
                                                               std::shared_ptr<const LoadedModel> admitted) const {
  trt::WarmupWorkerContext context{
      .models = registry_,
      .build_gate = trt_build_gate_,
      .model_id = std::move(id),
      .admitted = std::move(admitted),
      .build =
          [inner = inner_, build_runner = build_runner_](const ModelManifest& manifest,
                                                         const std::filesystem::path& model_dir) {
            // The engine's own builder is used, so a runner injected at creation also serves
            // warm-ups.
            return build_runner(inner->context, manifest, model_dir);
          },
      .validate = [inner = inner_](const LoadedModelInner& runner,
                                   const LoadedModel& entry) { return validate_warmed_runner(*inner, runner, entry); },
  };
  return
      [context = std::move(context)](trt::WarmTicket ticket) { trt::run_trt_warmup_build(context, std::move(ticket)); };
}

}  // namespace quorvel

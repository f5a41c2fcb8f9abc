// Loading audio frame ensembles into the engine's audio_ensembles registry,
// and telling an ensemble from a single model when an audio request names one.
#include <limits>
#include <utility>

#include "quorvel/audio_ensemble/audio_model_choice.h"
#include "quorvel/core/model_id.h"
#include "quorvel/gpu/engine/engine.h"
#include "quorvel/gpu/models/ort_runtime.h"
#include "quorvel/gpu/trt/ep.h"
#include "quorvel/types/audio_ensemble/loader.h"

namespace quorvel {
namespace {

using audio_ensemble::AudioEnsembleHandle;
using audio_ensemble::MemberAsset;
using audio_ensemble::MemberSession;

// Members differ only in file and tensor names. The expected sizes come from the manifest, so
// every member must accept the same windows and give the same frames and classes.
MemberAsset member_asset(const AudioEnsembleMember& member, const AudioEnsembleManifest& manifest) {
  return MemberAsset{
      member.id, member.file, member.sha256, member.size_bytes,
      audio_ensemble::MemberShape{member.input_name, member.output_name, manifest.frontend.filter_rows,
                                  manifest.frontend.window_columns, manifest.frames_per_window, manifest.class_count}};
}

// The auxiliary model brings its own front end, frame count and class count, so its tensors may be
// sized differently from the members'.
MemberAsset auxiliary_asset(const AudioEnsembleAuxiliary& auxiliary) {
  return MemberAsset{auxiliary.id, auxiliary.file, auxiliary.sha256, auxiliary.size_bytes,
                     audio_ensemble::MemberShape{auxiliary.input_name, auxiliary.output_name,
                                                 auxiliary.frontend.filter_rows, auxiliary.frontend.window_columns,
                                                 auxiliary.frames_per_window, auxiliary.class_count}};
}

}  // namespace

Result<audio_ensemble::AudioModelHandle> Engine::get_or_load_audio_model(std::string_view id) {
  std::optional<AudioEnsembleHandle> ensemble;
  std::optional<ModelHandle> model;
  // Each probe also stores the handle it finds. The dereferences below rely on a "loaded" choice
  // being reported only after its probe returned true, and keeping that handle saves a second
  // lookup, which could miss if the model were unloaded in between.
  QUORVEL_TRY(const audio_ensemble::AudioModelChoice choice,
              audio_ensemble::choose_audio_model(
                  id, inner_->model_dir(), [&] { return (ensemble = get_audio_ensemble_handle(id)).has_value(); },
                  [&] { return (model = get_model_handle(id)).has_value(); }));
  using audio_ensemble::AudioModelChoice;
  if (choice == AudioModelChoice::LoadedEnsemble) return std::move(*ensemble);
  if (choice == AudioModelChoice::LoadedModel) return std::move(*model);
  if (choice == AudioModelChoice::LoadModel) {
    QUORVEL_TRY(ModelHandle loaded, get_or_load_model(id));
    return loaded;
  }
  // The remaining choice is an ensemble that still has to be loaded.
  QUORVEL_TRY(AudioEnsembleHandle loaded, get_or_load_audio_ensemble(id));
  return loaded;
}

// Passes the registry lookup and the loader as callbacks. The loader registers what it loads, so a
// later lookup under the registered id can find it.
Result<AudioEnsembleHandle> Engine::get_or_load_audio_ensemble(std::string_view id) {
  return lookup_or_load<AudioEnsembleHandle>(
      id, [&] { return get_audio_ensemble_handle(id); }, [&] { return load_audio_ensemble_by_id(id); });
}

// Loads everything first and registers last, so a failure on the way leaves the registry as it
// was. For the id "birds" the manifest is read from birds/ensemble.toml under the model directory.
Result<AudioEnsembleHandle> Engine::load_audio_ensemble_by_id(std::string_view id) {
  // The id becomes a directory name in the next step, so it has to be checked before it is joined
  // to the path.
  if (auto checked = catalog::validate_model_id(id); !checked) return std::move(checked).error();
  std::filesystem::path manifest_path = inner_->model_dir() / std::filesystem::path(id) / "ensemble.toml";
  QUORVEL_TRY(AudioEnsembleManifest manifest, load_audio_ensemble_manifest(manifest_path));
  // The clash is tested on the manifest's id and not the requested one, because the ensemble is
  // registered under the manifest's id.
  if (get_model_handle(manifest.id)) {
    return QuorvelEngineError::invalid_audio_ensemble_manifest("audio ensemble id '" + manifest.id +
                                                               "' is already loaded as a standard model");
  }
  QUORVEL_TRY(audio::AudioEnsembleAssets assets, audio::AudioEnsembleAssets::load(manifest_path, manifest));
  std::filesystem::path base = manifest_path.parent_path();
  if (base.empty()) base = ".";
  std::vector<MemberSession> members;
  members.reserve(manifest.members.size());
  for (const AudioEnsembleMember& member : manifest.members) {
    // Sessions are stored in manifest order. If one fails to load, those already opened are
    // released as the function returns.
    QUORVEL_TRY(MemberSession session, load_member_session(base, member_asset(member, manifest)));
    members.push_back(std::move(session));
  }
  std::optional<MemberSession> auxiliary;
  if (manifest.auxiliary) {
    QUORVEL_TRY(auxiliary, load_member_session(base, auxiliary_asset(*manifest.auxiliary)));
  }

  // Copied now because the manifest is moved into the runtime next, while the id is still needed
  // for the handle and the registry key.
  std::string registered_id = manifest.id;
  // The runtime is immutable and shared: the registry entry and each handle hold a reference, so
  // work in progress survives the entry being replaced.
  auto runtime = std::make_shared<const audio_ensemble::AudioEnsembleRuntime>(
      audio_ensemble::AudioEnsembleRuntime{std::make_shared<const AudioEnsembleManifest>(std::move(manifest)),
                                           std::move(assets), std::move(members), std::move(auxiliary)});
  audio_ensemble::LoadedAudioEnsemble entry{
      runtime, std::make_shared<std::atomic<bool>>(true), std::move(manifest_path),
      std::make_shared<std::atomic<std::uint64_t>>(audio_ensemble::unix_time_ms())};
  // Built before the entry is moved away, as it copies the entry's alive flag. Registry and handle
  // then share one flag, and clearing it in the registry makes the handle's ensure_usable() fail.
  AudioEnsembleHandle handle{registered_id, inner_, entry.alive, runtime};
  if (auto registered = register_audio_ensemble(id, registered_id, std::move(entry)); !registered) {
    return std::move(registered).error();
  }
  return handle;
}

// Verifies the file, opens it, then compares the session's declared tensors with the manifest.
// Size and hash come first so that a file that doesn't match is never given to ONNX Runtime.
Result<MemberSession> Engine::load_member_session(const std::filesystem::path& base, const MemberAsset& asset) const {
  const std::filesystem::path onnx_path = base / asset.file;
  if (auto verified = audio_ensemble::verify_model_asset(onnx_path, asset.sha256, asset.size_bytes, asset.id);
      !verified) {
    return std::move(verified).error();
  }
  QUORVEL_TRY(ort::Session session, load_ensemble_session(onnx_path, asset.id));
  QUORVEL_TRY(const models::SessionDeclarations declared, models::read_declarations(session));
  QUORVEL_TRY(const std::size_t output_index, audio_ensemble::validate_session(declared, asset.id, asset.shape));
  // validate_session has already refused a session without inputs, which makes inputs.front()
  // valid here. The index it returned selects the output name that each run will ask for.
  return MemberSession{std::make_unique<models::GuardedSession>(std::move(session), std::string(asset.id)),
                       output_index, declared.inputs.front().name, declared.outputs[output_index].name};
}

Result<ort::Session> Engine::load_ensemble_session(const std::filesystem::path& onnx_path,
                                                   std::string_view name) const {
  const std::uint32_t ordinal = inner_->device.ordinal();
  // The plan takes the ordinal as an int, so a value above 2147483647 must be refused before the
  // cast.
  if (ordinal > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    return QuorvelEngineError::ort("CUDA ordinal: out of range integral type conversion attempted");
  }
  QUORVEL_TRY(const trt::GpuIdentity identity, trt::GpuIdentity::from_context(*inner_->context));
  // The plan borrows identity and onnx_path by address; both must outlive the
  // execution_providers() call below. No compute stream is given, unlike for the audio session
  // that reads device memory: these sessions are fed from host memory.
  const trt::TrtEpBuilder plan{
      .compute_stream = std::nullopt,
      .device_ordinal = static_cast<int>(ordinal),
      .tf32_override = false,
      .convolution_search = trt::ConvolutionSearch::Default,
      .model_id = name,
      .gpu_identity = &identity,
      .onnx_path = &onnx_path,
      .descriptor = "audio_frame_ensemble",
      .trt_settings = nullptr,
  };
  QUORVEL_TRY(const std::vector<trt::ProviderRegistration> providers, plan.execution_providers());
  return models::open_session_with_providers(providers, onnx_path, models::ImageSessionSettings{});
}

// The replacement happens under the registry's lock, which lookups also take, so a lookup sees
// either the old entry or the new one. The call_id goes to the lock; id is the map key.
Result<void> Engine::register_audio_ensemble(std::string_view call_id, const std::string& id,
                                             audio_ensemble::LoadedAudioEnsemble entry) {
  return audio_ensembles_->lock.with_call_lock("audio_ensembles lock poisoned", call_id, [&]() -> Result<void> {
    // The map's entry is the one allocation; nothing after it fails.
    audio_ensemble::LoadedAudioEnsemble& slot = audio_ensembles_->ensembles[id];
    // A replaced entry goes dead: handles on it report "Model has been unloaded".
    if (slot.alive) slot.alive->store(false);
    // The new entry has its own flag, so clearing the old one above affects only older handles.
    // Those still hold the old runtime, which is freed when the last reference goes.
    slot = std::move(entry);
    return ok();
  });
}

}  // namespace quorvel

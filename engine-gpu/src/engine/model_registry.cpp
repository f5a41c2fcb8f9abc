// The model registry: double-checked loading, the load itself, registration
// and the lookups that give out handles.
#include <utility>

#include "quorvel/core/hash.h"
#include "quorvel/core/model_id.h"
#include "quorvel/gpu/engine/engine.h"
#include "quorvel/gpu/trt/warmup/warm_slot.h"
#include "quorvel/types/manifest/labels.h"
#include "quorvel/types/manifest/manifest_loader.h"
#include "quorvel/types/manifest/model_kind.h"

namespace quorvel {
namespace {

// Both halves matter: an Embedding postprocess on audio input does not bring in the digest
// requirement.
bool is_image_encoder(const ModelManifest& manifest) {
  return manifest.preprocess_method.is_image() && manifest.postprocess_method.kind() == PostprocessKind::Embedding;
}

// An image encoder's embeddings are tied to its exact weights, so its ONNX
// file must match the declared digest before anything is built from it.
Result<void> check_encoder_digest(const ModelManifest& manifest, const std::filesystem::path& model_dir) {
  if (!manifest.onnx_sha256) return QuorvelEngineError::invalid_manifest("image encoders require [model] onnx_sha256");
  const std::string* file_name = &manifest.model_file;
  // The manifest declares one digest, and it is compared with the file that the precision selects.
  // With fp16 that is the fp16 file, so the digest must have been taken from that one.
  if (manifest.precision == Precision::Fp16) {
    if (!manifest.model_file_fp16) {
      return QuorvelEngineError::invalid_manifest("precision = 'fp16' requires [model] file_fp16 to be set");
    }
    file_name = &*manifest.model_file_fp16;
  }
  QUORVEL_TRY(const std::string actual, hash::hash_file(model_dir / *file_name));
  if (actual != *manifest.onnx_sha256) {
    return QuorvelEngineError::hash_mismatch(manifest.id, *manifest.onnx_sha256, actual);
  }
  return ok();
}

Result<std::vector<std::string>> read_labels(const ModelManifest& manifest, const std::filesystem::path& model_dir) {
  if (!manifest.labels_file) return std::vector<std::string>{};
  // A manifest that names a labels file must also have its label format set, as it is dereferenced
  // here.
  return load_labels(model_dir / *manifest.labels_file, *manifest.label_format);
}

Result<void> check_event_label_count(const ModelManifest& manifest, std::size_t label_count) {
  // Only TfEventPeaks fixes the number of labels; other methods pass with any count. With
  // max_classes 10, a file of 9 labels is refused, and so is a manifest without a labels file,
  // which counts as 0.
  const auto* peaks = std::get_if<postprocess::TfEventPeaks>(&manifest.postprocess_method.settings);
  if (peaks == nullptr || peaks->config.max_classes == label_count) return ok();
  return QuorvelEngineError::invalid_manifest("audio event model '" + manifest.id + "' expects " +
                                              std::to_string(peaks->config.max_classes) + " labels, found " +
                                              std::to_string(label_count));
}

}  // namespace

// Call this with the registry lock held: the result points into the map and must not be used after
// the lock is let go. Null stands for an absent id as well as for a model already marked dead.
const std::shared_ptr<const LoadedModel>* ModelRegistry::find_alive(std::string_view id) const {
  const auto found = models.find(std::string(id));
  if (found == models.end() || !found->second->alive->load()) return nullptr;
  return &found->second;
}

// A dead entry counts as not loaded in the lookup, so a call after an unload goes on to load the
// model again.
Result<ModelHandle> Engine::get_or_load_model(std::string_view id) {
  return lookup_or_load<ModelHandle>(
      id, [&] { return get_model_handle(id); }, [&] { return load_model_by_id(id); });
}

Result<ModelHandle> Engine::load_model_by_id(std::string_view id) {
  // The id becomes a directory name, so it is validated before a path is built from it.
  if (auto checked = catalog::validate_model_id(id); !checked) return std::move(checked).error();
  std::filesystem::path manifest_path = inner_->model_dir() / std::filesystem::path(id) / "manifest.toml";
  QUORVEL_TRY(ModelManifest manifest, load_manifest(manifest_path));
  // The manifest's own id is tested, not the caller's, because it is the key under which the model
  // gets registered. The two can differ.
  if (get_audio_ensemble_handle(manifest.id)) {
    return QuorvelEngineError::invalid_audio_ensemble_manifest("model id '" + manifest.id +
                                                               "' is already loaded as an audio frame ensemble");
  }
  if (manifest.format != "onnx") return QuorvelEngineError::unsupported_format(manifest.format);
  std::filesystem::path model_dir = manifest_path.parent_path();
  if (model_dir.empty()) model_dir = ".";
  if (is_image_encoder(manifest)) {
    if (auto checked = check_encoder_digest(manifest, model_dir); !checked) return std::move(checked).error();
  }
  // Labels are read and counted before the runner is built, so a faulty label file fails the load
  // without the cost of creating sessions.
  QUORVEL_TRY(std::vector<std::string> labels, read_labels(manifest, model_dir));
  if (auto checked = check_event_label_count(manifest, labels.size()); !checked) return std::move(checked).error();
  QUORVEL_TRY(LoadedModelInner runner, build_runner_(inner_->context, manifest, model_dir));

  // Copied now, since the manifest is moved into the model below and the handle still needs its
  // id.
  std::string registered_id = manifest.id;
  // Each load makes a fresh alive flag and warm slot. They belong to this incarnation alone, which
  // lets a reload end the old one without touching the new, and lets the flag's address tell the
  // two apart.
  auto model = std::make_shared<const LoadedModel>(LoadedModel{
      std::move(runner),
      std::move(manifest_path),
      std::make_shared<const ModelManifest>(std::move(manifest)),
      std::make_shared<const std::vector<std::string>>(std::move(labels)),
      std::make_shared<std::atomic<bool>>(true),
      trt::WarmSlot::create(),
  });
  if (auto registered = register_loaded_model(id, model); !registered) return std::move(registered).error();
  return ModelHandle::from_loaded(inner_, std::move(registered_id), std::move(model));
}

// The call lock is taken for the caller's id, while the map entry goes by the manifest's id. A
// first registration finds an empty pointer in the new entry and skips both steps meant for a
// reload.
Result<void> Engine::register_loaded_model(std::string_view id, const std::shared_ptr<const LoadedModel>& model) {
  std::string reloaded = "model was reloaded during TensorRT warm-up";
  return registry_->lock.with_call_lock("models lock poisoned", id, [&]() -> Result<void> {
    // What can fail comes first: the map's entry, then the old incarnation's
    // warm-up ended (it can no longer commit). An allocation failing there
    // leaves the old incarnation registered and alive.
    auto& entry = registry_->models[model->manifest->id];
    if (entry) entry->warm_slot->invalidate(std::move(reloaded));
    // A reload: handles on the old incarnation see it dead from now on.
    if (entry) entry->alive->store(false);
    // This drops only the map's reference to the old model. A request still running on it holds
    // its own, so its runner stays until that request ends.
    entry = model;
    return ok();
  });
}

// A lookup takes no model's poison: the refusal after a panic belongs to the
// next call that changes the registry for that model.
std::optional<ModelHandle> Engine::get_model_handle(std::string_view id) const {
  return registry_->lock.with_lock_shared([&]() -> std::optional<ModelHandle> {
    const auto* entry = registry_->find_alive(id);
    if (entry == nullptr) return std::nullopt;
    return ModelHandle::from_loaded(inner_, std::string(id), *entry);
  });
}

// All ids are looked up under one hold of the lock, so no reload falls between two of them. Each
// id lands in exactly one list, in input order, and a repeated id is reported as often as it was
// given.
ModelHandles Engine::get_model_handles(std::span<const std::string> ids) const {
  return registry_->lock.with_lock_shared([&] {
    ModelHandles handles;
    for (const std::string& id : ids) {
      if (const auto* entry = registry_->find_alive(id)) {
        handles.found.push_back(ModelHandle::from_loaded(inner_, id, *entry));
      } else {
        handles.not_loaded.push_back(id);
      }
    }
    return handles;
  });
}

void Engine::mark_models_dead() noexcept {
  const auto locked = registry_->lock.lock();
  // The flags are cleared before the map is emptied, since afterwards the registry can no longer
  // reach them. Handles that outlive this keep their models in memory but see them dead.
  for (const auto& [id, model] : registry_->models) model->alive->store(false);
  registry_->models = {};
}

}  // namespace quorvel

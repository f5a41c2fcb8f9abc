// Named pipelines: reading pipeline.toml files and the pipelines map.
#include "quorvel/core/model_id.h"
#include "quorvel/gpu/engine/engine.h"

namespace quorvel {

Result<void> Engine::load_pipeline_by_id(std::string_view id) {
  // The id is used as a directory name in the path below, hence the check first.
  if (auto checked = catalog::validate_model_id(id); !checked) return std::move(checked).error();
  QUORVEL_TRY(PipelineManifest manifest,
              load_pipeline_manifest(inner_->model_dir() / std::filesystem::path(id) / "pipeline.toml"));
  return register_pipeline_manifest(std::move(manifest));
}

Result<void> Engine::register_pipeline_manifest(PipelineManifest manifest) {
  // A copy, because the manifest is moved inside the lambda while the key is still in use. The key
  // is the manifest's id, which need not equal the directory it was read from.
  const std::string key = manifest.id;
  return pipelines_lock_.with_call_lock("pipelines lock poisoned", key, [&]() -> Result<void> {
    // Registering an id again replaces the earlier pipeline.
    pipelines_.insert_or_assign(key, std::move(manifest));
    return ok();
  });
}

Result<PipelineManifest> Engine::get_pipeline(std::string_view id) const {
  return pipelines_lock_.with_call_lock("pipelines lock poisoned", id, [&]() -> Result<PipelineManifest> {
    const auto found = pipelines_.find(std::string(id));
    if (found == pipelines_.end()) return QuorvelEngineError::pipeline_not_found(std::string(id));
    // The copy is made under the lock, so a later replacement or clearing does not affect what the
    // caller holds.
    return found->second;
  });
}

void Engine::clear_pipelines() noexcept {
  const auto locked = pipelines_lock_.lock();
  pipelines_.clear();
}

}  // namespace quorvel

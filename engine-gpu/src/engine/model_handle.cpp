/*
 * A handle owns its model but refers to the engine weakly, so it keeps the model's memory without
 * keeping the engine. Whether it may be used is a separate question, answered by the engine
 * reference and the alive flag shared with the registry's entry.
 */
#include "quorvel/gpu/engine/model_handle.h"

#include "quorvel/types/manifest/model_kind.h"

namespace quorvel {

ModelHandle ModelHandle::from_loaded(const std::shared_ptr<const EngineInner>& engine, std::string id,
                                     std::shared_ptr<const LoadedModel> model) {
  // Copied in its own statement, because model is moved in the call below and arguments have no
  // fixed evaluation order.
  std::shared_ptr<std::atomic<bool>> alive = model->alive;
  return ModelHandle(std::move(id), engine, std::move(alive), std::move(model));
}

ModelType ModelHandle::model_type() const {
  const ModelManifest& manifest = *model_->manifest;
  return derive_model_type(manifest.preprocess_method, manifest.postprocess_method, manifest.overhead);
}

Result<std::shared_ptr<const EngineInner>> ModelHandle::engine() const {
  std::shared_ptr<const EngineInner> engine = engine_.lock();
  if (!engine) return QuorvelEngineError::engine_freed();
  return engine;
}

Result<void> ModelHandle::ensure_usable() const {
  if (engine_.expired()) return QuorvelEngineError::engine_freed();
  if (!is_alive()) return QuorvelEngineError::model_unloaded();
  return ok();
}

}  // namespace quorvel

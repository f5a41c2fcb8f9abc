// A request's handle on one loaded model. It keeps the model's runner,
// manifest and labels alive for as long as it exists; whether the model may
// still be used is the alive flag it shares with the registry entry.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "quorvel/gpu/engine/engine_inner.h"
#include "quorvel/gpu/engine/loaded_model.h"
#include "quorvel/types/model_type.h"
#include "quorvel/types/result.h"

namespace quorvel {

class ModelHandle {
 public:
  // A handle on `model` under `id`, reaching the engine through a new weak
  // reference to `engine`.
  static ModelHandle from_loaded(const std::shared_ptr<const EngineInner>& engine, std::string id,
                                 std::shared_ptr<const LoadedModel> model);

  // The id looked up, or the manifest's own id for a handle given out by a load.
  const std::string& id() const { return id_; }
  const LoadedModel& model() const { return *model_; }
  const std::shared_ptr<const LoadedModel>& shared_model() const { return model_; }

  // From the manifest this handle was loaded with, also after a reload.
  ModelType model_type() const;

  // The engine's shared state, or "Engine has been freed".
  Result<std::shared_ptr<const EngineInner>> engine() const;

  // The check every request makes first: the engine must still exist ("Engine
  // has been freed"), then the model must be alive ("Model has been unloaded").
  Result<void> ensure_usable() const;

  bool is_alive() const { return alive_->load(); }

 private:
  ModelHandle(std::string id, std::weak_ptr<const EngineInner> engine, std::shared_ptr<std::atomic<bool>> alive,
              std::shared_ptr<const LoadedModel> model)
      : id_(std::move(id)), engine_(std::move(engine)), alive_(std::move(alive)), model_(std::move(model)) {}

  std::string id_;
  std::weak_ptr<const EngineInner> engine_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::shared_ptr<const LoadedModel> model_;
};

}  // namespace quorvel

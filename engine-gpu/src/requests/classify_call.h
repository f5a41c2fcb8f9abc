// What a classification call holds once its handle has passed every check.
#pragma once

#include <memory>

#include "quorvel/gpu/engine/engine_inner.h"
#include "quorvel/gpu/engine/model_handle.h"
#include "quorvel/types/result.h"

namespace quorvel {
class ClassifierModel;
}

namespace quorvel::classify {

struct ClassifierCall {
  std::shared_ptr<const EngineInner> engine;
  // Keeps the runner alive for the call even if the model is reloaded meanwhile.
  std::shared_ptr<const LoadedModel> model;
  ClassifierModel* runner;  // owned by `model`
};

// The handle checks, validate_vision_classifier, the engine held for the call
// and the runner: any runner but a classifier is refused like the manifest
// check would ("is a detector", or the audio-model error).
Result<ClassifierCall> open_classifier_call(const ModelHandle& handle);

}  // namespace quorvel::classify

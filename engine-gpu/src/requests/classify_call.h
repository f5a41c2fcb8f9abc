// What a classification call holds once its handle has passed every check.
#pragma once

#include "quorvel/gpu/engine/model_handle.h"
#include "quorvel/types/result.h"
#include "runner_call.h"

namespace quorvel {
class ClassifierModel;
}

namespace quorvel::classify {

using ClassifierCall = requests::RunnerCall<ClassifierModel>;

// The handle checks, validate_vision_classifier, the engine held for the call
// and the runner: any runner but a classifier is refused like the manifest
// check would ("is a detector", or the audio-model error).
Result<ClassifierCall> open_classifier_call(const ModelHandle& handle);

}  // namespace quorvel::classify

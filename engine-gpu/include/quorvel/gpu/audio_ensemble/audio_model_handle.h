// What an audio request works on: a single model or an audio frame ensemble,
// whichever its model id names.
#pragma once

#include <variant>

#include "quorvel/gpu/audio_ensemble/audio_ensemble_handle.h"
#include "quorvel/gpu/engine/model_handle.h"

namespace quorvel::audio_ensemble {

// Model: a single model's handle; Ensemble: an audio frame ensemble's.
// Requests dispatch with std::visit or std::get_if.
using AudioModelHandle = std::variant<ModelHandle, AudioEnsembleHandle>;

}  // namespace quorvel::audio_ensemble

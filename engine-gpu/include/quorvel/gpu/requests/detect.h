// The detect entry points: one image, or a list of images in order, through a
// loaded detector, after the checks every vision request makes on its handle
// and model kind.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "quorvel/core/postprocess/detect_overrides.h"
#include "quorvel/gpu/engine/model_handle.h"
#include "quorvel/gpu/requests/ahead_limits.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"
#include "quorvel/types/vision_results.h"

namespace quorvel::detect {

// The audio-model refusal every vision entry point makes first: "Model '{}'
// is an audio model (preprocessing: {}). Use detect() or classify() for
// vision models." for an audio preprocessing method.
Result<void> refuse_audio_model(const ModelManifest& manifest);

// The audio-model refusal, then "Model '{}' is a classifier (postprocessing:
// {}). Use classify() instead." for softmax, sigmoid and multi_label.
Result<void> validate_vision_detector(const ModelManifest& manifest);

// The detections of one image. Checks, in order: the engine must still exist
// ("Engine has been freed"), the model must be alive ("Model has been
// unloaded"), validate_vision_detector, the request threshold against the
// manifest's default (the confidence-threshold text, before any image is
// read); then the single-pass or tiled runner runs with the overrides and its
// result or error is returned unchanged. An image encoder is refused as a
// classifier (naming "embedding").
Result<DetectResult> detect(const ModelHandle& handle, const ImageInput& image, const DetectOverrides& overrides);

// What a batch does with the outcome of the image at `index`, on the calling
// thread and in input order; false ends the batch there.
using DetectReport = std::function<bool(std::size_t index, Result<DetectResult> outcome)>;

// detect of each image in order, reported as it ends, with the outcomes and
// log events of one detect after the other on the calling thread; the next
// images are read, decoded and (by detectors that can) prepared ahead on
// helper threads within `limits` meanwhile, each with its own decoder of the
// engine's pool (requests::run_decode_ahead).
void detect_each(const ModelHandle& handle, std::span<const ImageInput> images, const DetectOverrides& overrides,
                 const DetectReport& report, const requests::AheadLimits& limits = requests::AheadLimits::for_images());

}  // namespace quorvel::detect

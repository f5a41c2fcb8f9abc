// The classify entry points: one image, a list of images in order, or a list
// in chunks (the pipeline's crops), through a loaded image classifier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "quorvel/gpu/engine/model_handle.h"
#include "quorvel/gpu/requests/ahead_limits.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"
#include "quorvel/types/vision_results.h"

namespace quorvel::classify {

// The audio-model refusal, then "Model '{}' is a detector (postprocessing:
// {}). Use detect() instead." for any method but softmax and sigmoid.
Result<void> validate_vision_classifier(const ModelManifest& manifest);

// The top_k best classes of one image (top_k absent means 1). Checks, in
// order: "Engine has been freed", "Model has been unloaded",
// validate_vision_classifier; then the classifier decodes the image with the
// engine's shared decoder (panicked_call_error("engine JpegDecoder lock
// poisoned", the model's id) for the model's first call after one of its
// calls panicked under it), releases it and runs; its result or error is
// returned unchanged.
Result<ClassifyResult> classify(const ModelHandle& handle, const ImageInput& image, std::optional<std::uint32_t> top_k);

// What a batch does with the outcome of the image at `index`, on the calling
// thread and in input order; false ends the batch there.
using ClassifyReport = std::function<bool(std::size_t index, Result<ClassifyResult> outcome)>;

// classify of each image in order, reported as it ends, with the outcomes
// and log events of one classify after the other on the calling thread; the
// next images are read, decoded and prepared ahead on helper threads within
// `limits` meanwhile, each with its own decoder of the engine's pool
// (requests::run_decode_ahead).
void classify_each(const ModelHandle& handle, std::span<const ImageInput> images, std::optional<std::uint32_t> top_k,
                   const ClassifyReport& report,
                   const requests::AheadLimits& limits = requests::AheadLimits::for_images());

// One entry per image, in input order, each a result or that image's own
// error; the outer error only for the checks of classify. Images go through
// in chunks of `batch_size` (0 counts as 1): a chunk of one through classify,
// a larger one through the runner's batch call. A batch that fails or returns
// the wrong count logs a WARN on "quorvel_engine::classify" and is replaced by
// one classify per image.
Result<std::vector<Result<ClassifyResult>>> classify_batch(const ModelHandle& handle,
                                                           std::span<const ImageInput> images,
                                                           std::optional<std::uint32_t> top_k,
                                                           std::uint32_t batch_size);

}  // namespace quorvel::classify

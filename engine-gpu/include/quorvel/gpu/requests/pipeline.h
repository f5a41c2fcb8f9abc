// The detect-crop-classify pipeline: a detector's detections on one image,
// each cut out and classified, or carrying the reason it could not be.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorvel/core/postprocess/detect_overrides.h"
#include "quorvel/gpu/engine/engine.h"
#include "quorvel/gpu/engine/loaded_model.h"
#include "quorvel/gpu/engine/model_handle.h"
#include "quorvel/gpu/requests/ahead_limits.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/pipeline_results.h"
#include "quorvel/types/result.h"

namespace quorvel::pipeline {

using Clock = std::chrono::steady_clock;

// A registered pipeline over its already loaded models (nothing is loaded
// here). Errors: "Pipeline '{}' not found", "pipelines lock poisoned",
// "Pipeline '{}' references unloaded models: {}" (the missing ids joined with
// ", "), the "has no detector step" invalid-pipeline text; then those of
// run_pipeline_with_handles. Only the first classifier step runs; more of them
// log a WARN on "quorvel_engine::pipeline" on every call.
Result<PipelineResult> run_pipeline(const Engine& engine, std::string_view pipeline_id, const ImageInput& image,
                                    const DetectOverrides& overrides, std::optional<std::uint32_t> top_k);

// A pipeline of the two given models, named "adhoc:<detector>+<classifier>".
// When both ids are in the model directory's catalog the pair must pass the
// pipeline compatibility rules; then each model is got or loaded (detector
// first) and the first load error is returned.
Result<PipelineResult> run_pipeline_adhoc(Engine& engine, const ImageInput& image, std::string_view detector_id,
                                          std::string_view classifier_id, const DetectOverrides& overrides,
                                          std::optional<std::uint32_t> top_k);

// Detects (its error fails the call), then, with a classifier, decodes the
// image on the host (its error fails the call, also without detections),
// cuts each detection's crop window per the classifier's [crop] settings and
// classifies the crops in chunks of its batch size. Per-detection problems
// become failure records; the processing time runs from `start`.
Result<PipelineResult> run_pipeline_with_handles(std::string pipeline_id, const ModelHandle& detector,
                                                 const std::optional<ModelHandle>& classifier, const ImageInput& image,
                                                 const DetectOverrides& overrides, std::optional<std::uint32_t> top_k,
                                                 Clock::time_point start);

// Which pipeline a batch runs: a registered one by id, or the ad hoc pair.
struct PipelineChoice {
  std::optional<std::string> registered_id;
  std::string detector_id;    // a named pipeline's is its detector step's model
  std::string classifier_id;  // ad hoc pipelines only
};

// What a batch does with the outcome of the image at `index`, on the calling
// thread and in input order; false ends the batch there.
using PipelineReport = std::function<bool(std::size_t index, Result<PipelineResult> outcome)>;

// run_pipeline (or run_pipeline_adhoc) of each image in order, reported as it
// ends, with the outcomes and log events of one call after the other on the
// calling thread; the lookups, checks, the detector's first stage and the
// host decode for the crops of the next images run ahead on helper threads
// within `limits` meanwhile, each with its own decoder of the engine's pool
// (requests::run_decode_ahead).
void pipeline_each(Engine& engine, const PipelineChoice& choice, std::span<const ImageInput> images,
                   const DetectOverrides& overrides, std::optional<std::uint32_t> top_k, const PipelineReport& report,
                   const requests::AheadLimits& limits = requests::AheadLimits::for_images());

// The manifest's [model] id, version and onnx_sha256.
PipelineStageProvenance stage_provenance(const LoadedModel& model);

}  // namespace quorvel::pipeline

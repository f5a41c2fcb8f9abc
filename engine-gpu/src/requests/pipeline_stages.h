// A pipeline request in two stages, like a detection: the first (the
// lookups, the checks, the detector's first stage and, with a classifier, the
// host decode for the crops) can run ahead on a batch helper, the second (the
// rest) runs on the calling thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "decoded_request.h"
#include "quorvel/core/image/image.h"
#include "quorvel/gpu/requests/pipeline.h"
#include "quorvel/types/result.h"

namespace quorvel::pipeline {

struct StagedPipeline {
  std::string pipeline_id;
  std::optional<ModelHandle> classifier;
  requests::DecodedRequest detection;  // the detector's first stage
  // With a classifier, the image decoded on the host for the crops. Its error
  // is the request's only once the detection has succeeded, as when the image
  // is decoded after the detection.
  std::optional<Result<RgbImage>> crop_source;
  Clock::duration first_stage;  // the first stage's work, from the request's start

  // The detector's first stage and the image decoded for the crops: at
  // their peak, and held while the request waits.
  std::size_t peak_bytes() const { return detection.peak_bytes() + crop_source_bytes(); }
  std::size_t held_bytes() const { return detection.held_bytes() + crop_source_bytes(); }
  std::size_t crop_source_bytes() const {
    return crop_source && crop_source->has_value() ? crop_source->value().pixels.size() : 0;
  }
};

// The first stage over given handles; `start` is the request's start.
Result<StagedPipeline> stage_with_handles(std::string pipeline_id, const ModelHandle& detector,
                                          const std::optional<ModelHandle>& classifier, const ImageInput& image,
                                          const DetectOverrides& overrides, std::optional<std::size_t> pool_decoder,
                                          Clock::time_point start);

// run_pipeline's first stage.
Result<StagedPipeline> stage_named(const Engine& engine, std::string_view pipeline_id, const ImageInput& image,
                                   const DetectOverrides& overrides, std::optional<std::size_t> pool_decoder);

// run_pipeline_adhoc's first stage.
Result<StagedPipeline> stage_adhoc(Engine& engine, const ImageInput& image, std::string_view detector_id,
                                   std::string_view classifier_id, const DetectOverrides& overrides,
                                   std::optional<std::size_t> pool_decoder);

// The second stage: the detector's second stage, then the crops and their
// classification; the processing time is the work of both stages.
Result<PipelineResult> finish_pipeline(const StagedPipeline& staged, const DetectOverrides& overrides,
                                       std::optional<std::uint32_t> top_k);

}  // namespace quorvel::pipeline

// Small pieces every image runner uses: its labels, its processing time and
// its check that a request runs on the context it was loaded on.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/gpu/cuda/context.h"
#include "quorvel/gpu/kernels/normalize_stats.h"
#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"

namespace quorvel::models {

using Clock = std::chrono::steady_clock;

// duration_ms of the time since `start`.
float elapsed_ms(Clock::time_point start);

// When a request's first stage ran. A request split in two stages, which a
// batch runs on two threads, counts the work of each, never the wait between.
struct FirstStageTime {
  Clock::time_point start;
  Clock::time_point end;

  // The first stage's milliseconds plus those since `second_stage_start`.
  float processing_ms(Clock::time_point second_stage_start) const;
};

// The [labels] file (joined onto the model directory) read with its format;
// empty without [labels]. The label reader's errors pass unchanged.
Result<std::vector<std::string>> load_manifest_labels(const ModelManifest& manifest,
                                                      const std::filesystem::path& model_dir);

// "ONNX Runtime error: {}" with "<operation>: ctx device {} != session
// device {}" when the request's context is on another device.
Result<void> check_same_device(const cuda::CudaContext& context, int session_device, std::string_view operation);

// The kernels' statistics of a normalisation: "unit" (or unset) and "imagenet".
NormalizeStats normalize_stats_for(std::optional<Normalization> normalization);

// True when the manifest asks for channel order bgr.
bool wants_bgr(const ModelManifest& manifest);

// True when the environment variable holds exactly "1".
bool environment_flag_is_one(const char* name);

}  // namespace quorvel::models

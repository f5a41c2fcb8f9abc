/*
 * Small helpers shared by model runners: timing, manifest lookups, a device check and an
 * environment flag.
 */
#include "quorvel/gpu/models/runner_support.h"

#include <cstdlib>
#include <cstring>

#include "quorvel/types/duration.h"

namespace quorvel::models {

float elapsed_ms(Clock::time_point start) { return static_cast<float>(duration_ms(Clock::now() - start)); }

// Leaves out the gap between the stages: a first stage of 5 ms, a wait of 20 ms and a second stage
// of 7 ms give 12 ms.
float FirstStageTime::processing_ms(Clock::time_point second_stage_start) const {
  return static_cast<float>(duration_ms(end - start) + duration_ms(Clock::now() - second_stage_start));
}

Result<std::vector<std::string>> load_manifest_labels(const ModelManifest& manifest,
                                                      const std::filesystem::path& model_dir) {
  // Labels need both the file and its format; if either is absent the result is an empty list, not
  // an error.
  if (!manifest.labels_file || !manifest.label_format) return std::vector<std::string>{};
  return load_labels(model_dir / *manifest.labels_file, *manifest.label_format);
}

Result<void> check_same_device(const cuda::CudaContext& context, int session_device, std::string_view operation) {
  if (context.ordinal() == session_device) return ok();
  return QuorvelEngineError::ort(std::string(operation) + ": ctx device " + std::to_string(context.ordinal()) +
                                 " != session device " + std::to_string(session_device));
}

NormalizeStats normalize_stats_for(std::optional<Normalization> normalization) {
  // An absent normalization also compares unequal to Imagenet and so gets the unit stats.
  return normalization == Normalization::Imagenet ? kImagenetStats : kUnitStats;
}

bool wants_bgr(const ModelManifest& manifest) { return manifest.channel_order == ChannelOrder::Bgr; }

bool environment_flag_is_one(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace quorvel::models

/*
 * Checks one auxiliary entry by itself and against the frame rate and batch size of its ensemble.
 * The checks run in a fixed order and the first failure is returned, so an entry with several
 * mistakes reports one of them. Later steps lean on earlier ones: the frame rate is known to be
 * finite and positive before it is compared and multiplied, and the frontend is validated before
 * its window duration is used. The merge list is checked last.
 */
#include "quorvel/types/audio_ensemble/auxiliary_validation.h"

#include <cmath>
#include <set>
#include <string>

#include "quorvel/types/audio_ensemble/field_checks.h"
#include "quorvel/types/audio_ensemble/frontend_validation.h"
#include "quorvel/types/saturating.h"
#include "quorvel/types/white_space.h"

namespace quorvel::audio_ensemble {
namespace {

// Largest single-precision difference at which two frame rates still match.
constexpr float kFrameRateTolerance = 1e-6f;

Result<void> validate_merges(const std::vector<AuxiliaryMerge>& merges) {
  if (merges.empty()) return invalid("auxiliary merge list must not be empty");
  // The views point into the strings of `merges`, which outlive the set, so no name is copied.
  std::set<std::string_view> seen_targets;
  for (const AuxiliaryMerge& merge : merges) {
    if (is_blank(merge.from) || is_blank(merge.to)) return invalid("auxiliary merge names must not be empty");
    // Targets must be unique but sources may repeat: a to c followed by b to c fails, while a to c
    // followed by a to d passes. The comparison is exact, so names that differ in case are
    // distinct.
    if (!seen_targets.insert(merge.to).second) {
      return invalid("auxiliary merge target '" + merge.to + "' appears more than once");
    }
  }
  return ok();
}

}  // namespace

Result<void> validate_auxiliary(const AudioEnsembleAuxiliary& auxiliary, float ensemble_frame_rate_hz,
                                std::uint64_t inference_batch_size) {
  if (is_blank(auxiliary.id)) return invalid("auxiliary id must not be empty");
  if (auto checked = validate_relative_file(auxiliary.file, "auxiliary file"); !checked) return checked;
  if (auto checked = validate_sha256(auxiliary.sha256, "auxiliary sha256"); !checked) return checked;
  if (auxiliary.size_bytes == 0) return invalid("auxiliary size_bytes must be greater than 0");
  if (is_blank(auxiliary.input_name) || is_blank(auxiliary.output_name)) {
    return invalid("auxiliary input_name and output_name must not be empty");
  }
  if (auto checked = validate_relative_file(auxiliary.labels_file, "auxiliary labels_file"); !checked) {
    return checked;
  }
  if (auto checked = validate_sha256(auxiliary.labels_sha256, "auxiliary labels_sha256"); !checked) return checked;
  if (auxiliary.class_count == 0) return invalid("auxiliary class_count must be greater than 0");
  if (auxiliary.frames_per_window == 0) return invalid("auxiliary frames_per_window must be greater than 0");
  if (auto checked = validate_finite_positive(auxiliary.frame_rate_hz, "auxiliary frame_rate_hz"); !checked) {
    return checked;
  }
  // Written as a negated <= so that a NaN difference, which compares false, is refused as well.
  // Floats above 16 lie at least 1.9e-6 apart, so for such rates the tolerance admits equal values
  // only.
  if (!(std::fabs(auxiliary.frame_rate_hz - ensemble_frame_rate_hz) <= kFrameRateTolerance)) {
    return invalid("auxiliary frame_rate_hz must match the primary frame_rate_hz");
  }
  if (!is_finite_non_negative(auxiliary.offset_s)) return invalid("auxiliary offset_s must be finite and non-negative");
  if (auto checked = validate_frontend(auxiliary.frontend, "auxiliary.frontend"); !checked) return checked;
  if (!frames_agree(auxiliary.frames_per_window, auxiliary.frame_rate_hz, auxiliary.frontend.window_duration_s)) {
    return invalid("auxiliary frames_per_window must equal frame_rate_hz × window_duration_s");
  }
  // The products saturate because a wrapped one could look small enough to pass: a batch of 2^32
  // times 2^32 frames would wrap to 0, but clamps to 2^64 - 1. Multiplying by class_count, already
  // known to be non-zero, then keeps it at that maximum.
  if (auto checked = validate_bounds({
          {"auxiliary frames_per_window", auxiliary.frames_per_window, size_bounds::kTimeFrames},
          {"[ensemble].inference_batch_size × auxiliary frames_per_window × auxiliary class_count",
           saturating_multiply(saturating_multiply(inference_batch_size, auxiliary.frames_per_window),
                               auxiliary.class_count),
           size_bounds::kSpectrogramValues},
          {"auxiliary frame_rate_hz × auxiliary class_count",
           frame_values_per_second(auxiliary.frame_rate_hz, auxiliary.class_count), size_bounds::kFrameValuesPerSecond},
      });
      !checked) {
    return checked;
  }
  return validate_merges(auxiliary.merge);
}

}  // namespace quorvel::audio_ensemble

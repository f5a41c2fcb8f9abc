/*
 * Decodes rows of corner box, score and class from a letterboxed model input, with no overlap
 * suppression. Settings, metadata and column count are checked first. A row at or above the
 * threshold has its box mapped back to the original image, and a padding-only box is counted and
 * skipped. The remaining detections are sorted and capped.
 */
#include "quorvel/core/postprocess/yolo_e2e.h"

#include <string>

#include "postprocess/decoder_rows.h"
#include "postprocess/padding_only_candidates.h"
#include "quorvel/core/postprocess/confidence_threshold.h"
#include "quorvel/core/postprocess/detection_order.h"
#include "quorvel/core/postprocess/letterbox_mapping.h"
#include "quorvel/types/float_text.h"

namespace quorvel::postprocess {
namespace {

constexpr std::string_view kMethod = "yolo_e2e";
constexpr std::size_t kScoreColumn = 4;
constexpr std::size_t kClassColumn = 5;

}  // namespace

Result<std::vector<Detection>> try_yolo_e2e(const TensorView2d& output, std::span<const std::string> labels,
                                            const DetectOverrides& overrides, const PreprocessMeta& meta,
                                            float default_threshold) {
  // Declared outside the row loop, so the count covers the whole decode and is reported once, on
  // return.
  PaddingOnlyCandidates padding_only(kMethod);
  QUORVEL_TRY(const float threshold, resolve_confidence_threshold(overrides.threshold, default_threshold));
  // map_letterbox_box relies on this check, as it divides by the scale and the original size.
  if (auto valid = validate_preprocess_meta(meta); !valid) return std::move(valid).error();
  if (output.size(1) != 6) {
    return QuorvelEngineError::ort("yolo_e2e expects exactly [N, 6], got " + std::to_string(output.size(1)) +
                                   " columns");
  }

  std::vector<Detection> detections;
  for (std::size_t row = 0; row < output.size(0); ++row) {
    if (!row_is_finite(output, row)) return QuorvelEngineError::ort("yolo_e2e output contains non-finite values");
    const float score = output.at({row, kScoreColumn});
    if (!in_unit_interval(score)) {
      return QuorvelEngineError::ort("yolo_e2e output contains scores outside [0.0, 1.0]");
    }
    // Rows under the threshold leave here, so their box and class are not examined; their
    // finiteness and score range already were.
    if (score < threshold) continue;

    // An empty optional is not an error, so QUORVEL_TRY passes it on and the skip is decided
    // below.
    QUORVEL_TRY(const std::optional<LetterboxBox> mapped, map_letterbox_box(corner_box(output, row), meta, kMethod));
    // The class is checked even for a padding-only box: a negative class is a malformed output.
    const float class_value = output.at({row, kClassColumn});
    if (class_value < 0.0f) {
      return QuorvelEngineError::ort("yolo_e2e class_id must be non-negative, got " + display_float(class_value));
    }
    if (!mapped) {
      padding_only.count_one();
      continue;
    }
    detections.push_back(
        labelled_detection(labels, class_value_to_id(class_value), score, mapped->normalized, mapped->pixel));
  }
  sort_desc_and_cap(detections, overrides.max_detections);
  return detections;
}

}  // namespace quorvel::postprocess

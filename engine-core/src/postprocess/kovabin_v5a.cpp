/*
 * Decodes rows holding a centre box, an objectness value and class scores into labelled
 * detections. Settings and metadata are checked before the rows are read. A row's confidence is
 * its objectness times its best class score, and rows under the threshold are dropped. The rest
 * are mapped back through the letterbox, thinned by nms, then sorted and capped. A non-finite
 * value, a score out of range or a non-positive size fails the whole decode, even in a row whose
 * confidence would be too low.
 */
#include "quorvel/core/postprocess/kovabin_v5a.h"

#include <cmath>
#include <string>

#include "postprocess/decoder_rows.h"
#include "postprocess/padding_only_candidates.h"
#include "quorvel/core/postprocess/confidence_threshold.h"
#include "quorvel/core/postprocess/detection_order.h"
#include "quorvel/core/postprocess/letterbox_mapping.h"
#include "quorvel/core/postprocess/nms.h"
#include "quorvel/types/float_text.h"

namespace quorvel::postprocess {
namespace {

constexpr std::string_view kMethod = "kovabin_v5a";
constexpr std::size_t kWidthColumn = 2;
constexpr std::size_t kHeightColumn = 3;
constexpr std::size_t kObjectnessColumn = 4;
constexpr std::size_t kFirstClassColumn = 5;

struct BestClass {
  std::uint32_t class_id;
  float score;
};

// The greatest class score of a row; the lowest class among equal scores.
BestClass best_class(const TensorView2d& output, std::size_t row) {
  // This column exists because the decoder refuses outputs of five columns or fewer before it
  // reads a row.
  BestClass best{0, output.at({row, kFirstClassColumn})};
  for (std::size_t column = kFirstClassColumn + 1; column < output.size(1); ++column) {
    const float score = output.at({row, column});
    // Class ids count from the first class column, so a best score in column 7 gives class 2.
    if (score > best.score) best = {static_cast<std::uint32_t>(column - kFirstClassColumn), score};
  }
  return best;
}

bool scores_in_unit_interval(const TensorView2d& output, std::size_t row) {
  // Starting at the objectness column checks both factors of the confidence in one pass.
  for (std::size_t column = kObjectnessColumn; column < output.size(1); ++column) {
    if (!in_unit_interval(output.at({row, column}))) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<Detection>> try_kovabin_v5a(const TensorView2d& output, std::span<const std::string> labels,
                                               const DetectOverrides& overrides, const PreprocessMeta& meta,
                                               float default_threshold, float iou_threshold) {
  PaddingOnlyCandidates padding_only(kMethod);
  QUORVEL_TRY(const float threshold, resolve_confidence_threshold(overrides.threshold, default_threshold));
  if (auto valid = validate_preprocess_meta(meta); !valid) return std::move(valid).error();
  if (!std::isfinite(iou_threshold) || !in_unit_interval(iou_threshold)) {
    return QuorvelEngineError::ort("kovabin_v5a iou_threshold must be finite and in [0.0, 1.0], got " +
                                   display_float(iou_threshold));
  }
  if (output.size(1) <= kFirstClassColumn) {
    return QuorvelEngineError::ort("kovabin_v5a expects [N, 5+C], got " + std::to_string(output.size(1)) + " columns");
  }

  std::vector<Detection> detections;
  for (std::size_t row = 0; row < output.size(0); ++row) {
    // This must come before best_class: comparisons with NaN are false, so a NaN in the first
    // class column would stay the best score.
    if (!row_is_finite(output, row)) return QuorvelEngineError::ort("kovabin_v5a output contains non-finite values");
    const BestClass best = best_class(output, row);
    if (!scores_in_unit_interval(output, row)) {
      return QuorvelEngineError::ort("kovabin_v5a output contains scores outside [0.0, 1.0]");
    }
    if (output.at({row, kWidthColumn}) <= 0.0f || output.at({row, kHeightColumn}) <= 0.0f) {
      return QuorvelEngineError::ort("kovabin_v5a output contains non-positive box size");
    }
    // Both factors lie in [0, 1], so the product does too: 0.8 × 0.5 gives 0.4. A confidence equal
    // to the threshold is kept.
    const float confidence = output.at({row, kObjectnessColumn}) * best.score;
    if (confidence < threshold) continue;

    QUORVEL_TRY(const std::optional<LetterboxBox> mapped,
                map_letterbox_box(box_from_centre(output, row), meta, kMethod));
    if (!mapped) {
      padding_only.count_one();
      continue;
    }
    detections.push_back(labelled_detection(labels, best.class_id, confidence, mapped->normalized, mapped->pixel));
  }
  // Suppression runs before the cap, so that overlapping duplicates do not use up places in the
  // capped list.
  detections = nms(std::move(detections), iou_threshold);
  sort_desc_and_cap(detections, overrides.max_detections);
  return detections;
}

}  // namespace quorvel::postprocess

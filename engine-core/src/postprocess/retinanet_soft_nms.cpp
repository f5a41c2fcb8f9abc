/*
 * Decodes rows of corner box, score and class with two suppression stages. Rows above the
 * candidate threshold are collected, then soft suppression decays the current_score of overlapping
 * boxes of the same class. The survivors are put in order of their unchanged row score and go
 * through a hard suppression that ignores class. What remains is capped, normalized by the model
 * input size and labelled. The decayed score only decides who survives; the row score is what gets
 * compared with the confidence threshold and reported.
 */
#include "quorvel/core/postprocess/retinanet_soft_nms.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "postprocess/decoder_rows.h"
#include "quorvel/core/postprocess/best_first_order.h"
#include "quorvel/core/postprocess/confidence_threshold.h"
#include "quorvel/core/postprocess/nms.h"
#include "quorvel/types/float_text.h"

namespace quorvel::postprocess {
namespace {

constexpr std::size_t kScoreColumn = 4;
constexpr std::size_t kClassColumn = 5;

// The working record of the soft suppression.
struct SoftNmsCandidate {
  BBox box;             // model-input pixels
  float score;          // the row's score, never changed
  float current_score;  // decayed by the suppression
  std::uint32_t class_id;
};

// Runs before any row is read, because later steps divide by the input size and by sigma without
// testing them again.
Result<void> check_settings(std::uint32_t input_width, std::uint32_t input_height, const SoftNmsSettings& settings) {
  if (input_width == 0 || input_height == 0) {
    return QuorvelEngineError::ort("retinanet_soft_nms requires non-zero input dimensions, got " +
                                   std::to_string(input_width) + "x" + std::to_string(input_height));
  }
  // Pairing each value with its name lets one loop check all three and name the first bad setting
  // in the error.
  const std::array<std::pair<std::string_view, float>, 3> unit_settings{{
      {"candidate_threshold", settings.candidate_threshold},
      {"soft_score_threshold", settings.soft_score_threshold},
      {"hard_iou_threshold", settings.hard_iou_threshold},
  }};
  for (const auto& [name, value] : unit_settings) {
    if (!std::isfinite(value) || !in_unit_interval(value)) {
      return QuorvelEngineError::ort("retinanet_soft_nms " + std::string(name) +
                                     " must be finite and in [0.0, 1.0], got " + display_float(value));
    }
  }
  // Sigma divides the squared overlap in the decay, so zero would give no usable factor and a
  // negative value would raise scores instead of lowering them.
  if (!std::isfinite(settings.sigma) || !(settings.sigma > 0.0f)) {
    return QuorvelEngineError::ort("retinanet_soft_nms sigma must be finite and > 0, got " +
                                   display_float(settings.sigma));
  }
  if (settings.max_detections == 0) {
    return QuorvelEngineError::ort("retinanet_soft_nms manifest max_detections must be >= 1");
  }
  return ok();
}

// Every row is checked for finiteness and score range; only rows strictly
// above the candidate threshold are checked further and become candidates.
Result<std::vector<SoftNmsCandidate>> collect_candidates(const TensorView2d& output, float candidate_threshold) {
  std::vector<SoftNmsCandidate> candidates;
  for (std::size_t row = 0; row < output.size(0); ++row) {
    if (!row_is_finite(output, row)) {
      return QuorvelEngineError::ort("retinanet_soft_nms output contains non-finite values");
    }
    const float score = output.at({row, kScoreColumn});
    if (!in_unit_interval(score)) {
      return QuorvelEngineError::ort("retinanet_soft_nms output contains scores outside [0.0, 1.0]");
    }
    // A score equal to the candidate threshold is dropped here, whereas the later confidence
    // threshold keeps equality.
    if (score <= candidate_threshold) continue;
    const float class_value = output.at({row, kClassColumn});
    // The value must be a whole, non-negative number before class_value_to_id turns it into an
    // unsigned id.
    if (class_value < 0.0f || !is_whole_number(class_value)) {
      return QuorvelEngineError::ort("retinanet_soft_nms class_id must be a non-negative integer, got " +
                                     display_float(class_value));
    }
    const BBox box = corner_box(output, row);
    if (box.x_min >= box.x_max || box.y_min >= box.y_max) {
      return QuorvelEngineError::ort("retinanet_soft_nms output contains degenerate boxes");
    }
    // Both scores start equal; only current_score changes from here on.
    candidates.push_back(
        {.box = box, .score = score, .current_score = score, .class_id = class_value_to_id(class_value)});
  }
  return candidates;
}

// Gaussian soft suppression: the best remaining candidate is brought to each
// position in turn and decays every later candidate of its class by its overlap.
void soft_suppress(std::vector<SoftNmsCandidate>& candidates, float sigma) {
  // Writing the bound as position + 1 avoids size() - 1, which would wrap around for an empty
  // list. The last candidate needs no turn, as nothing follows it to decay.
  for (std::size_t position = 0; position + 1 < candidates.size(); ++position) {
    // The scan is repeated for every position because the decay in the previous turn may have
    // changed which candidate is best.
    std::size_t best = position + 1;
    for (std::size_t later = position + 2; later < candidates.size(); ++later) {
      if (candidates[later].current_score > candidates[best].current_score) best = later;
    }
    // With equal scores the candidate already in place stays, so no swap is made.
    if (candidates[best].current_score > candidates[position].current_score) {
      std::swap(candidates[position], candidates[best]);
    }
    const SoftNmsCandidate& anchor = candidates[position];
    for (std::size_t later = position + 1; later < candidates.size(); ++later) {
      SoftNmsCandidate& other = candidates[later];
      if (other.class_id != anchor.class_id) continue;
      const float iou = box_iou(anchor.box, other.box);
      // With sigma 0.5 and an IoU of 0.5 the factor is exp(-0.5), about 0.607, so 0.8 falls to
      // about 0.485. No overlap gives a factor of 1. Decays from several anchors multiply.
      other.current_score = std::exp(-(iou * iou) / sigma) * other.current_score;
    }
  }
}

// Class-agnostic: a candidate overlapping any kept one by more than the threshold is dropped.
std::vector<SoftNmsCandidate> hard_suppress(std::vector<SoftNmsCandidate> candidates, float hard_iou_threshold) {
  // Earlier candidates win, so the input must already be ordered best first. An overlap exactly at
  // the threshold is allowed, unlike in nms, which drops it.
  std::vector<SoftNmsCandidate> kept;
  for (const SoftNmsCandidate& candidate : candidates) {
    const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const SoftNmsCandidate& kept_candidate) {
      return box_iou(kept_candidate.box, candidate.box) > hard_iou_threshold;
    });
    if (!overlaps) kept.push_back(candidate);
  }
  return kept;
}

// The extent is non-zero because check_settings has refused zero input dimensions.
float normalized_coordinate(float pixels, std::uint32_t extent) {
  return std::clamp(pixels / static_cast<float>(extent), 0.0f, 1.0f);
}

}  // namespace

Result<std::vector<Detection>> try_retinanet_soft_nms(const TensorView2d& output, std::span<const std::string> labels,
                                                      const DetectOverrides& overrides, std::uint32_t input_width,
                                                      std::uint32_t input_height, float default_threshold,
                                                      const SoftNmsSettings& settings) {
  QUORVEL_TRY(const float threshold, resolve_confidence_threshold(overrides.threshold, default_threshold));
  if (auto valid = check_settings(input_width, input_height, settings); !valid) return std::move(valid).error();
  if (output.size(1) != 6) {
    return QuorvelEngineError::ort("retinanet_soft_nms expects exactly [N, 6], got " + std::to_string(output.size(1)) +
                                   " columns");
  }
  // Rows are judged by the candidate threshold alone here. Those under the confidence threshold
  // still take part in soft suppression and are removed only afterwards.
  QUORVEL_TRY(std::vector<SoftNmsCandidate> candidates, collect_candidates(output, settings.candidate_threshold));
  soft_suppress(candidates, settings.sigma);

  // A candidate decayed below the confidence threshold still counts by its row score.
  std::erase_if(candidates, [&](const SoftNmsCandidate& candidate) {
    // The two tests differ at the boundary: the decayed score must exceed its threshold, while the
    // row score may equal its own. With thresholds 0.05 and 0.5, a candidate of 0.8 decayed to 0.3
    // stays.
    return !(candidate.current_score > settings.soft_score_threshold) || !(candidate.score >= threshold);
  });
  // Soft suppression leaves the list in order of decayed scores, so it is sorted again by row
  // score before the hard stage, which favours whoever comes first.
  sort_best_first(candidates, [](const SoftNmsCandidate& candidate) { return candidate.score; });
  candidates = hard_suppress(std::move(candidates), settings.hard_iou_threshold);

  // An override can only lower the configured limit: a limit of 100 with an override of 300 stays
  // at 100.
  std::size_t cap = settings.max_detections;
  if (overrides.max_detections) cap = std::min<std::size_t>(cap, *overrides.max_detections);
  // Cutting after both suppressions means that removed duplicates take none of the places, and the
  // cut drops the tail of the ordered list.
  if (cap < candidates.size()) candidates.resize(cap);

  std::vector<Detection> detections;
  detections.reserve(candidates.size());
  for (const SoftNmsCandidate& candidate : candidates) {
    const BBox bbox{normalized_coordinate(candidate.box.x_min, input_width),
                    normalized_coordinate(candidate.box.y_min, input_height),
                    normalized_coordinate(candidate.box.x_max, input_width),
                    normalized_coordinate(candidate.box.y_max, input_height)};
    // A box lying wholly outside the model input clamps to zero size and fails the decode. Only
    // candidates that outlived the suppression and the cap are tested here.
    if (bbox.x_max <= bbox.x_min || bbox.y_max <= bbox.y_min) {
      return QuorvelEngineError::ort("retinanet_soft_nms output contains degenerate normalized boxes");
    }
    // The pixel box is left empty because this decoder receives no letterbox metadata to map back
    // to the original image.
    detections.push_back(labelled_detection(labels, candidate.class_id, candidate.score, bbox, std::nullopt));
  }
  return detections;
}

}  // namespace quorvel::postprocess

// Decoder of RT-DETR-style detectors ("rtdetr_topk"): rows of cx, cy, w, h,
// score, class already normalised to [0, 1], no suppression.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvel/core/postprocess/detect_overrides.h"
#include "quorvel/core/postprocess/tensor_view.h"
#include "quorvel/types/result.h"
#include "quorvel/types/vision_results.h"

namespace quorvel::postprocess {

// The rows at or above the threshold with their boxes clamped to [0, 1],
// best first, capped at the smaller of `topk` and the request's maximum.
// Malformed rows fail the whole image with the "ONNX Runtime error: {}" kind.
Result<std::vector<Detection>> try_rtdetr_topk_with_limit(const TensorView2d& output,
                                                          std::span<const std::string> labels,
                                                          const DetectOverrides& overrides,
                                                          std::optional<std::size_t> topk, float default_threshold);

}  // namespace quorvel::postprocess

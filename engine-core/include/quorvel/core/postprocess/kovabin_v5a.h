// Decoder of anchor-based letterboxed detectors ("kovabin_v5a"): rows of
// cx, cy, w, h, objectness and one score per class, in model-input pixels.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "quorvel/core/postprocess/detect_overrides.h"
#include "quorvel/core/postprocess/preprocess_meta.h"
#include "quorvel/core/postprocess/tensor_view.h"
#include "quorvel/types/result.h"
#include "quorvel/types/vision_results.h"

namespace quorvel::postprocess {

// Each row's best class scored objectness × class score; rows at or above
// the threshold are mapped out of the letterbox (padding-only boxes skipped
// and counted in one debug event), suppressed per class at `iou_threshold`,
// then returned best first and capped. Any malformed row fails the whole
// image with the "ONNX Runtime error: {}" kind.
Result<std::vector<Detection>> try_kovabin_v5a(const TensorView2d& output, std::span<const std::string> labels,
                                               const DetectOverrides& overrides, const PreprocessMeta& meta,
                                               float default_threshold, float iou_threshold);

}  // namespace quorvel::postprocess

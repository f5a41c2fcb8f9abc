// Decoder of end-to-end letterboxed detectors ("yolo_e2e"): rows of
// x1, y1, x2, y2, score, class in model-input pixels, already suppressed.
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

// The detections at or above the threshold, best first and capped, each with
// its source-pixel box. Boxes wholly in the letterbox padding are skipped and
// counted in one debug event. Any malformed row fails the whole image with
// the "ONNX Runtime error: {}" kind.
Result<std::vector<Detection>> try_yolo_e2e(const TensorView2d& output, std::span<const std::string> labels,
                                            const DetectOverrides& overrides, const PreprocessMeta& meta,
                                            float default_threshold);

}  // namespace quorvel::postprocess

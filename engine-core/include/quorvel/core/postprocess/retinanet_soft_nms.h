// Decoder of RetinaNet-style detectors ("retinanet_soft_nms"): rows of
// x1, y1, x2, y2, score, class in pixels of the resized model input, finished
// by Gaussian soft suppression per class and a class-agnostic hard suppression.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quorvel/core/postprocess/detect_overrides.h"
#include "quorvel/core/postprocess/tensor_view.h"
#include "quorvel/types/result.h"
#include "quorvel/types/vision_results.h"

namespace quorvel::postprocess {

// The manifest's settings of the method.
struct SoftNmsSettings {
  float candidate_threshold = 0;   // rows must score strictly above it
  float sigma = 0;                 // width of the Gaussian decay
  float soft_score_threshold = 0;  // decayed scores must stay strictly above it
  float hard_iou_threshold = 0;    // overlaps strictly above it are dropped
  std::size_t max_detections = 0;  // cap; the request may only lower it
};

// The detections best first, boxes normalised by the model-input size, no
// pixel box; each reports its row's undecayed score. Settings and rows are
// checked before decoding; failures are the "ONNX Runtime error: {}" kind.
Result<std::vector<Detection>> try_retinanet_soft_nms(const TensorView2d& output, std::span<const std::string> labels,
                                                      const DetectOverrides& overrides, std::uint32_t input_width,
                                                      std::uint32_t input_height, float default_threshold,
                                                      const SoftNmsSettings& settings);

}  // namespace quorvel::postprocess

// Classifier logits to the top-k classes ("softmax" and "sigmoid").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvel/core/postprocess/tensor_view.h"
#include "quorvel/types/result.h"
#include "quorvel/types/vision_results.h"

namespace quorvel::postprocess {

// Softmax over the first row's logits; the `top_k` (default 1) most probable
// classes best first, equal probabilities in class order. Empty logits, a
// top-k of 0 and non-finite logits fail with the "ONNX Runtime error: {}" kind.
Result<std::vector<Classification>> try_softmax(const TensorView2d& logits, std::span<const std::string> labels,
                                                std::optional<std::uint32_t> top_k);

// Like try_softmax, but each class is scored on its own by the logistic function.
Result<std::vector<Classification>> try_sigmoid_classify(const TensorView2d& logits,
                                                         std::span<const std::string> labels,
                                                         std::optional<std::uint32_t> top_k);

}  // namespace quorvel::postprocess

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

// The top-k check both decoders begin with, for a caller that refuses a top-k
// of 0 before it has logits: "softmax top_k must be >= 1", or "sigmoid top_k
// must be >= 1" when `sigmoid` ("ONNX Runtime error: {}"); absent means 1.
Result<void> check_top_k(std::optional<std::uint32_t> top_k, bool sigmoid);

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

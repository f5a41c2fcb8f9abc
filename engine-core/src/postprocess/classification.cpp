/*
 * Turns the first row of an [N, C] logits tensor into its top classes, best first. Both public
 * classifiers go through top_classes and differ only in the method name put in messages and the
 * function that maps logits to probabilities. Shape, top_k and finiteness are checked in that
 * order before a probability is computed. check_top_k applies the same top_k rule for callers that
 * have no logits at hand.
 */
#include "quorvel/core/postprocess/classification.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "quorvel/core/postprocess/best_first_order.h"
#include "quorvel/core/postprocess/class_labels.h"
#include "quorvel/core/postprocess/probabilities.h"

namespace quorvel::postprocess {
namespace {

constexpr std::string_view kSoftmax = "softmax";
constexpr std::string_view kSigmoid = "sigmoid";

Result<void> check_top_k_of(std::string_view method, std::optional<std::uint32_t> top_k) {
  // A missing top_k stands for 1 and passes; only an explicit 0 is refused.
  if (top_k.value_or(1) == 0) return QuorvelEngineError::ort(std::string(method) + " top_k must be >= 1");
  return ok();
}

using ProbabilitiesOf = std::vector<float> (*)(const std::vector<float>& logits);

std::vector<float> softmax_row(const std::vector<float>& logits) { return softmax_probabilities(logits); }

// Each logit is mapped on its own, so unlike a softmax row the values need not sum to 1 and
// several classes may score high together.
std::vector<float> sigmoid_row(const std::vector<float>& logits) {
  std::vector<float> probabilities;
  probabilities.reserve(logits.size());
  for (float logit : logits) probabilities.push_back(sigmoid_probability(logit));
  return probabilities;
}

// The checks and top-k selection both methods share; `method` opens every message.
Result<std::vector<Classification>> top_classes(std::string_view method, ProbabilitiesOf probabilities_of,
                                                const TensorView2d& logits, std::span<const std::string> labels,
                                                std::optional<std::uint32_t> top_k) {
  if (logits.size(0) == 0 || logits.size(1) == 0) {
    return QuorvelEngineError::ort(std::string(method) + " expects non-empty [N, C] logits, got " +
                                   shape_text(logits.shape()));
  }
  if (auto checked = check_top_k_of(method, top_k); !checked) return std::move(checked).error();
  const std::uint32_t k = top_k.value_or(1);

  std::vector<float> first_row;
  first_row.reserve(logits.size(1));
  // Only row 0 is read; later rows are neither classified nor checked for non-finite values.
  for (std::size_t column = 0; column < logits.size(1); ++column) first_row.push_back(logits.at({0, column}));
  // A NaN would also spoil the ranking, because best_first_permutation leaves it in place and
  // sorts the stretches on either side separately.
  if (!std::all_of(first_row.begin(), first_row.end(), [](float logit) { return std::isfinite(logit); })) {
    return QuorvelEngineError::ort(std::string(method) + " logits contain non-finite values");
  }

  const std::vector<float> probabilities = probabilities_of(first_row);
  // The sort is stable, so classes of equal probability keep ascending id order.
  const std::vector<std::size_t> order = best_first_permutation(probabilities);
  // A top_k beyond the number of classes is cut down: 5 asked of 3 classes gives 3 results.
  const std::size_t count = std::min<std::size_t>(k, order.size());
  std::vector<Classification> classifications;
  classifications.reserve(count);
  for (std::size_t rank = 0; rank < count; ++rank) {
    // The permutation holds column indices, which are the class ids: probabilities 0.2, 0.7, 0.1
    // give the order 1, 0, 2, so the first result has label_id 1 and confidence 0.7.
    const auto class_id = static_cast<std::uint32_t>(order[rank]);
    classifications.push_back(Classification{
        .label = label_for_id(labels, class_id), .label_id = class_id, .confidence = probabilities[class_id]});
  }
  return classifications;
}

}  // namespace

Result<void> check_top_k(std::optional<std::uint32_t> top_k, bool sigmoid) {
  return check_top_k_of(sigmoid ? kSigmoid : kSoftmax, top_k);
}

Result<std::vector<Classification>> try_softmax(const TensorView2d& logits, std::span<const std::string> labels,
                                                std::optional<std::uint32_t> top_k) {
  return top_classes(kSoftmax, softmax_row, logits, labels, top_k);
}

Result<std::vector<Classification>> try_sigmoid_classify(const TensorView2d& logits,
                                                         std::span<const std::string> labels,
                                                         std::optional<std::uint32_t> top_k) {
  return top_classes(kSigmoid, sigmoid_row, logits, labels, top_k);
}

}  // namespace quorvel::postprocess

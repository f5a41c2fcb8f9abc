/*
 * Pins down softmax and sigmoid classification of [N, C] logits: the scores, their ranking, the
 * top-k limit and the error texts. Both functions take a logits view, a label list and an optional
 * top_k, and return classifications by falling confidence or an error. The rejection cases run
 * through both, because their messages differ only in the method name.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "postprocess_rows.h"
#include "quorvel/core/postprocess/classification.h"

namespace quorvel::postprocess {
namespace {

using testing::error_text;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const std::vector<std::string> kLabels = {"bird", "deer", "fox"};

TensorView2d one_row(const std::vector<float>& logits) { return TensorView2d::contiguous(logits, {1, logits.size()}); }

std::vector<std::uint32_t> class_ids(const std::vector<Classification>& classifications) {
  std::vector<std::uint32_t> ids;
  for (const Classification& classification : classifications) ids.push_back(classification.label_id);
  return ids;
}

TEST(Softmax, TopKOfKnownLogits) {
  const std::vector<float> logits = {2.0f, 1.0f, 0.1f};
  const auto top_two = try_softmax(one_row(logits), kLabels, 2);
  ASSERT_TRUE(top_two) << error_text(top_two);
  ASSERT_EQ(top_two->size(), 2u);
  EXPECT_EQ((*top_two)[0].label, "bird");
  EXPECT_EQ((*top_two)[0].label_id, 0u);
  // e^2 ≈ 7.389, e^1 ≈ 2.718 and e^0.1 ≈ 1.105 add up to 11.212, so the first class scores 7.389 /
  // 11.212 ≈ 0.659.
  EXPECT_NEAR((*top_two)[0].confidence, 0.6590f, 1e-4);
  EXPECT_EQ((*top_two)[1].label, "deer");
  EXPECT_EQ((*top_two)[1].label_id, 1u);
  EXPECT_NEAR((*top_two)[1].confidence, 0.2424f, 1e-4);

  // A top_k above the class count is no error: 10 are asked for and the three classes come back.
  // An absent top_k gives just the best one.
  const auto all = try_softmax(one_row(logits), kLabels, 10);
  EXPECT_EQ(class_ids(*all), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_NEAR((*all)[2].confidence, 0.0986f, 1e-4);
  EXPECT_EQ(class_ids(*try_softmax(one_row(logits), kLabels, std::nullopt)), (std::vector<std::uint32_t>{0}));
}

TEST(Softmax, EqualLogitsKeepClassOrderAndLargeLogitsStayFinite) {
  const std::vector<float> equal = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(*try_softmax(one_row(equal), kLabels, 3),
            (std::vector<Classification>{{"bird", 0, 1.0f / 3.0f}, {"deer", 1, 1.0f / 3.0f}, {"fox", 2, 1.0f / 3.0f}}));
  // Without subtracting the greatest logit these would overflow to inf / inf.
  const std::vector<float> large = {1000.0f, 0.0f, 1000.0f, 0.0f};
  // After subtracting 1000 the logits are 0, -1000, 0 and -1000, and e^-1000 vanishes, which
  // leaves 0.5 for each of the two winners. The tie again puts the lower class first.
  EXPECT_EQ(*try_softmax(one_row(large), kLabels, 2),
            (std::vector<Classification>{{"bird", 0, 0.5f}, {"fox", 2, 0.5f}}));
}

TEST(Softmax, ReadsOnlyTheFirstRowThroughItsStrides) {
  // Two rows interleaved: element (row, column) sits at 2 × column + row.
  const std::vector<float> interleaved = {0.0f, 9.0f, 3.0f, 0.0f, 1.0f, 0.0f};
  const TensorView2d logits(interleaved, {2, 3}, {1, 2});
  // Row 0 reads 0, 3, 1 through the strides, which ranks class 1, then 2, then 0.
  EXPECT_EQ(class_ids(*try_softmax(logits, kLabels, 3)), (std::vector<std::uint32_t>{1, 2, 0}));
}

TEST(Sigmoid, ScoresEachClassOnItsOwn) {
  const std::vector<float> logits = {0.0f, 2.0f};
  const auto top = try_sigmoid_classify(one_row(logits), kLabels, 2);
  ASSERT_TRUE(top) << error_text(top);
  ASSERT_EQ(top->size(), 2u);
  EXPECT_EQ((*top)[0].label_id, 1u);
  // 1 / (1 + e^-2) ≈ 0.8808, while a logit of 0 gives exactly 0.5. The two sum to more than 1, as
  // nothing normalises across classes.
  EXPECT_NEAR((*top)[0].confidence, 0.8808f, 1e-4);
  EXPECT_EQ((*top)[1], (Classification{"bird", 0, 0.5f}));
  EXPECT_EQ(try_sigmoid_classify(one_row(logits), kLabels, std::nullopt)->size(), 1u);
}

TEST(Classification, RejectsEmptyLogitsZeroTopKAndNonFiniteLogits) {
  const std::vector<float> none;
  const std::vector<float> with_inf = {1.0f, kInf};
  const std::vector<float> with_nan = {kNaN, 1.0f};
  const std::vector<float> fine = {1.0f, 2.0f};
  struct Case {
    TensorView2d logits;
    std::optional<std::uint32_t> top_k;
    std::string message;  // after the method name
  };
  // Rows with two faults fix the order of the checks: an empty shape is reported ahead of a zero
  // top_k, and a zero top_k ahead of non-finite logits.
  const std::vector<Case> cases = {
      {TensorView2d::contiguous(none, {1, 0}), 0, " expects non-empty [N, C] logits, got [1, 0]"},
      {TensorView2d::contiguous(none, {0, 3}), 1, " expects non-empty [N, C] logits, got [0, 3]"},
      {one_row(with_inf), 0, " top_k must be >= 1"},
      {one_row(with_inf), 1, " logits contain non-finite values"},
      {one_row(with_nan), std::nullopt, " logits contain non-finite values"},
  };
  for (const Case& test_case : cases) {
    EXPECT_EQ(error_text(try_softmax(test_case.logits, kLabels, test_case.top_k)),
              "ONNX Runtime error: softmax" + test_case.message);
    EXPECT_EQ(error_text(try_sigmoid_classify(test_case.logits, kLabels, test_case.top_k)),
              "ONNX Runtime error: sigmoid" + test_case.message);
  }
  // Missing labels do not fail the call; the name is then made from the class id.
  EXPECT_TRUE(try_softmax(one_row(fine), {}, 1));
  EXPECT_EQ((*try_softmax(one_row(fine), {}, 1))[0].label, "unknown_1");
}

}  // namespace
}  // namespace quorvel::postprocess

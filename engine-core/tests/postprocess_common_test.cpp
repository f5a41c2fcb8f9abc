/*
 * Covers small post-processing helpers: choosing and checking a confidence threshold, turning
 * class values into ids and ids into labels, and reading tensors through strided views. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "postprocess_rows.h"
#include "quorvel/core/postprocess/class_labels.h"
#include "quorvel/core/postprocess/confidence_threshold.h"
#include "quorvel/core/postprocess/tensor_view.h"

namespace quorvel::postprocess {
namespace {

using testing::error_text;

TEST(ConfidenceThreshold, RequestedValueReplacesTheDefault) {
  EXPECT_EQ(*resolve_confidence_threshold(std::nullopt, 0.25f), 0.25f);
  EXPECT_EQ(*resolve_confidence_threshold(0.5f, 0.25f), 0.5f);
  // An explicit 0 is a request like any other, so it must not be mistaken for an absent value and
  // replaced by the default.
  EXPECT_EQ(*resolve_confidence_threshold(0.0f, 0.25f), 0.0f);
  EXPECT_EQ(*resolve_confidence_threshold(1.0f, 0.25f), 1.0f);
}

TEST(ConfidenceThreshold, RejectsNonFiniteAndOutOfRangeValues) {
  struct Case {
    std::optional<double> requested;
    float default_threshold;
    std::string shown;
  };
  // Judged as given: the last two narrow to 1 and -0 in single precision.
  const std::vector<Case> cases = {
      {std::numeric_limits<double>::quiet_NaN(), 0.25f, "NaN"},
      {std::numeric_limits<double>::infinity(), 0.25f, "inf"},
      {-std::numeric_limits<double>::infinity(), 0.25f, "-inf"},
      {1.5, 0.25f, "1.5"},
      {-1e-7, 0.25f, "-0.0000001"},
      {std::nullopt, 2.0f, "2"},
      {1.0 + 0x1p-52, 0.25f, "1.0000000000000002"},
      {-std::numeric_limits<double>::denorm_min(), 0.25f, "-0." + std::string(323, '0') + "5"},
  };
  for (const Case& test_case : cases) {
    // The default goes through the same check when nothing is requested, hence the failure for 2.
    // The value is shown in plain decimals without an exponent.
    EXPECT_EQ(error_text(resolve_confidence_threshold(test_case.requested, test_case.default_threshold)),
              std::string("ONNX Runtime error: confidence threshold must be finite and in [0.0, 1.0], got ") +
                  test_case.shown);
  }
}

TEST(ClassLabels, LabelForIdFallsBackToUnknownWithTheId) {
  const std::vector<std::string> labels = {"bird", "deer"};
  EXPECT_EQ(label_for_id(labels, 1), "deer");
  EXPECT_EQ(label_for_id(labels, 2), "unknown_2");
  EXPECT_EQ(label_for_id(labels, 12), "unknown_12");
  EXPECT_EQ(label_for_id({}, 0), "unknown_0");
}

TEST(ClassLabels, ClassValuesTruncateAndSaturate) {
  EXPECT_EQ(class_value_to_id(2.9f), 2u);
  EXPECT_EQ(class_value_to_id(0.5f), 0u);
  // 2^32 is one more than a 32-bit id can hold, and converting it directly would be undefined
  // behaviour in C++, so such values stop at the greatest id.
  EXPECT_EQ(class_value_to_id(4294967296.0f), 4294967295u);
  EXPECT_EQ(class_value_to_id(1e20f), 4294967295u);
}

TEST(TensorView, ReadsThroughStridesAndPrintsShapes) {
  // A 2 × 3 view over every other element of a 12-element buffer, columns first.
  const std::vector<float> data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const TensorView2d view(data, {2, 3}, {2, 4});
  // The element offset is 2 × row + 4 × column, so (1, 2) reads element 2 + 8 = 10.
  EXPECT_EQ(view.at({0, 0}), 0.0f);
  EXPECT_EQ(view.at({1, 0}), 2.0f);
  EXPECT_EQ(view.at({0, 2}), 8.0f);
  EXPECT_EQ(view.at({1, 2}), 10.0f);
  EXPECT_EQ(shape_text(view.shape()), "[2, 3]");
  // A dimension of zero is allowed and needs no data behind it; the shape can still be printed for
  // error messages.
  const TensorView4d empty = TensorView4d::contiguous({}, {1, 1, 0, 64});
  EXPECT_EQ(shape_text(empty.shape()), "[1, 1, 0, 64]");
}

}  // namespace
}  // namespace quorvel::postprocess

/*
 * Runs a table of detector and classifier pairs through validate_pipeline_compat and checks both
 * the verdict and the exact error text. Each row fills or empties the two slots, and its expected
 * message decides which branch of the loop checks it. Many rejected pairs break more than one
 * rule, so the text also pins which rule wins. The rows are independent of each other and share
 * only the slot-rule wording.
 */
#include "quorvel/core/pipeline_compat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

using Type = ModelType;

// One row of the table; the members are filled by position, so swapping the first two would test
// the reverse pair.
struct CompatCase {
  // nullopt leaves the slot empty, which the error text spells as None, while a filled slot reads
  // like Some(Detector).
  std::optional<ModelType> detector;
  std::optional<ModelType> classifier;
  // Holds the whole displayed text, prefix and both slots included, because it is compared for
  // equality.
  std::string expected_message;  // empty when the pair is accepted
};

// Acceptance depends on the pair, not on each slot alone: OverheadDetector passes by itself but
// fails with Classifier, as a dot gives no crop. With AudioEventDetector beside it, the slot rule
// is reported instead of the dot rule.
TEST(ValidatePipelineCompatTest, AppliesTheFirstMatchingRule) {
  // A std::string rather than a literal, so that the rows can append it to their prefix with +.
  const std::string kSlot = "classifier slot must be an image classifier and detector slot must be a detector";
  // clang-format off
  const std::vector<CompatCase> cases = {
      {Type::Detector, Type::Classifier, ""},
      {Type::Detector, std::nullopt, ""},
      {Type::OverheadDetector, std::nullopt, ""},
      {Type::AudioDetector, std::nullopt, ""},
      {std::nullopt, Type::Classifier, ""},
      {std::nullopt, std::nullopt, "Pipeline must contain at least one model"},
      {Type::Detector, Type::AudioClassifier,
       "Incompatible pipeline: detector=Some(Detector), classifier=Some(AudioClassifier): audio classifiers are not "
       "supported by the Phase 4.2 pipeline matrix"},
      // The audio-classifier rule comes before the other slot rules.
      {Type::AudioClassifier, std::nullopt,
       "Incompatible pipeline: detector=Some(AudioClassifier), classifier=None: audio classifiers are not supported "
       "by the Phase 4.2 pipeline matrix"},
      {Type::Classifier, Type::AudioClassifier,
       "Incompatible pipeline: detector=Some(Classifier), classifier=Some(AudioClassifier): audio classifiers are "
       "not supported by the Phase 4.2 pipeline matrix"},
      {std::nullopt, Type::Detector, "Incompatible pipeline: detector=None, classifier=Some(Detector): " + kSlot},
      {std::nullopt, Type::ImageEncoder,
       "Incompatible pipeline: detector=None, classifier=Some(ImageEncoder): " + kSlot},
      {Type::Classifier, std::nullopt,
       "Incompatible pipeline: detector=Some(Classifier), classifier=None: classifier cannot produce regions"},
      {Type::AudioEventDetector, std::nullopt,
       "Incompatible pipeline: detector=Some(AudioEventDetector), classifier=None: " + kSlot},
      {Type::ImageEncoder, std::nullopt,
       "Incompatible pipeline: detector=Some(ImageEncoder), classifier=None: " + kSlot},
      {Type::OverheadDetector, Type::Classifier,
       "Incompatible pipeline: detector=Some(OverheadDetector), classifier=Some(Classifier): point detection "
       "produces dot, no crop"},
      {Type::AudioDetector, Type::Classifier,
       "Incompatible pipeline: detector=Some(AudioDetector), classifier=Some(Classifier): modality mismatch"},
      {Type::Classifier, Type::Classifier,
       "Incompatible pipeline: detector=Some(Classifier), classifier=Some(Classifier): classifier cannot produce "
       "regions"},
      // A classifier in the detector slot is named before the wrong classifier slot.
      {Type::Classifier, Type::ImageEncoder,
       "Incompatible pipeline: detector=Some(Classifier), classifier=Some(ImageEncoder): classifier cannot produce "
       "regions"},
      {Type::Detector, Type::ImageEncoder,
       "Incompatible pipeline: detector=Some(Detector), classifier=Some(ImageEncoder): " + kSlot},
      {Type::Detector, Type::Detector,
       "Incompatible pipeline: detector=Some(Detector), classifier=Some(Detector): " + kSlot},
      {Type::OverheadDetector, Type::AudioEventDetector,
       "Incompatible pipeline: detector=Some(OverheadDetector), classifier=Some(AudioEventDetector): " + kSlot},
      {Type::ImageEncoder, Type::Classifier,
       "Incompatible pipeline: detector=Some(ImageEncoder), classifier=Some(Classifier): " + kSlot},
      {Type::AudioEventDetector, Type::Classifier,
       "Incompatible pipeline: detector=Some(AudioEventDetector), classifier=Some(Classifier): " + kSlot},
  };
  // clang-format on
  for (const CompatCase& pair : cases) {
    // Names the pair in each failure message, since all rows share the same assertions.
    const std::string label = debug_form(pair.detector) + " + " + debug_form(pair.classifier);
    const Result<void> checked = validate_pipeline_compat(pair.detector, pair.classifier);
    if (pair.expected_message.empty()) {
      // The streamed error is evaluated only when the expectation fails, so error() isn't called
      // on a success.
      EXPECT_TRUE(checked.has_value()) << label << ": " << checked.error().display();
      continue;
    }
    // ASSERT ends the test here on an unexpected success, because the next line reads an error
    // that would not exist.
    ASSERT_FALSE(checked.has_value()) << label;
    EXPECT_EQ(checked.error().display(), pair.expected_message) << label;
  }
}

}  // namespace
}  // namespace quorvel

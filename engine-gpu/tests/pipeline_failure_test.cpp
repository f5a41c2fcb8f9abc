/*
 * Checks how skipped crops and failed classifications become PipelineFailure records, which hold a
 * stage, a code, an optional model id and a message. The functions under test are called directly
 * with fixed ids and errors, so no engine or model is needed. Whole records are compared, which
 * means that a change of wording or of the model named fails a case just as a wrong code does.
 */
#include "quorvel/gpu/requests/pipeline_failure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvel {

// Found by argument-dependent lookup, so failing cases print readably.
void PrintTo(const PipelineFailure& failure, std::ostream* out) {
  *out << spelling(failure.stage) << "/" << spelling(failure.code) << " model=" << failure.model_id.value_or("<none>")
       << " '" << failure.message << "'";
}

}  // namespace quorvel

namespace quorvel::testing {
namespace {

TEST(PipelineFailureTest, CropSkipReasonsBecomeCropStageRecords) {
  struct Case {
    crop::CropSkipReason reason;
    PipelineFailure expected;
  };
  // The model id says which model the failure is put down to: the detector for a bad box or
  // missing coordinates, none for a window that is too small. The last message quotes the image
  // size passed in the loop, 640x480.
  const Case cases[] = {
      {crop::CropSkipReason::InvalidBbox,
       {PipelineFailureStage::Crop, PipelineFailureCode::CropInvalidBbox, "det",
        "detector produced a non-finite or inverted crop box"}},
      {crop::CropSkipReason::CoordsUnavailable,
       {PipelineFailureStage::Crop, PipelineFailureCode::CropCoordsUnavailable, "det",
        "classifier 'cls' requires detector source-pixel coordinates, but detector 'det' did not provide them"}},
      {crop::CropSkipReason::Degenerate,
       {PipelineFailureStage::Crop, PipelineFailureCode::CropDegenerate, std::nullopt,
        "crop window is empty or below the configured minimum after clipping to 640x480"}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(pipeline::crop_failure(test.reason, "det", "cls", 640, 480), test.expected);
  }
}

TEST(PipelineFailureTest, ClassificationErrorsAreSortedByKindAndAlwaysNameTheClassifier) {
  struct Case {
    QuorvelEngineError error;
    PipelineFailureStage stage;
    PipelineFailureCode code;
  };
  // Errors about the image or its layout count as crop preprocessing, although they reach this
  // function as classification errors. Freed, unloaded or wrong-kind models count as unavailable,
  // and the last three as inference failures; is_classifier is in that last group, unlike
  // is_detector and is_audio_model.
  const Case cases[] = {
      {QuorvelEngineError::image_decode("Raw image has zero width or height"), PipelineFailureStage::Crop,
       PipelineFailureCode::CropPreprocess},
      {QuorvelEngineError::invalid_stride(3, 2, 3), PipelineFailureStage::Crop, PipelineFailureCode::CropPreprocess},
      {QuorvelEngineError::image_not_found("/tmp/crop.png"), PipelineFailureStage::Crop,
       PipelineFailureCode::CropPreprocess},
      {QuorvelEngineError::engine_freed(), PipelineFailureStage::Classifier,
       PipelineFailureCode::ClassifierUnavailable},
      {QuorvelEngineError::model_unloaded(), PipelineFailureStage::Classifier,
       PipelineFailureCode::ClassifierUnavailable},
      {QuorvelEngineError::is_detector("cls", "yolo_e2e"), PipelineFailureStage::Classifier,
       PipelineFailureCode::ClassifierUnavailable},
      {QuorvelEngineError::is_audio_model("cls", "mel_spectrogram"), PipelineFailureStage::Classifier,
       PipelineFailureCode::ClassifierUnavailable},
      {QuorvelEngineError::ort("session run failed"), PipelineFailureStage::Classifier,
       PipelineFailureCode::ClassifierInference},
      {QuorvelEngineError::is_classifier("cls", "softmax"), PipelineFailureStage::Classifier,
       PipelineFailureCode::ClassifierInference},
      {QuorvelEngineError::output_shape_mismatch("cls", "[1, 3]", "softmax"), PipelineFailureStage::Classifier,
       PipelineFailureCode::ClassifierInference},
  };
  for (const Case& test : cases) {
    // The record names 'cls' even when the stage is Crop, and its message is the error's own
    // display text, unchanged.
    EXPECT_EQ(pipeline::classifier_failure(test.error, "cls"),
              (PipelineFailure{test.stage, test.code, "cls", test.error.display()}));
  }
}

// A classifier that returns no classes leaves no error to sort, so this case has a function and a
// code of its own.
TEST(PipelineFailureTest, AnEmptyClassificationIsAClassifierStageRecord) {
  EXPECT_EQ(pipeline::classifier_empty("cls"),
            (PipelineFailure{PipelineFailureStage::Classifier, PipelineFailureCode::ClassifierEmpty, "cls",
                             "classifier returned no classes"}));
}

}  // namespace
}  // namespace quorvel::testing

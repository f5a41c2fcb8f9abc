/*
 * Runs detection, cropping and classification end to end on a small solid image. The fixture class
 * installs models in a directory and creates an engine over it; a run then finds boxes, cuts a
 * window for each one, classifies it, and stores the outcome or a failure on that detection. Runs
 * start from model ids, which loads the models, from ready handles, or from the name of a
 * registered pipeline, whose models must be loaded beforehand. A failure on one detection leaves
 * the run successful, while an error that concerns the whole image fails it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "pipeline_test_support.h"
#include "quorvel/gpu/requests/pipeline.h"
#include "quorvel/types/logging.h"

namespace quorvel::testing {
namespace {

// The letterbox detector fixture on a 128 x 64 picture: three detections,
// best first, the second one source pixel wide.
constexpr std::uint32_t kWidth = 128;
constexpr std::uint32_t kHeight = 64;
// Any digest: only image encoders are checked against theirs.
const std::string kDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The truncate_extent window cuts from the detector's source pixels, where the plain classifier's
// window starts from the normalized box.
std::string truncate_extent_classifier(const std::string& id) {
  return softmax_classifier_manifest(id, "", "\n[crop]\nwindow = \"truncate_extent\"\nbatch_size = 4\n");
}

// Builds a manifest with one detector step followed by the classifier steps in the given order.
// The order matters, because a run uses the first classifier.
std::string pipeline_toml(const std::string& id, const std::vector<std::string>& classifiers,
                          const std::string& detector = "det") {
  std::string text =
      "[pipeline]\nid = \"" + id + "\"\n\n[[pipeline.steps]]\nrole = \"detector\"\nmodel = \"" + detector + "\"\n";
  for (const std::string& classifier : classifiers) {
    text += "\n[[pipeline.steps]]\nrole = \"classifier\"\nmodel = \"" + classifier + "\"\n";
  }
  return text;
}

class PipelineRunTest : public ::testing::Test {
 protected:
  // Leaves the models installed but not loaded. The named-pipeline test depends on this, as it
  // first expects an error about unloaded models.
  void SetUp() override {
    // det declares a version and no digest, while cls below declares a digest and no version, so
    // the provenance checks can tell the two optional fields apart.
    install_model(directory_, "det", "entry_letterbox_detector.onnx",
                  letterbox_detector_manifest("det", "version = \"2.1\"\n"));
    install_model(directory_, "quiet", "entry_quiet_detector.onnx", letterbox_detector_manifest("quiet"));
    install_model(directory_, "rtdetr", "entry_rtdetr_detector.onnx", rtdetr_manifest("rtdetr"));
    install_classifier(directory_, "cls", "entry_batch_classifier.onnx",
                       softmax_classifier_manifest("cls", "onnx_sha256 = \"" + kDigest + "\"\n"));
    install_classifier(directory_, "cls_te", "entry_batch_classifier.onnx", truncate_extent_classifier("cls_te"));
    engine_ = create_vision_engine(directory_);
    ASSERT_NE(engine_, nullptr);
  }

  Result<PipelineResult> run_adhoc(const std::string& detector, const std::string& classifier) {
    return pipeline::run_pipeline_adhoc(*engine_, image_, detector, classifier, {}, std::nullopt);
  }

  ModelHandle load(const std::string& id) { return load_handle(*engine_, id); }

  // Declared before the engine because members are destroyed in reverse order: the directory then
  // outlives the engine created from it.
  ModelDirectory directory_;
  std::unique_ptr<Engine> engine_;
  ImageInput image_ = solid_image(kWidth, kHeight, 200, 100, 50);
};

// The best class of the classifier fixture: "bee", from logits 1, 3, 2 under softmax.
MATCHER(IsBestClass, "") {
  // Softmax at index 1: e^3 / (e^1 + e^3 + e^2) is about 20.09 / 30.19, or 0.665. FloatEq allows
  // for rounding in the last places.
  const float expected = std::exp(3.0f) / (std::exp(1.0f) + std::exp(3.0f) + std::exp(2.0f));
  // Tests arg first, so a missing classification is a mismatch and is not dereferenced.
  return arg && arg->label == "bee" && arg->label_id == 1 &&
         ::testing::Matches(::testing::FloatEq(expected))(arg->confidence);
}

// The box edges are fractions of the image size, while width and height give the crop in pixels.
PipelineCropRegion region(float x_min, float y_min, float x_max, float y_max, std::uint32_t width, std::uint32_t height,
                          CropCoordinateSource source) {
  return PipelineCropRegion{BBox{x_min, y_min, x_max, y_max}, width, height, source};
}

TEST_F(PipelineRunTest, AdHocRoundClampCropsClassifiesAndRecordsDegenerateWindows) {
  auto result = run_adhoc("det", "cls");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->pipeline_id, "adhoc:det+cls");
  EXPECT_EQ(result->image_size, (ImageSize{kWidth, kHeight}));
  EXPECT_EQ(result->stage_provenance,
            (PipelineProvenance{{"det", "2.1", std::nullopt}, PipelineStageProvenance{"cls", std::nullopt, kDigest}}));
  ASSERT_EQ(result->detections.size(), 3u);

  const PipelineDetection& first = result->detections[0];
  EXPECT_EQ(first.detection.pixel_bbox, (BBox{16, 16, 80, 48}));
  // From the pixel box 16,16 to 80,48 on 128 x 64: 16/128 = 0.125, 16/64 = 0.25, 80/128 = 0.625
  // and 48/64 = 0.75. The crop is 80 - 16 = 64 wide and 48 - 16 = 32 high.
  EXPECT_EQ(first.crop, region(0.125f, 0.25f, 0.625f, 0.75f, 64, 32, CropCoordinateSource::NormalizedBbox));
  EXPECT_THAT(first.classification, IsBestClass());
  EXPECT_EQ(first.failure, std::nullopt);

  // This box is one pixel wide, too thin for the plain classifier's window rule. Without a crop
  // there is no classification, and the failure names no model.
  const PipelineDetection& thin = result->detections[1];
  EXPECT_EQ(thin.crop, std::nullopt);
  EXPECT_EQ(thin.classification, std::nullopt);
  EXPECT_EQ(thin.failure,
            (PipelineFailure{PipelineFailureStage::Crop, PipelineFailureCode::CropDegenerate, std::nullopt,
                             "crop window is empty or below the configured minimum after clipping "
                             "to 128x64"}));

  const PipelineDetection& whole = result->detections[2];
  EXPECT_EQ(whole.crop, region(0, 0, 1, 1, kWidth, kHeight, CropCoordinateSource::NormalizedBbox));
  EXPECT_THAT(whole.classification, IsBestClass());
}

// Same image and detector as in the test above, with a different window rule in the classifier.
// The thin box, from 80 to 81 of 128 across and from 8 to 56 of 64 down, now gives a 1 x 48 crop.
TEST_F(PipelineRunTest, TruncateExtentCutsFromTheDetectorsSourcePixels) {
  auto result = run_adhoc("det", "cls_te");
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->detections.size(), 3u);
  EXPECT_EQ(result->detections[0].crop,
            region(0.125f, 0.25f, 0.625f, 0.75f, 64, 32, CropCoordinateSource::DetectorPixels));
  // One source pixel wide is still a crop under this window rule.
  EXPECT_EQ(result->detections[1].crop,
            region(0.625f, 0.125f, 81.0f / 128.0f, 0.875f, 1, 48, CropCoordinateSource::DetectorPixels));
  EXPECT_EQ(result->detections[2].crop, region(0, 0, 1, 1, kWidth, kHeight, CropCoordinateSource::DetectorPixels));
  for (const PipelineDetection& detection : result->detections) {
    EXPECT_THAT(detection.classification, IsBestClass());
    EXPECT_EQ(detection.failure, std::nullopt);
  }
}

// This detector reports no pixel box, and the truncate_extent window needs one. The run still
// succeeds, and both detections carry a crop failure that names the detector.
TEST_F(PipelineRunTest, TruncateExtentWithoutSourcePixelsFailsEveryDetectionAtTheCrop) {
  auto result = run_adhoc("rtdetr", "cls_te");
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->detections.size(), 2u);
  for (const PipelineDetection& detection : result->detections) {
    EXPECT_EQ(detection.detection.pixel_bbox, std::nullopt);
    EXPECT_EQ(detection.crop, std::nullopt);
    EXPECT_EQ(detection.classification, std::nullopt);
    EXPECT_EQ(detection.failure,
              (PipelineFailure{PipelineFailureStage::Crop, PipelineFailureCode::CropCoordsUnavailable, "rtdetr",
                               "classifier 'cls_te' requires detector source-pixel coordinates, but detector "
                               "'rtdetr' did not provide them"}));
  }
}

// The provenance describes the models chosen for the run, so the classifier is listed even though
// there was nothing to classify.
TEST_F(PipelineRunTest, AnImageWithoutDetectionsKeepsBothProvenanceEntries) {
  auto result = run_adhoc("quiet", "cls");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->pipeline_id, "adhoc:quiet+cls");
  EXPECT_EQ(result->detections, std::vector<PipelineDetection>{});
  EXPECT_EQ(result->image_size, (ImageSize{kWidth, kHeight}));
  EXPECT_EQ(result->stage_provenance, (PipelineProvenance{{"quiet", std::nullopt, std::nullopt},
                                                          PipelineStageProvenance{"cls", std::nullopt, kDigest}}));
}

// A handle can outlive its model: the run gets the old cls handle after the entry has been
// replaced. Detection still works, so the result is a failure on the detections and not an error
// of the run.
TEST_F(PipelineRunTest, AClassifierUnloadedAfterLookupFailsEveryCroppedDetection) {
  const ModelHandle detector = load("det");
  const ModelHandle classifier = load("cls");
  // A second directory declaring the same id replaces the entry, so the
  // handle taken above now belongs to a dead incarnation.
  install_classifier(directory_, "cls_again", "entry_batch_classifier.onnx", softmax_classifier_manifest("cls"));
  // Loads by directory name; the manifest inside declares the id cls, and that is what replaces
  // the entry.
  load("cls_again");

  auto result =
      pipeline::run_pipeline_with_handles("p", detector, classifier, image_, {}, std::nullopt, pipeline::Clock::now());
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->detections.size(), 3u);
  const PipelineFailure unavailable{PipelineFailureStage::Classifier, PipelineFailureCode::ClassifierUnavailable, "cls",
                                    "Model has been unloaded"};
  EXPECT_EQ(result->detections[0].failure, unavailable);
  // The thin box fails at the crop, before the classifier is used, and so keeps its own code.
  EXPECT_EQ(result->detections[1].failure->code, PipelineFailureCode::CropDegenerate);
  EXPECT_EQ(result->detections[2].failure, unavailable);
}

// Without a classifier nothing is cropped: even the thin box comes back without a failure, and the
// classifier's provenance entry is unset.
TEST_F(PipelineRunTest, WithoutAClassifierDetectionsComeBackBare) {
  auto result = pipeline::run_pipeline_with_handles("p", load("det"), std::nullopt, image_, {}, std::nullopt,
                                                    pipeline::Clock::now());
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->stage_provenance, (PipelineProvenance{{"det", "2.1", std::nullopt}, std::nullopt}));
  ASSERT_EQ(result->detections.size(), 3u);
  for (const PipelineDetection& detection : result->detections) {
    EXPECT_EQ(detection, (PipelineDetection{detection.detection, std::nullopt, std::nullopt, std::nullopt}));
  }
}

// These errors leave no detections to attach a failure to, so the run itself returns them: a
// missing image file, a model without a manifest, and a classifier in the detector's place.
TEST_F(PipelineRunTest, FailuresOfTheWholeImage) {
  struct Case {
    const char* name;
    std::string detector;
    std::string classifier;
    ImageInput image;
    std::string message;
  };
  const std::filesystem::path missing = directory_.root() / "missing.jpg";
  const Case cases[] = {
      {"detection fails", "det", "cls", missing, "Image file not found: " + missing.string()},
      {"a model cannot be loaded", "det", "absent", image_,
       "Model manifest not found: " + (directory_.root() / "absent" / "manifest.toml").string()},
      {"the catalog refuses the pair", "cls", "cls", image_,
       "Incompatible pipeline: detector=Some(Classifier), classifier=Some(Classifier): classifier cannot produce "
       "regions"},
  };
  for (const Case& test : cases) {
    auto result = pipeline::run_pipeline_adhoc(*engine_, test.image, test.detector, test.classifier, {}, std::nullopt);
    ASSERT_FALSE(result) << test.name;
    EXPECT_EQ(result.error().display(), test.message) << test.name;
  }
}

// Unlike an ad hoc run, a named pipeline does not load its steps. The models are loaded one at a
// time, and the list in the message shrinks from "det, cls" to "cls" before the run succeeds.
TEST_F(PipelineRunTest, NamedPipelinesUseTheirLoadedStepsOnly) {
  directory_.write("p/pipeline.toml", pipeline_toml("p", {"cls"}));
  ASSERT_TRUE(engine_->load_pipeline_by_id("p"));
  auto unloaded = pipeline::run_pipeline(*engine_, "p", image_, {}, std::nullopt);
  ASSERT_FALSE(unloaded);
  EXPECT_EQ(unloaded.error().display(), "Pipeline 'p' references unloaded models: det, cls");
  // The lookup loaded nothing.
  EXPECT_EQ(engine_->get_model_handle("det"), std::nullopt);

  load("det");
  auto missing_classifier = pipeline::run_pipeline(*engine_, "p", image_, {}, std::nullopt);
  ASSERT_FALSE(missing_classifier);
  EXPECT_EQ(missing_classifier.error().display(), "Pipeline 'p' references unloaded models: cls");

  load("cls");
  auto result = pipeline::run_pipeline(*engine_, "p", image_, {}, std::nullopt);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->pipeline_id, "p");
  EXPECT_THAT(result->detections[0].classification, IsBestClass());

  auto not_registered = pipeline::run_pipeline(*engine_, "q", image_, {}, std::nullopt);
  ASSERT_FALSE(not_registered);
  EXPECT_EQ(not_registered.error().display(), "Pipeline 'q' not found");
}

// The manifest lists cls_te before cls, while the models are loaded the other way round, so the
// provenance shows that the manifest's order decides.
TEST_F(PipelineRunTest, ANamedPipelineWithTwoClassifiersWarnsAndRunsTheFirst) {
  directory_.write("p/pipeline.toml", pipeline_toml("p", {"cls_te", "cls"}));
  ASSERT_TRUE(engine_->load_pipeline_by_id("p"));
  load("det");
  load("cls");
  load("cls_te");
  const ScopedLogCapture capture;
  auto result = pipeline::run_pipeline(*engine_, "p", image_, {}, std::nullopt);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->stage_provenance.classifier->model_id, "cls_te");
  std::vector<LogEvent> warnings;
  // Keeps the events logged under the pipeline's target, so that logging from elsewhere cannot
  // disturb the comparison. Exactly one warning must remain, with both fields.
  for (const LogEvent& event : capture.events()) {
    if (event.target == "quorvel_engine::pipeline") warnings.push_back(event);
  }
  EXPECT_EQ(warnings, (std::vector<LogEvent>{{LogLevel::Warn,
                                              "quorvel_engine::pipeline",
                                              "pipeline runtime executes only the first classifier step",
                                              {{"pipeline_id", "p"}, {"classifier_count", "2"}}}}));
}

}  // namespace
}  // namespace quorvel::testing

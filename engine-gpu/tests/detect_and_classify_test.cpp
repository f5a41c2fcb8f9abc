/*
 * Runs detection, single classification and batch classification against small fixture models, and
 * checks both results and refusals. The fixture writes the model directories first and then
 * creates an engine over them; tests load a handle by id and pass it to the entry points with an
 * image. A handle depends on its engine and on the loaded entry, so it can outlive its usefulness.
 * A GPU batch that fails and is retried leaves no mark in the results, so the batch tests also
 * read the captured log events.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pipeline_test_support.h"
#include "quorvel/gpu/models/classifier.h"
#include "quorvel/gpu/requests/classify.h"
#include "quorvel/gpu/requests/detect.h"
#include "quorvel/types/logging.h"

namespace quorvel::testing {
namespace {

// This manifest names its model file by path, so it can only be built once the temporary directory
// is known.
std::string probe_manifest_for(const ModelDirectory& directory) {
  return probe_encoder_manifest("probe", directory.root() / "probe" / "model.onnx");
}

// Every kind of model the vision entry points meet, on a 128 x 64 picture.
class VisionEntryTest : public ::testing::Test {
 protected:
  // The models are in place before the engine is created over their directory.
  void SetUp() override {
    install_model(directory_, "det", "entry_letterbox_detector.onnx", letterbox_detector_manifest("det"));
    install_classifier(directory_, "cls", "entry_batch_classifier.onnx", softmax_classifier_manifest("cls"));
    // It has the same kind of manifest as cls but another ONNX file, one that takes a single image
    // per run. The per-image fallback test depends on that difference.
    install_classifier(directory_, "single_cls", "runner_classifier.onnx", softmax_classifier_manifest("single_cls"));
    install_model_file(directory_, "probe", "runner_encoder_probe.onnx");
    directory_.write("probe/manifest.toml", probe_manifest_for(directory_));
    // Only a manifest is written for mel here. The tests use it solely to be refused for its kind,
    // so it is not run.
    directory_.write("mel/manifest.toml", mel_classifier_manifest("mel"));
    engine_ = create_vision_engine(directory_);
    // A fatal failure in SetUp keeps the test body from running, so the tests can dereference the
    // engine without a check of their own.
    ASSERT_NE(engine_, nullptr);
  }

  ModelHandle load(const std::string& id) { return load_handle(*engine_, id); }

  ModelDirectory directory_;
  // Declared after the directory so that it is destroyed first, while the model files still exist.
  std::unique_ptr<Engine> engine_;
  ImageInput image_ = solid_image(128, 64, 40, 80, 120);
  // Nothing creates this file. Its initializer reads directory_, which therefore has to be
  // declared earlier.
  std::filesystem::path missing_ = directory_.root() / "missing.jpg";
};

TEST_F(VisionEntryTest, DetectRunsTheDetectorWithTheRequestsOverrides) {
  const ModelHandle det = load("det");
  auto all = detect::detect(det, image_, {});
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(all->image_size, (ImageSize{128, 64}));
  ASSERT_EQ(all->detections.size(), 3u);
  // The last box is the normalized one scaled to the 128 x 64 picture: 0.125 x 128 = 16, 0.25 x 64
  // = 16, 0.625 x 128 = 80 and 0.75 x 64 = 48.
  EXPECT_EQ(all->detections[0],
            (Detection{"unknown_0", 0, 0.9f, BBox{0.125f, 0.25f, 0.625f, 0.75f}, BBox{16, 16, 80, 48}}));

  // An empty field leaves that setting alone. The threshold 0.75 drops one of the three
  // detections; the limit of 1 further down keeps the first of them.
  auto capped = detect::detect(det, image_, DetectOverrides{0.75f, std::nullopt});
  ASSERT_TRUE(capped) << capped.error().display();
  EXPECT_EQ(capped->detections.size(), 2u);
  auto first = detect::detect(det, image_, DetectOverrides{std::nullopt, 1});
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->detections, std::vector<Detection>{all->detections[0]});
}

// The missing file shows the order of the checks: if the image were read first, each refusal below
// would be an image_not_found error instead.
TEST_F(VisionEntryTest, TheRequestThresholdIsCheckedBeforeAnyImageIsRead) {
  const ModelHandle det = load("det");
  struct Case {
    double threshold;
    std::string shown;
  };
  // NaN needs its own case because each ordered comparison with it is false, so a test for "below
  // 0 or above 1" alone would let it through.
  const Case refused[] = {{1.5, "1.5"}, {-0.1, "-0.1"}, {std::numeric_limits<double>::quiet_NaN(), "NaN"}};
  for (const Case& test : refused) {
    auto result = detect::detect(det, missing_, DetectOverrides{test.threshold, std::nullopt});
    ASSERT_FALSE(result) << test.shown;
    EXPECT_EQ(result.error().display(),
              "ONNX Runtime error: confidence threshold must be finite and in [0.0, 1.0], got " + test.shown);
  }
  // Both ends of the range are allowed. The call still fails, but now on the missing image, which
  // proves that the threshold check was passed.
  for (float accepted : {0.0f, 1.0f}) {
    auto result = detect::detect(det, missing_, DetectOverrides{accepted, std::nullopt});
    ASSERT_FALSE(result) << accepted;
    EXPECT_EQ(result.error(), QuorvelEngineError::image_not_found(missing_)) << accepted;
  }
}

TEST_F(VisionEntryTest, EachEntryPointRefusesTheOtherKinds) {
  struct Case {
    std::string model;
    bool detect;  // else classify
    std::string message;
  };
  // The probe model is listed for both directions because an embedding model suits neither entry
  // point, and the advice in the text depends on which one was called. The text for mel is the
  // same in both.
  const Case cases[] = {
      {"cls", true, "Model 'cls' is a classifier (postprocessing: softmax). Use classify() instead."},
      {"probe", true, "Model 'probe' is a classifier (postprocessing: embedding). Use classify() instead."},
      {"mel", true,
       "Model 'mel' is an audio model (preprocessing: mel_spectrogram). Use detect() or classify() for vision models."},
      {"det", false, "Model 'det' is a detector (postprocessing: yolo_e2e). Use detect() instead."},
      {"probe", false, "Model 'probe' is a detector (postprocessing: embedding). Use detect() instead."},
      {"mel", false,
       "Model 'mel' is an audio model (preprocessing: mel_spectrogram). Use detect() or classify() for vision models."},
  };
  for (const Case& test : cases) {
    const ModelHandle handle = load(test.model);
    if (test.detect) {
      auto result = detect::detect(handle, image_, {});
      ASSERT_FALSE(result) << test.model;
      EXPECT_EQ(result.error().display(), test.message);
      continue;
    }
    auto single = classify::classify(handle, image_, std::nullopt);
    ASSERT_FALSE(single) << test.model;
    EXPECT_EQ(single.error().display(), test.message);
    // The batch is refused as a whole through the outer result, not with one error per image.
    auto batch = classify::classify_batch(handle, std::vector<ImageInput>{image_, image_}, std::nullopt, 2);
    ASSERT_FALSE(batch) << test.model;
    EXPECT_EQ(batch.error().display(), test.message);
  }
}

TEST_F(VisionEntryTest, HandlesOfAReloadedOrDroppedModelAreUnusable) {
  const ModelHandle det = load("det");
  const ModelHandle cls = load("cls");
  // Another directory declaring the id "det" replaces that entry.
  install_model(directory_, "det_again", "entry_letterbox_detector.onnx", letterbox_detector_manifest("det"));
  // The returned handle is not needed; loading is what replaces the entry and makes the older det
  // handle stale.
  load("det_again");
  auto reloaded = detect::detect(det, image_, {});
  ASSERT_FALSE(reloaded);
  EXPECT_EQ(reloaded.error().display(), "Model has been unloaded");

  // The cls entry was not touched by the reload, so its failure below comes from the engine being
  // gone.
  engine_.reset();
  auto after_teardown = classify::classify(cls, image_, std::nullopt);
  ASSERT_FALSE(after_teardown);
  EXPECT_EQ(after_teardown.error().display(), "Model has been unloaded");
}

TEST_F(VisionEntryTest, ClassifyGivesTheBestClassesFirst) {
  auto result = classify::classify(load("cls"), image_, 2);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->image_size, (ImageSize{128, 64}));
  // Softmax of the logits 1, 3, 2.
  const float total = std::exp(1.0f) + std::exp(3.0f) + std::exp(2.0f);
  ASSERT_EQ(result->classifications.size(), 2u);
  EXPECT_EQ(result->classifications[0].label, "bee");
  EXPECT_EQ(result->classifications[1].label, "cat");
  // About 0.665 for bee and 0.245 for cat. The total covers all three logits although only two
  // classes are returned: the limit cuts the list after the softmax and does not rescale it.
  EXPECT_FLOAT_EQ(result->classifications[0].confidence, std::exp(3.0f) / total);
  EXPECT_FLOAT_EQ(result->classifications[1].confidence, std::exp(2.0f) / total);
}

// The warnings of classify_batch, which retries a failed GPU batch per image.
std::vector<LogEvent> classify_warnings(const ScopedLogCapture& capture) {
  std::vector<LogEvent> warnings;
  for (const LogEvent& event : capture.events()) {
    // Events from other targets are left out, so the exact comparisons in the tests depend on the
    // batch warnings alone.
    if (event.target == "quorvel_engine::classify") warnings.push_back(event);
  }
  return warnings;
}

TEST_F(VisionEntryTest, ClassifyBatchKeepsOneEntryPerImageInInputOrder) {
  const ModelHandle cls = load("cls");
  std::vector<ImageInput> images(10, image_);
  // With a batch size of 4 the ten images split into 0-3, 4-7 and 8-9, which puts the missing file
  // in the second chunk.
  images[5] = missing_;
  const ScopedLogCapture capture;
  auto results = classify::classify_batch(cls, images, std::nullopt, 4);
  ASSERT_TRUE(results) << results.error().display();
  ASSERT_EQ(results->size(), 10u);
  for (std::size_t index = 0; index < results->size(); ++index) {
    const Result<ClassifyResult>& result = (*results)[index];
    // Images 4, 6 and 7 shared the failed batch and must still succeed; only the missing file
    // keeps its error.
    if (index == 5) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), QuorvelEngineError::image_not_found(missing_));
      continue;
    }
    ASSERT_TRUE(result) << index << ": " << result.error().display();
    // Class 1 is the one with the highest logit, 3.
    EXPECT_EQ(result->classifications.front().label_id, 1u) << index;
  }
  // The second chunk's GPU batch failed on the missing file and went image by image.
  const auto& runner = *std::get<std::shared_ptr<ClassifierModel>>(cls.model().inner);
  // Running the same four images directly on the model yields the batch error that the warning has
  // to quote. This call bypasses the retry, so it adds no warning of its own although the capture
  // is still open.
  auto direct =
      runner.classify_batch(engine_->inner()->runner_request(), std::span(images).subspan(4, 4), std::nullopt);
  ASSERT_FALSE(direct);
  EXPECT_EQ(classify_warnings(capture),
            (std::vector<LogEvent>{{LogLevel::Warn,
                                    "quorvel_engine::classify",
                                    "GPU classifier batch failed; retrying per crop",
                                    {{"model_id", "cls"}, {"batch_len", "4"}, {"error", direct.error().display()}}}}));
}

TEST_F(VisionEntryTest, ClassifyBatchOfAStaticBatchModelFallsBackPerImage) {
  // The single-image classifier refuses every batch of more than one.
  const ModelHandle single = load("single_cls");
  const std::vector<ImageInput> images(10, image_);
  {
    // The capture lives in its own block so that the second half starts with no events from this
    // one.
    const ScopedLogCapture capture;
    auto results = classify::classify_batch(single, images, std::nullopt, 4);
    ASSERT_TRUE(results) << results.error().display();
    ASSERT_EQ(results->size(), 10u);
    for (const Result<ClassifyResult>& result : *results) EXPECT_TRUE(result);
    std::vector<std::string> batch_lengths;
    for (const LogEvent& event : classify_warnings(capture)) {
      EXPECT_EQ(event.message, "GPU classifier batch failed; retrying per crop");
      // Field 1 is batch_len, behind model_id and ahead of error, so the order of the logged
      // fields matters here.
      batch_lengths.push_back(event.fields.at(1).value);
    }
    // Ten images in chunks of 4 give 4, 4 and 2, and each chunk fails once before it is retried.
    EXPECT_EQ(batch_lengths, (std::vector<std::string>{"4", "4", "2"}));
  }
  {
    // Batch size 0 classifies one image at a time, so no GPU batch is tried.
    const ScopedLogCapture capture;
    auto results = classify::classify_batch(single, std::vector<ImageInput>(3, image_), std::nullopt, 0);
    ASSERT_TRUE(results) << results.error().display();
    EXPECT_EQ(results->size(), 3u);
    EXPECT_EQ(classify_warnings(capture), std::vector<LogEvent>{});
  }
}

}  // namespace
}  // namespace quorvel::testing

// The classifier runner on the stand-in device: softmax and sigmoid top-k of a
// constant classifier on device memory and through the host round trip, the
// batch path's preconditions, and the load-time refusals.
#include "quorvel/gpu/models/classifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models_test_support.h"
#include "scoped_environment.h"

namespace quorvel {
namespace {

using testing::fixtures_dir;
using testing::test_context;
using testing::test_request;

// Baseline for the tests below: each takes a fresh copy and changes only the fields it is about.
// The interpolation is left unset, which the batch test relies on, and the id 'cls' appears in the
// expected error texts, so changing either breaks those expectations.
ModelManifest classifier_manifest(std::string model_file = "runner_classifier.onnx") {
  ModelManifest manifest =
      testing::image_manifest("cls", std::move(model_file), {preprocess::Resize{}}, {postprocess::Softmax{}}, {4, 4});
  testing::with_labels(manifest);
  return manifest;
}

Result<ClassifyResult> classify_one(const ClassifierModel& model, const ImageInput& image,
                                    std::optional<std::uint32_t> top_k) {
  // The request holds a pointer to this local decoder, so it has to outlive the classify call; the
  // result is returned by value.
  JpegDecoder decoder = testing::test_decoder();
  return model.classify(test_request(&decoder), image, top_k);
}

// Entries are compared by position, so the ranking is checked along with the values.
void expect_classifications(const std::vector<Classification>& actual, const std::vector<Classification>& expected) {
  // A size mismatch ends only this helper, not the calling test; it keeps expected[i] within
  // bounds in the loop.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].label, expected[i].label);
    EXPECT_EQ(actual[i].label_id, expected[i].label_id);
    EXPECT_FLOAT_EQ(actual[i].confidence, expected[i].confidence);
  }
}

TEST(ModelsClassifierTest, SoftmaxTopKIsTheSameOnDeviceMemoryAndThroughTheHost) {
  // softmax(1, 2, 3) = 0.0900306, 0.2447285, 0.6652410.
  const std::vector<Classification> expected = {{"bird", 2, 0.66524096f}, {"dog", 1, 0.24472847f}};
  // The logits do not depend on the pixels, so one expected list serves both filters; what varies
  // is the way through the runner, not the scores.
  for (Interpolation interpolation : {Interpolation::Bilinear, Interpolation::Nearest}) {
    ModelManifest manifest = classifier_manifest();
    manifest.interpolation = interpolation;
    auto model = testing::load_runner<ClassifierModel>(manifest);
    ASSERT_NE(model, nullptr);
    // The model is loaded before the variable is set, so these values can only act through a read
    // made during classify. The expected result is the same for every spelling.
    for (const char* roundtrip : {"1", "1 ", "true"}) {
      SCOPED_TRACE(std::string(debug_name(interpolation)) + " roundtrip '" + roundtrip + "'");
      testing::ScopedEnvironment environment("QUORVEL_ENGINE_GPU_CLASSIFIER_HOST_ROUNDTRIP", roundtrip);
      // With a top_k of 2 out of three classes, class 0 with its 0.09 is dropped and the rest come
      // best first.
      auto result = classify_one(*model, testing::raw_image(8, 6, 40), 2);
      ASSERT_TRUE(result) << result.error().display();
      expect_classifications(result->classifications, expected);
      // The reported size is that of the source picture, not the 4 × 4 model input.
      EXPECT_EQ(result->image_size, ImageSize(8, 6));
    }
  }
}

// Each logit goes through the logistic function alone: for the logit 3 that is 1 / (1 + e^-3) =
// 0.9526, where softmax gave the same class 0.6652.
TEST(ModelsClassifierTest, SigmoidScoresEachClassOnItsOwn) {
  ModelManifest manifest = classifier_manifest();
  manifest.postprocess_method = {postprocess::Sigmoid{}};
  auto model = testing::load_runner<ClassifierModel>(manifest);
  ASSERT_NE(model, nullptr);
  // With top_k unset just the best class comes back, although the logits 1 and 2 would also score
  // 0.73 and 0.88.
  auto result = classify_one(*model, testing::raw_image(4, 4), std::nullopt);
  ASSERT_TRUE(result) << result.error().display();
  expect_classifications(result->classifications, {{"bird", 2, 0.95257413f}});
}

TEST(ModelsClassifierTest, BatchPathPreconditions) {
  ModelManifest manifest = classifier_manifest();
  // The batch path accepts nothing but nearest resizing, so without this line even the
  // single-image batch would be refused.
  manifest.interpolation = Interpolation::Nearest;
  auto model = testing::load_runner<ClassifierModel>(manifest);
  ASSERT_NE(model, nullptr);
  // An empty batch is a success with an empty result, not an error.
  auto empty = model->classify_batch(test_request(), {}, 1);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  const std::vector<ImageInput> one = {testing::raw_image(5, 3)};
  auto single = model->classify_batch(test_request(), one, 1);
  ASSERT_TRUE(single) << single.error().display();
  ASSERT_EQ(single->size(), 1u);
  // The same confidence as for a single image through classify: a batch of one must not change the
  // score.
  expect_classifications(single->front().classifications, {{"bird", 2, 0.66524096f}});
  EXPECT_EQ(single->front().image_size, ImageSize(5, 3));

  // The model's batch dimension is fixed at 1, so two images are refused as a whole rather than
  // run one after the other.
  const std::vector<ImageInput> two = {testing::raw_image(5, 3), testing::raw_image(4, 4)};
  auto refused = model->classify_batch(test_request(), two, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "ONNX Runtime error: classifier 'cls' has a static batch dimension of 1");

  // The unedited manifest loads without complaint; the missing nearest setting is refused only
  // when classify_batch is called. The image is the one accepted above, so the interpolation alone
  // makes the difference.
  auto bilinear = testing::load_runner<ClassifierModel>(classifier_manifest());
  ASSERT_NE(bilinear, nullptr);
  auto unset = bilinear->classify_batch(test_request(), one, 1);
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().display(),
            "Invalid manifest: classifier 'cls' batch path currently requires preprocessing.method='resize' and "
            "interpolation='nearest'");
}

TEST(ModelsClassifierTest, HostPreparationFollowsThePlaneForBgrImagenet) {
  // Three different channel values make a swapped plane visible, and a 1 × 1 source for a 1 × 1
  // target leaves nothing for resizing to alter.
  RgbImage pixel{1, 1, {255, 0, 51}};
  auto tensor = classifier::rgb_to_host_nchw(pixel, {1, 1}, true, kImagenetStats);
  ASSERT_TRUE(tensor);
  // Plane 0 holds blue normalised with the red constants.
  EXPECT_FLOAT_EQ((*tensor)[0], (51.0f / 255.0f - 0.485f) / 0.229f);
  // Green is the middle plane in either channel order, so this value cannot tell the orders apart;
  // planes 0 and 2 do.
  EXPECT_FLOAT_EQ((*tensor)[1], (0.0f - 0.456f) / 0.224f);
  // Red with the blue constants: 0.594 / 0.225 = 2.64. Constants that followed the colour would
  // give 0.515 / 0.229 = 2.25.
  EXPECT_FLOAT_EQ((*tensor)[2], (1.0f - 0.406f) / 0.225f);
  // Without normalisation the byte value itself is expected: red 255 is scaled to 1.0, and a
  // deviation of 1/255 brings it back to 255. In RGB order red is plane 0.
  auto none = classifier::rgb_to_host_nchw(pixel, {1, 1}, false, classifier::host_normalize_stats(Normalization::None));
  ASSERT_TRUE(none);
  EXPECT_FLOAT_EQ((*none)[0], 255.0f);
}

TEST(ModelsClassifierTest, LoadRefusals) {
  struct Case {
    const char* name;
    // A plain function pointer suffices because the edits capture nothing; a lambda that captured
    // a local would not convert.
    void (*edit)(ModelManifest&);
    // Either the full error text or the word "loaded" for a manifest that must be accepted.
    std::string outcome;
  };
  const std::string prefix = "Invalid manifest: ClassifierModel::load: manifest 'cls' ";
  const std::vector<Case> cases = {
      {"audio", [](ModelManifest& m) { m.preprocess_method = {preprocess::RawAudio{}}; },
       prefix + "is an audio model (preprocess = raw_audio), expected vision classifier"},
      {"detector output", [](ModelManifest& m) { m.postprocess_method = {postprocess::YoloE2e{}}; },
       prefix + "has postprocess = yolo_e2e, expected softmax or sigmoid"},
      {"no input size", [](ModelManifest& m) { m.input_size.reset(); }, prefix + "missing input_size"},
      {"letterbox", [](ModelManifest& m) { m.preprocess_method = {preprocess::Letterbox{}}; },
       prefix + "specifies preprocess method 'letterbox', which is YOLO-family preprocess (not a classifier "
                "preprocess). Use a detector engine, or change the manifest method."},
      {"nhwc", [](ModelManifest& m) { m.layout = Layout::Nhwc; },
       prefix + "specifies NHWC layout but quorvel-engine-gpu kernels emit NCHW only (the CUDA execution provider "
                "with NHWC layout and dynamic shapes is unreliable; the kernels write NCHW tensors only)"},
      {"fp16", [](ModelManifest& m) { m.precision = Precision::Fp16; },
       prefix + "precision=fp16 but model_file_fp16 missing"},
      {"half input", [](ModelManifest& m) { m.model_file = "runner_decl_half_input.onnx"; },
       "Invalid manifest: model 'cls' input dtype must be Float32 (FP16 ONNX must be converted with "
       "keep_io_types=True so I/O remains FP32), got Tensor { element_type: Float16, dims: [1, 3, -1, -1] }"},
      {"dynamic batch", [](ModelManifest& m) { m.model_file = "runner_decl_logits_dyn_3.onnx"; }, "loaded"},
      {"rank 1", [](ModelManifest& m) { m.model_file = "runner_decl_logits_3.onnx"; }, "loaded"},
      {"batch of 2", [](ModelManifest& m) { m.model_file = "runner_decl_logits_2x3.onnx"; },
       "Model 'cls' output shape [2, 3] (expected rank-1 [N] or rank-2 [1, N] / [-1, N]) does not match expected "
       "postprocessing method 'softmax'."},
      {"rank 3", [](ModelManifest& m) { m.model_file = "runner_decl_logits_1x10x3.onnx"; },
       "Model 'cls' output shape [1, 10, 3] (expected rank-1 [N] or rank-2 [1, N] / [-1, N]) does not match "
       "expected postprocessing method 'softmax'."},
      {"fewer classes than labels",
       [](ModelManifest& m) {
         // Two outputs against the three labels of the baseline. Switching to sigmoid also shows
         // that the message names the configured method.
         m.model_file = "runner_decl_logits_1x2.onnx";
         m.postprocess_method = {postprocess::Sigmoid{}};
       },
       "Model 'cls' output shape [1, 2] (expected last dim = 3) does not match expected postprocessing method "
       "'sigmoid'."},
      {"any classes without labels",
       [](ModelManifest& m) {
         // The same two-class model as above, but with the label settings cleared there is no
         // count to hold it to, so it loads.
         m.model_file = "runner_decl_logits_1x2.onnx";
         m.labels_file.reset();
         m.label_format.reset();
       },
       "loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so one edit cannot leak into the next.
    ModelManifest manifest = classifier_manifest();
    c.edit(manifest);
    auto loaded = ClassifierModel::load(test_context(), manifest, fixtures_dir());
    // The error is only read when loading failed; a success is turned into the word used in the
    // table, so one comparison covers both outcomes.
    EXPECT_EQ(loaded ? "loaded" : loaded.error().display(), c.outcome);
  }
}

}  // namespace
}  // namespace quorvel

// The image encoder runner on the stand-in device: normalised embeddings of a
// constant encoder, probe encoders whose vector is the prepared tensor itself
// (float32, float16, static batch of 1), mixed geometry, and load refusals.
#include "quorvel/gpu/models/encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models_test_support.h"

namespace quorvel {
namespace {

using testing::fixtures_dir;
using testing::test_context;
using testing::test_request;

// Checks how an EncoderModel loads, prepares pictures and answers with embedding vectors, using
// small fixture models whose output can be worked out by hand. The manifest built here is valid
// and takes a 4 × 4 input; the refusal test edits a copy of it for each case. Pictures go through
// embed in one call, or through preprocess one at a time and then infer_prepared as a batch, whose
// vectors are compared with a CPU calculation of the same tensor. A request holds only a pointer
// to its JpegDecoder, so the decoder stays in a local variable for as long as the request is used.
ModelManifest encoder_manifest(std::string model_file, bool normalize = false) {
  ModelManifest manifest = testing::image_manifest("enc", std::move(model_file), {preprocess::Resize{}},
                                                   {postprocess::Embedding{normalize}}, {4, 4});
  // Unit scaling is what planes_of reproduces as pixel / 255; with another normalization the probe
  // vectors would no longer match it.
  manifest.normalization = Normalization::Unit;
  manifest.embedding_version = "v1";
  manifest.embedding_metric = EmbeddingMetric::Cosine;
  manifest.onnx_sha256 = std::string(64, 'a');
  return manifest;
}

// A 4 × 4 picture whose every channel value differs.
RawImage probe_picture(std::uint8_t offset) {
  RawImage image = testing::raw_image(4, 4);
  // The 48 bytes rise in steps of 5, so with the largest offset used, 9, the last is 9 + 47 × 5 =
  // 244 and nothing wraps at 256. Offsets 0, 3 and 9 leave different remainders modulo 5, so no
  // two of the pictures share a value and a swapped result would show.
  for (std::size_t i = 0; i < image.data.size(); ++i) image.data[i] = static_cast<std::uint8_t>(offset + i * 5);
  return image;
}

// What the probe encoders answer for `image` at its own size: the planes R, G, B of pixel / 255.
std::vector<float> planes_of(const RawImage& image) {
  std::vector<float> planes(48);
  for (std::size_t pixel = 0; pixel < 16; ++pixel) {
    for (std::size_t channel = 0; channel < 3; ++channel) {
      // Turns interleaved RGB into planes of 16 values. For pixel 2, channel 1, byte 2 × 3 + 1 = 7
      // goes to index 1 × 16 + 2 = 18. The index has no stride, so it holds only for 4 × 4 images
      // with tightly packed rows.
      planes[channel * 16 + pixel] = static_cast<float>(image.data[pixel * 3 + channel]) / 255.0f;
    }
  }
  return planes;
}

void expect_near_all(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance) {
  // The size check must be fatal, since the loop indexes both vectors by the length of the first.
  // It leaves only this helper: the calling test carries on with its next picture.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "at " << i;
}

TEST(ModelsEncoderTest, ConstantEmbeddingIsNormalisedAndDescribed) {
  auto model = testing::load_runner<EncoderModel>(encoder_manifest("runner_encoder_const.onnx", true));
  ASSERT_NE(model, nullptr);
  JpegDecoder lent = testing::test_decoder();
  // The picture is 7 × 5 while the model takes 4 × 4, so the width and height checked below can
  // only be the source's own, not the input size.
  auto result = model->embed(test_request(&lent), testing::raw_image(7, 5));
  ASSERT_TRUE(result) << result.error().display();
  // Compared exactly, without a tolerance. The vector has unit length: 0.36 + 0.64 = 1.
  EXPECT_EQ(result->vector, (std::vector<float>{0.6f, 0.8f, 0.0f, 0.0f}));
  EXPECT_EQ(result->dim, 4u);
  EXPECT_TRUE(result->normalized);
  EXPECT_EQ(result->metric, EmbeddingMetric::Cosine);
  EXPECT_EQ(result->model_id, "enc");
  EXPECT_EQ(result->embedding_version, "v1");
  // The hash reported is the manifest's onnx_sha256 text, here 64 letters 'a', passed through
  // unchanged.
  EXPECT_EQ(result->model_hash, std::string(64, 'a'));
  EXPECT_EQ(result->image_width, 7u);
  EXPECT_EQ(result->image_height, 5u);
}

TEST(ModelsEncoderTest, ProbeVectorsAreThePreparedTensors) {
  const std::vector<RawImage> pictures = {probe_picture(0), probe_picture(3), probe_picture(9)};
  struct Case {
    const char* model;
    float tolerance;
  };
  // Half precision needs the wider tolerance: between 0.5 and 1 its values lie 2^-11 apart, so
  // rounding alone can be off by about 0.00024, far over 1e-6 but under 1e-3.
  for (const Case& c : {Case{"runner_encoder_probe.onnx", 1e-6f}, Case{"runner_encoder_probe_half.onnx", 1e-3f},
                        Case{"runner_encoder_probe_static.onnx", 1e-6f}}) {
    SCOPED_TRACE(c.model);
    auto model = testing::load_runner<EncoderModel>(encoder_manifest(c.model));
    ASSERT_NE(model, nullptr);
    JpegDecoder lent = testing::test_decoder();
    std::vector<PreprocessedImage> prepared;
    for (const RawImage& picture : pictures) {
      // The pictures already have the model's 4 × 4 size, so resizing leaves the pixels as they
      // are and only the scaling and the change to planes remain.
      auto one = model->preprocess(test_request(&lent), picture);
      ASSERT_TRUE(one) << one.error().display();
      prepared.push_back(std::move(*one));
    }
    // All three pictures go in one call, also for the model with a static batch of 1, which must
    // still give three results in the order of the input.
    auto results = model->infer_prepared(test_context(), prepared, models::Clock::now());
    ASSERT_TRUE(results) << results.error().display();
    ASSERT_EQ(results->size(), pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      expect_near_all((*results)[i].vector, planes_of(pictures[i]), c.tolerance);
    }
  }
}

TEST(ModelsEncoderTest, OneRunRefusesMixedGeometryAndAnEmptyListRunsNothing) {
  auto model = testing::load_runner<EncoderModel>(encoder_manifest("runner_encoder_probe.onnx"));
  ASSERT_NE(model, nullptr);
  auto empty = model->infer_prepared(test_context(), {}, models::Clock::now());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  const cuda::CudaStream stream = cuda::CudaStream::default_stream(test_context());
  std::vector<PreprocessedImage> mixed;
  // Two well-formed tensors of different sides: 3 × 4 × 4 floats take 192 bytes and 3 × 2 × 2 take
  // 48. Each would do alone, so the refusal comes from their being together.
  for (std::uint32_t side : {4u, 2u}) {
    auto buffer = cuda::DeviceBuffer::alloc_zeros(stream, 3 * side * side * sizeof(float), "alloc");
    ASSERT_TRUE(buffer);
    mixed.push_back(PreprocessedImage{std::move(*buffer), side, side, side, side});
  }
  auto refused = model->infer_prepared(test_context(), mixed, models::Clock::now());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "ONNX Runtime error: EncoderModel::infer_prepared: mixed input geometry in one batch");
}

TEST(ModelsEncoderTest, LoadRefusals) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*edit)(ModelManifest&);
    // The full error text, or "loaded" when the edited manifest is to be accepted, as in the
    // dynamic batch case.
    std::string outcome;
  };
  const std::string prefix = "Invalid manifest: EncoderModel::load: manifest 'enc' ";
  const std::string shape = "Model 'enc' output shape ";
  const std::string method = " does not match expected postprocessing method 'embedding'.";
  // clang-format off
  const std::vector<Case> cases = {
      {"audio", [](ModelManifest& m) { m.preprocess_method = {preprocess::MelSpectrogram{}}; },
       prefix + "is an audio model; audio encoders are not yet supported"},
      {"softmax", [](ModelManifest& m) { m.postprocess_method = {postprocess::Softmax{}}; },
       prefix + "has postprocess = softmax, expected embedding"},
      {"no input size", [](ModelManifest& m) { m.input_size.reset(); }, prefix + "missing input_size"},
      {"normalization none", [](ModelManifest& m) { m.normalization = Normalization::None; },
       prefix + "specifies normalization = 'none'; encoder GPU preprocess requires normalization"},
      {"nhwc", [](ModelManifest& m) { m.layout = Layout::Nhwc; },
       prefix + "specifies NHWC layout but GPU kernels emit NCHW"},
      {"fp16", [](ModelManifest& m) { m.precision = Precision::Fp16; },
       prefix + "precision=fp16 but model_file_fp16 missing"},
      {"half input", [](ModelManifest& m) { m.model_file = "runner_decl_half_input.onnx"; },
       "Invalid manifest: model 'enc' input dtype must be Float32, got Tensor { element_type: Float16, dims: [1, 3, "
       "-1, -1] }"},
      {"two outputs", [](ModelManifest& m) { m.model_file = "runner_decl_two_outputs.onnx"; },
       shape + "2 outputs" + method},
      {"integer output", [](ModelManifest& m) { m.model_file = "runner_decl_int_output.onnx"; },
       shape + "non-float embedding output dtype Tensor { element_type: Int64, dims: [1, 8] }" + method},
      {"dynamic batch", [](ModelManifest& m) { m.model_file = "runner_decl_embed_dyn_8.onnx"; },
       "loaded"},
      {"zero dim", [](ModelManifest& m) { m.model_file = "runner_decl_embed_0.onnx"; }, shape + "[1, 0]" + method},
      {"static dim against manifest dim",
       [](ModelManifest& m) {
         m.model_file = "runner_decl_embed_1x8.onnx";
         // The file's own static dimension is 8, so asking for 16 makes the two disagree; the
         // message names both.
         m.embedding_dim = 16;
       },
       shape + "[1, 8] (static embedding dim 8 != manifest dim 16)" + method},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each case, so that one edit cannot leak into the next.
    ModelManifest manifest = encoder_manifest("runner_encoder_probe.onnx");
    c.edit(manifest);
    // Calls load directly because load_runner fails the test on a load error, which is what most
    // cases here expect.
    auto loaded = EncoderModel::load(test_context(), manifest, fixtures_dir());
    EXPECT_EQ(loaded ? "loaded" : loaded.error().display(), c.outcome);
  }
}

}  // namespace
}  // namespace quorvel

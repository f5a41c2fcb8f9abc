/*
 * Checks image embedding, in batches and one at a time, with a probe encoder whose output is its
 * own input tensor, so each expected vector follows from the grey level of the picture. A test
 * first creates the engine with a chosen decoder pool size, then loads a model and embeds. Order
 * is checked by giving every image a different level, and chunking by grouping equal processing
 * times. The remaining tests cover failures: an unreadable image, models of other kinds, and a
 * handle whose engine is gone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pipeline_test_support.h"
#include "quorvel/gpu/requests/embed.h"

namespace quorvel::testing {
namespace {

// The grey levels of the entry_grey_<v>.png fixtures, one image each.
const std::vector<int> kGreyLevels = {10, 30, 50, 70, 90, 110, 130, 150, 170, 190};

// The images follow the order of kGreyLevels, so result i must show level i; the order checks
// depend on this.
std::vector<ImageInput> grey_images() {
  std::vector<ImageInput> images;
  for (int level : kGreyLevels) images.emplace_back(fixture_path("entry_grey_" + std::to_string(level) + ".png"));
  return images;
}

// The probe encoder's embedding of a picture of one grey level is its 4 x 4
// input tensor: 48 values, each the level over 255 (up to the kernel's
// rounding).
auto is_probe_embedding(int level) {
  // 48 is 4 x 4 pixels times three channels. Level 70, for example, gives 48 values near 0.2745.
  // FloatEq allows a few units in the last place, which absorbs the rounding.
  return ::testing::AllOf(::testing::SizeIs(48),
                          ::testing::Each(::testing::FloatEq(static_cast<float>(level) / 255.0f)));
}

// How many consecutive results share one processing time: one inference
// gives every image of its chunk the same share of the chunk's time.
std::vector<std::size_t> chunk_sizes(const std::vector<EmbedResult>& results) {
  // Times of 5, 5, 5, 5, 3, 3 give {4, 2}. The count relies on neighbouring chunks having
  // different times.
  std::vector<std::size_t> sizes;
  for (std::size_t index = 0; index < results.size(); ++index) {
    // The test for index 0 comes first: it avoids reading before the first result and opens the
    // first group, so that sizes.back() below is valid.
    if (index == 0 || results[index].processing_time_ms != results[index - 1].processing_time_ms) {
      sizes.push_back(0);
    }
    ++sizes.back();
  }
  return sizes;
}

// The engine is created by each test rather than in SetUp, because the pool size has to be chosen
// beforehand.
class EmbedBatchTest : public ::testing::Test {
 protected:
  // The decoder pool is sized when the engine is created.
  void create_engine_with_pool(const std::optional<std::string>& pool_size) {
    // Has to stay in scope until the engine is created below; it ends with this function.
    const ScopedEnvironment workers("QUORVEL_ENGINE_ENCODER_DECODE_WORKERS", pool_size);
    install_model(directory_, "probe", "runner_encoder_probe.onnx",
                  probe_encoder_manifest("probe", fixture_path("runner_encoder_probe.onnx")));
    install_classifier(directory_, "cls", "entry_batch_classifier.onnx", softmax_classifier_manifest("cls"));
    install_model(directory_, "det", "entry_letterbox_detector.onnx", letterbox_detector_manifest("det"));
    // A manifest alone is enough: the tests only need a handle that embed refuses, not a model
    // that runs.
    directory_.write("mel/manifest.toml", mel_classifier_manifest("mel"));
    engine_ = create_vision_engine(directory_);
    ASSERT_NE(engine_, nullptr);
  }

  ModelHandle load(const std::string& id) { return load_handle(*engine_, id); }

  void expect_grey_embeddings_in_order(const std::vector<EmbedResult>& results) {
    // Guards the indexing of kGreyLevels below. As an ASSERT in a helper, it ends only the helper,
    // not the calling test.
    ASSERT_EQ(results.size(), kGreyLevels.size());
    for (std::size_t index = 0; index < results.size(); ++index) {
      EXPECT_THAT(results[index].vector, is_probe_embedding(kGreyLevels[index])) << "image " << index;
      // The width is that of the picture file, 8 pixels, not that of the 4 x 4 model input.
      EXPECT_EQ(results[index].image_width, 8u);
    }
  }

  // Outlives engine_, as members are destroyed in reverse order of declaration.
  ModelDirectory directory_;
  std::unique_ptr<Engine> engine_;
};

// Ten images in chunks of 4 give 4, 4 and 2. A plus sign or spaces around the number are accepted,
// while "0" behaves like an unset variable and falls back to chunks of 4.
TEST_F(EmbedBatchTest, TenImagesComeBackInInputOrderWhateverTheChunkSize) {
  create_engine_with_pool(std::nullopt);
  const ModelHandle probe = load("probe");
  const std::vector<ImageInput> images = grey_images();
  struct Case {
    std::optional<std::string> chunk;
    std::vector<std::size_t> chunks;
  };
  // clang-format off
  const Case cases[] = {
      {std::nullopt, {4, 4, 2}}, {"+8", {8, 2}}, {" 8 ", {8, 2}}, {"0", {4, 4, 2}},
      {"1", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  // clang-format on
  for (const Case& test : cases) {
    // Set anew for each case on one engine, so the chunk size must be read at each call, unlike
    // the pool size.
    const ScopedEnvironment chunk("QUORVEL_ENGINE_INFERENCE_CHUNK", test.chunk);
    auto results = embed::embed_batch(probe, images);
    ASSERT_TRUE(results) << results.error().display();
    expect_grey_embeddings_in_order(*results);
    EXPECT_EQ(chunk_sizes(*results), test.chunks) << test.chunk.value_or("unset");
  }
}

TEST_F(EmbedBatchTest, AnEmptyDecoderPoolPreparesOnTheSharedDecoder) {
  create_engine_with_pool("0");
  // Makes sure that "0" really left the pool empty; otherwise the test would pass without using
  // the shared decoder.
  ASSERT_EQ(engine_->encoder_decode_workers(), 0u);
  auto results = embed::embed_batch(load("probe"), grey_images());
  ASSERT_TRUE(results) << results.error().display();
  expect_grey_embeddings_in_order(*results);
}

// The batch gives one error and no partial results, even though nine images are good. The error
// names the missing path, whichever way the images were prepared.
TEST_F(EmbedBatchTest, OneUnreadableImageFailsTheWholeBatch) {
  create_engine_with_pool(std::nullopt);
  const ModelHandle probe = load("probe");
  std::vector<ImageInput> images = grey_images();
  const std::filesystem::path missing = directory_.root() / "missing.png";
  images[9] = missing;                         // in the third chunk, after two good ones
  for (const char* chunk_size : {"4", "1"}) {  // workers, then the shared decoder
    const ScopedEnvironment chunk("QUORVEL_ENGINE_INFERENCE_CHUNK", std::string(chunk_size));
    auto results = embed::embed_batch(probe, images);
    ASSERT_FALSE(results) << chunk_size;
    EXPECT_EQ(results.error(), QuorvelEngineError::image_not_found(missing)) << chunk_size;
  }
}

TEST_F(EmbedBatchTest, OneImageCarriesTheManifestsEmbeddingRecord) {
  create_engine_with_pool(std::nullopt);
  const ModelHandle probe = load("probe");
  auto single = embed::embed(probe, fixture_path("entry_grey_70.png"));
  ASSERT_TRUE(single) << single.error().display();
  auto digest = hash::hash_file(fixture_path("runner_encoder_probe.onnx"));
  ASSERT_TRUE(digest);
  EXPECT_THAT(single->vector, is_probe_embedding(70));
  EXPECT_GT(single->processing_time_ms, 0.0f);
  // The vector and the time are copied from the result itself, as they were checked just above;
  // the other fields are compared with fixed values and with the digest of the model file.
  EXPECT_EQ(*single, (EmbedResult{single->vector, 48, false, EmbeddingMetric::Dot, "probe", "probe-v1", *digest, 8, 8,
                                  single->processing_time_ms}));
}

// The single and the batch call must refuse with the same words. The audio model gets a different
// message from the two vision models.
TEST_F(EmbedBatchTest, OnlyImageEncodersEmbed) {
  create_engine_with_pool(std::nullopt);
  const std::vector<ImageInput> images = grey_images();
  struct Case {
    std::string model;
    std::string message;
  };
  const Case cases[] = {
      {"cls", "Model 'cls' is not an image encoder (postprocessing: softmax). Use embed() only with encoder models."},
      {"det", "Model 'det' is not an image encoder (postprocessing: yolo_e2e). Use embed() only with encoder models."},
      {"mel",
       "Model 'mel' is an audio model (preprocessing: mel_spectrogram). Use detect() or classify() for vision models."},
  };
  for (const Case& test : cases) {
    const ModelHandle handle = load(test.model);
    auto batch = embed::embed_batch(handle, images);
    ASSERT_FALSE(batch) << test.model;
    EXPECT_EQ(batch.error().display(), test.message);
    auto single = embed::embed(handle, images.front());
    ASSERT_FALSE(single) << test.model;
    EXPECT_EQ(single.error().display(), test.message);
  }
}

TEST_F(EmbedBatchTest, AHandleThatOutlivesItsEngineEmbedsNothing) {
  create_engine_with_pool(std::nullopt);
  const ModelHandle probe = load("probe");
  engine_.reset();
  // An empty batch succeeds even on a dead handle, so the handle's state matters only once there
  // is an image to embed.
  auto empty = embed::embed_batch(probe, {});
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_EQ(*empty, std::vector<EmbedResult>{});
  auto batch = embed::embed_batch(probe, grey_images());
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().display(), "Model has been unloaded");
}

}  // namespace
}  // namespace quorvel::testing

// detect_each, classify_each and pipeline_each against detect, classify and
// the ad hoc pipeline called one image after the other: the same outcomes and
// the same log events in the same order, over a batch that meets every road
// of the first stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "batch_trace.h"
#include "colour_layouts.h"
#include "pipeline_test_support.h"
#include "quorvel/core/image/image_encode.h"
#include "quorvel/gpu/requests/classify.h"
#include "quorvel/gpu/requests/detect.h"
#include "quorvel/gpu/requests/pipeline.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/path_text.h"

namespace quorvel::testing {
namespace {

// A detector whose whole 512 x 512 tile is one model input.
std::string tiled_manifest(const std::string& id) {
  return model_table(id) +
         "[preprocessing]\nmethod = \"resize\"\ninput_size = [512, 512]\nlayout = \"nchw\"\n"
         "normalization = \"unit\"\n\n[inference]\nstrategy = \"tiled\"\ntile_size = [512, 512]\ntile_overlap = 64\n\n"
         "[postprocessing]\nmethod = \"heatmap_peaks\"\npeak_threshold = 0.5\npoint_to_box_half_size = 8\n"
         "adaptive = false\n";
}

RgbImage gradient(std::uint32_t width, std::uint32_t height) {
  RgbImage picture{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      picture.pixels.insert(picture.pixels.end(), {static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 3),
                                                   static_cast<std::uint8_t>(x + y)});
    }
  }
  return picture;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class DetectClassifyEachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_model(directory_, "det", "entry_letterbox_detector.onnx", letterbox_detector_manifest("det"));
    install_model(directory_, "tiles", "runner_tiled_probe.onnx", tiled_manifest("tiles"));
    install_classifier(directory_, "cls", "runner_classifier.onnx", softmax_classifier_manifest("cls"));
    engine_ = create_vision_engine(directory_);
    ASSERT_NE(engine_, nullptr);

    auto jpeg = image::encode_jpeg(gradient(96, 48), 90);
    ASSERT_TRUE(jpeg) << jpeg.error().display();
    auto png = image::encode_png(to_rgba(gradient(40, 30)));
    ASSERT_TRUE(png) << png.error().display();
    directory_.write("images/good.jpg", text_of(*jpeg));
    // The decoder meets a PNG on its fallback road, which warns.
    directory_.write("images/day.png", text_of(*png));
    directory_.write("images/not_an_image.jpg", "not an image");
    // Cut in its headers, it fails; cut in its scan, it is decoded, its
    // missing part filled in (with a warning).
    directory_.write("images/truncated.jpg", text_of(*jpeg).substr(0, 20));
    directory_.write("images/cut.jpg", text_of(*jpeg).substr(0, jpeg->size() - 100));
    const std::filesystem::path folder = directory_.root() / "images";
    images_ = {folder / "good.jpg",         folder / "day.png",       folder / "missing.jpg",
               folder / "not_an_image.jpg", folder / "truncated.jpg", solid_image(64, 32, 200, 10, 10),
               folder / "good.jpg",         folder / "cut.jpg"};
  }

  ModelHandle load(const std::string& id) { return load_handle(*engine_, id); }

  BatchTrace<DetectResult> detect_each_of(const ModelHandle& handle, std::optional<std::size_t> last,
                                          const requests::AheadLimits& limits) {
    return batch_road<DetectResult>(
        [&](const auto& report) { detect::detect_each(handle, images_, {}, report, limits); }, last);
  }
  BatchTrace<DetectResult> detect_one_by_one(const ModelHandle& handle, std::optional<std::size_t> last) {
    return one_after_another<DetectResult>([&](const ImageInput& image) { return detect::detect(handle, image, {}); },
                                           images_, last);
  }
  BatchTrace<ClassifyResult> classify_each_of(const ModelHandle& handle, std::optional<std::size_t> last,
                                              const requests::AheadLimits& limits) {
    return batch_road<ClassifyResult>(
        [&](const auto& report) { classify::classify_each(handle, images_, 2, report, limits); }, last);
  }
  BatchTrace<ClassifyResult> classify_one_by_one(const ModelHandle& handle, std::optional<std::size_t> last) {
    return one_after_another<ClassifyResult>(
        [&](const ImageInput& image) { return classify::classify(handle, image, 2); }, images_, last);
  }

  ModelDirectory directory_;
  std::unique_ptr<Engine> engine_;
  std::vector<ImageInput> images_;
};

TEST_F(DetectClassifyEachTest, DetectEachIsDetectOneImageAfterTheOther) {
  for (const std::string model : {"det", "tiles"}) {
    SCOPED_TRACE(model);
    const ModelHandle handle = load(model);
    const BatchTrace<DetectResult> sequential = detect_one_by_one(handle, std::nullopt);
    for (const requests::AheadLimits& limits : helper_counts(requests::AheadLimits::for_images())) {
      SCOPED_TRACE(helpers_text(limits));
      expect_same_batch(detect_each_of(handle, std::nullopt, limits), sequential, images_.size());
    }
    // The batch met a success, a failure of each kind, the warning about the
    // JPEG that ends early in its scan (none about the one cut in its
    // headers, which fails) and, for the single-pass detector, the decoder's
    // fallback warning.
    EXPECT_TRUE(sequential.outcomes.front().value.has_value());
    EXPECT_EQ(sequential.outcomes[2].error,
              QuorvelEngineError::image_not_found(directory_.root() / "images" / "missing.jpg"));
    const auto warned = [&](std::string_view opening) {
      return std::ranges::any_of(sequential.events, [&](const LogEvent& event) {
        return event.target == "quorvel_engine_gpu::decode" && event.level == LogLevel::Warn &&
               event.message.starts_with(opening);
      });
    };
    EXPECT_EQ(warned("nvjpeg decode failed"), model == "det");
    EXPECT_FALSE(warned("JPEG file " + path_display(directory_.root() / "images" / "truncated.jpg") + " ends"));
    EXPECT_TRUE(warned("JPEG file " + path_display(directory_.root() / "images" / "cut.jpg") + " ends"));
    EXPECT_TRUE(sequential.outcomes.back().value.has_value());
  }
}

// A strip of 1 × 7,340,033 pixels, whose tiles would cover more than the tiled
// detector's limit (16,385 tiles of 512 × 512 pixels), fails by its name
// before any tile runs; the batch goes on with the next image.
TEST_F(DetectClassifyEachTest, ATiledImageBeyondItsLimitFailsAloneInABatch) {
  const std::filesystem::path strip = std::filesystem::path(QUORVEL_FIXTURES_DIR) / "runner_tiled_strip.png";
  images_ = {images_.front(), strip, images_.front()};
  const BatchTrace<DetectResult> batch =
      detect_each_of(load("tiles"), std::nullopt, requests::AheadLimits::for_images());
  ASSERT_EQ(batch.outcomes.size(), 3u);
  EXPECT_TRUE(batch.outcomes[0].value.has_value());
  ASSERT_TRUE(batch.outcomes[1].error.has_value());
  EXPECT_EQ(batch.outcomes[1].error->display(),
            path_display(strip) + ": its tiles would cover 4295229440 pixels, more than the limit of 4294967296");
  EXPECT_TRUE(batch.outcomes[2].value.has_value());
}

TEST_F(DetectClassifyEachTest, ClassifyEachIsClassifyOneImageAfterTheOther) {
  const ModelHandle handle = load("cls");
  const BatchTrace<ClassifyResult> sequential = classify_one_by_one(handle, std::nullopt);
  for (const requests::AheadLimits& limits : helper_counts(requests::AheadLimits::for_images())) {
    SCOPED_TRACE(helpers_text(limits));
    expect_same_batch(classify_each_of(handle, std::nullopt, limits), sequential, images_.size());
  }
}

TEST_F(DetectClassifyEachTest, AReportThatEndsTheBatchLeavesNoTraceOfTheNextImage) {
  // Image 1 (the PNG) warns in its first stage: stopping at 0 must not send it.
  const ModelHandle det = load("det");
  const ModelHandle cls = load("cls");
  for (const requests::AheadLimits& limits : helper_counts(requests::AheadLimits::for_images())) {
    for (const std::size_t last : {std::size_t{0}, std::size_t{3}}) {
      SCOPED_TRACE(std::to_string(last) + ", " + helpers_text(limits));
      expect_same_batch(detect_each_of(det, last, limits), detect_one_by_one(det, last), last + 1);
      expect_same_batch(classify_each_of(cls, last, limits), classify_one_by_one(cls, last), last + 1);
    }
  }
}

TEST_F(DetectClassifyEachTest, PipelineEachIsRunPipelineOneImageAfterTheOther) {
  // Loaded first, as the batch method does: the per-image lookups then find them.
  load("det");
  load("cls");
  const pipeline::PipelineChoice adhoc{std::nullopt, "det", "cls"};
  const auto run_one = [&](const ImageInput& image) {
    return pipeline::run_pipeline_adhoc(*engine_, image, "det", "cls", {}, 2);
  };
  for (const requests::AheadLimits& limits : helper_counts(requests::AheadLimits::for_images())) {
    for (const std::optional<std::size_t> last : {std::optional<std::size_t>(), std::optional<std::size_t>(0)}) {
      SCOPED_TRACE(std::to_string(last.value_or(images_.size())) + ", " + helpers_text(limits));
      const BatchTrace<PipelineResult> batch = batch_road<PipelineResult>(
          [&](const auto& report) { pipeline::pipeline_each(*engine_, adhoc, images_, {}, 2, report, limits); }, last);
      const BatchTrace<PipelineResult> sequential = one_after_another<PipelineResult>(run_one, images_, last);
      expect_same_batch(batch, sequential, last ? *last + 1 : images_.size());
    }
  }
}

TEST_F(DetectClassifyEachTest, TheBatchChecksTheModelForEveryImage) {
  const ModelHandle cls = load("cls");
  const BatchTrace<DetectResult> refused = detect_each_of(cls, std::nullopt, requests::AheadLimits::for_images());
  ASSERT_EQ(refused.outcomes.size(), images_.size());
  for (const Outcome<DetectResult>& outcome : refused.outcomes) {
    EXPECT_EQ(outcome.error, QuorvelEngineError::is_classifier("cls", "softmax"));
  }
  const ModelHandle det = load("det");
  engine_.reset();
  const BatchTrace<ClassifyResult> freed = classify_each_of(det, std::nullopt, requests::AheadLimits::for_images());
  ASSERT_EQ(freed.outcomes.size(), images_.size());
  for (const Outcome<ClassifyResult>& outcome : freed.outcomes) {
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->display(), "Model has been unloaded");
  }
}

}  // namespace
}  // namespace quorvel::testing

// Shared set-up of the vision runner tests: the stand-in device, the engine's
// image kernels, manifests pointing at the generated fixture models, and
// small raw images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/gpu/cuda/context.h"
#include "quorvel/gpu/decode/jpeg_decoder.h"
#include "quorvel/gpu/kernels/image_kernels.h"
#include "quorvel/gpu/models/runner_request.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/manifest/model_manifest.h"

namespace quorvel::testing {

inline std::filesystem::path fixtures_dir() { return QUORVEL_FIXTURES_DIR; }

inline std::shared_ptr<const cuda::CudaContext> test_context() {
  static const std::shared_ptr<const cuda::CudaContext> context = [] {
    auto opened = cuda::CudaContext::open(0);
    EXPECT_TRUE(opened) << opened.error().display();
    return *opened;
  }();
  return context;
}

// The engine's kernels, compiled once per test process.
inline const ImageKernels& test_kernels() {
  static const ImageKernels kernels = [] {
    const auto context = test_context();
    return ImageKernels{*kernels::LetterboxKernel::compile(context), *kernels::CenterCropKernel::compile(context),
                        *kernels::ResizeKernel::compile(context), *kernels::ResizeCropKernel::compile(context)};
  }();
  return kernels;
}

// A request on the test device with the test kernels, lending `decoder` to
// the runners that borrow one.
inline RunnerRequest test_request(JpegDecoder* decoder = nullptr) {
  return RunnerRequest{test_context(), test_kernels(), decoder};
}

// A runner (ClassifierModel, EncoderModel...) loaded from the fixtures, or
// null after failing the test with the load error.
template <class Model>
std::shared_ptr<Model> load_runner(const ModelManifest& manifest) {
  auto model = Model::load(test_context(), manifest, fixtures_dir());
  EXPECT_TRUE(model) << model.error().display();
  return model ? *model : nullptr;
}

// A JPEG decoder on the test device; the test fails when it cannot be made.
inline JpegDecoder test_decoder() {
  auto created = JpegDecoder::create(test_context(), JpegDecoder::FallbackReport::Warn);
  EXPECT_TRUE(created) << created.error().display();
  return std::move(created).value();
}

// An image manifest for `model_file` among the fixtures.
inline ModelManifest image_manifest(std::string id, std::string model_file, PreprocessMethod preprocessing,
                                    PostprocessMethod postprocessing, UnsignedPair input_size) {
  ModelManifest manifest;
  manifest.id = std::move(id);
  manifest.format = "onnx";
  manifest.model_file = std::move(model_file);
  manifest.preprocess_method = preprocessing;
  manifest.postprocess_method = postprocessing;
  manifest.input_size = input_size;
  manifest.layout = Layout::Nchw;
  return manifest;
}

inline void with_labels(ModelManifest& manifest) {
  manifest.labels_file = "runner_labels.txt";
  manifest.label_format = LabelFormat::OnePerLine;
}

// A width × height raw RGB image, every pixel `value` unless `pixel` says otherwise.
inline RawImage raw_image(std::uint32_t width, std::uint32_t height, std::uint8_t value = 0) {
  return RawImage{std::vector<std::uint8_t>(std::size_t{width} * height * 3, value), width, height, width * 3,
                  PixelFormat::Rgb};
}

inline void set_pixel(RawImage& image, std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g,
                      std::uint8_t b) {
  const std::size_t offset = std::size_t{y} * image.stride + std::size_t{x} * 3;
  image.data[offset] = r;
  image.data[offset + 1] = g;
  image.data[offset + 2] = b;
}

}  // namespace quorvel::testing

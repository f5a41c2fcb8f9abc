// Shared set-up of the image kernel and decoder tests: a context and stream on
// the stand-in driver, host images uploaded as device images, tensors read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/image/image.h"
#include "quorvel/gpu/cuda/device_buffer.h"
#include "quorvel/gpu/decode/gpu_rgb_image.h"
#include "quorvel/gpu/decode/host_upload.h"

namespace quorvel::testing {

class GpuImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = cuda::CudaContext::open(0);
    ASSERT_TRUE(opened) << opened.error().display();
    context_ = *opened;
    auto stream = cuda::CudaStream::create(context_, "stream");
    ASSERT_TRUE(stream) << stream.error().display();
    stream_.emplace(std::move(*stream));
  }

  GpuRgbImage upload(const RgbImage& image) {
    auto uploaded =
        decode::raw_to_gpu(*stream_, image.pixels, image.width, image.height, image.width * 3, PixelFormat::Rgb);
    EXPECT_TRUE(uploaded) << uploaded.error().display();
    return std::move(uploaded).value();
  }

  template <class T>
  std::vector<T> read_back(const cuda::DeviceBuffer& buffer) {
    std::vector<T> values(buffer.size_bytes() / sizeof(T));
    auto copied = cuda::copy_to_host<T>(*stream_, buffer, values, "read back");
    EXPECT_TRUE(copied) << copied.error().display();
    auto synchronized = stream_->synchronize("synchronize");
    EXPECT_TRUE(synchronized) << synchronized.error().display();
    return values;
  }

  RgbImage read_image(const GpuRgbImage& image) {
    return {image.width, image.height, read_back<std::uint8_t>(image.buffer)};
  }

  std::shared_ptr<const cuda::CudaContext> context_;
  std::optional<cuda::CudaStream> stream_;
};

// A width × height picture whose channels vary independently in both directions.
inline RgbImage probe_image(std::uint32_t width, std::uint32_t height) {
  RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = image.pixels.data() + image.offset(x, y);
      pixel[0] = static_cast<std::uint8_t>((x * 37 + y * 11) % 256);
      pixel[1] = static_cast<std::uint8_t>((x * 5 + y * 53 + 19) % 256);
      pixel[2] = static_cast<std::uint8_t>((x * y * 7 + 200) % 256);
    }
  }
  return image;
}

// The bytes of a build-time fixture file.
inline std::vector<std::uint8_t> read_fixture(const std::string& relative_path) {
  std::ifstream file(std::string(QUORVEL_FIXTURES_DIR) + "/" + relative_path, std::ios::binary);
  EXPECT_TRUE(file) << relative_path;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The value of plane `plane` at (x, y) of a 3 × height × width tensor.
inline float tensor_at(const std::vector<float>& tensor, std::uint32_t width, std::uint32_t height, std::uint32_t plane,
                       std::uint32_t x, std::uint32_t y) {
  return tensor[(std::size_t{plane} * height + y) * width + x];
}

}  // namespace quorvel::testing

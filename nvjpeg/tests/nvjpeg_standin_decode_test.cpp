// The libnvjpeg.so.12 stand-in reached through the engine's loader, as the
// JPEG decoder meets it: image information, interleaved RGB equal to the
// engine's host decoder byte for byte, progressive JPEGs and JPEGs of more
// than 500 scans refused.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "quorvel/core/image/image_decode.h"
#include "quorvel/nvjpeg/nvjpeg_forwarding.h"

namespace quorvel::nvjpeg_sys {
namespace {

struct Encoding {
  int subsampling;  // TJSAMP_*
  int flags;        // TJFLAG_PROGRESSIVE or 0
};

// A small picture whose colours change in both directions, so chroma
// subsampling and upsampling matter.
std::vector<unsigned char> encode(int width, int height, Encoding encoding) {
  std::vector<unsigned char> pixels;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      // The cast wraps modulo 256: column 12 of row 6 gives 228 + 42 = 270, stored as 14. The same
      // pixel has green 255 - 186 = 69 and blue 936 % 256 = 168.
      pixels.push_back(static_cast<unsigned char>(column * 19 + row * 7));
      pixels.push_back(static_cast<unsigned char>(255 - row * 31));
      pixels.push_back(static_cast<unsigned char>((column * row * 13) % 256));
    }
  }
  tjhandle compressor = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // A null buffer with size 0 lets TurboJPEG allocate the output, and the pitch of 0 means rows
  // packed at width * 3 bytes. The check is EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  EXPECT_EQ(tjCompress2(compressor, pixels.data(), width, 0, height, TJPF_RGB, &jpeg, &size, encoding.subsampling, 85,
                        encoding.flags),
            0);
  // Copied out first, since the buffer belongs to TurboJPEG and is released by tjFree on the next
  // line.
  std::vector<unsigned char> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(compressor);
  return bytes;
}

// The engine's host decoder, the road taken when nvJPEG is not.
std::vector<unsigned char> host_decode(const std::vector<unsigned char>& jpeg) {
  auto decoded = image::decode(jpeg);
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // successful result. A failure returns no pixels, which the caller's size check then catches.
  EXPECT_TRUE(decoded) << decoded.error().display();
  return decoded ? decoded->pixels : std::vector<unsigned char>{};
}

class StandinDecoder : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, though GoogleTest still runs TearDown.
  void SetUp() override {
    ASSERT_EQ(nvjpegCreateSimple(&handle_), NVJPEG_STATUS_SUCCESS);
    ASSERT_EQ(nvjpegJpegStateCreate(handle_, &state_), NVJPEG_STATUS_SUCCESS);
  }
  void TearDown() override {
    // The state was created from the handle, so it is destroyed first.
    EXPECT_EQ(nvjpegJpegStateDestroy(state_), NVJPEG_STATUS_SUCCESS);
    EXPECT_EQ(nvjpegDestroy(handle_), NVJPEG_STATUS_SUCCESS);
  }

  nvjpegHandle_t handle_ = nullptr;
  nvjpegJpegState_t state_ = nullptr;
};

struct InfoCase {
  int turbo_subsampling;
  int components;
  nvjpegChromaSubsampling_t subsampling;
  std::vector<int> widths;
  std::vector<int> heights;
};

TEST_F(StandinDecoder, ImageInfoGivesComponentsSubsamplingAndPlaneSizes) {
  // Odd dimensions show that chroma planes round up: at 4:2:0 the width 13 becomes 7 and the
  // height 7 becomes 4, while 4:2:2 halves only the width. Planes that do not exist are reported
  // as 0.
  const std::vector<InfoCase> cases = {
      {TJSAMP_420, 3, NVJPEG_CSS_420, {13, 7, 7, 0}, {7, 4, 4, 0}},
      {TJSAMP_422, 3, NVJPEG_CSS_422, {13, 7, 7, 0}, {7, 7, 7, 0}},
      {TJSAMP_444, 3, NVJPEG_CSS_444, {13, 13, 13, 0}, {7, 7, 7, 0}},
      {TJSAMP_GRAY, 1, NVJPEG_CSS_GRAY, {13, 0, 0, 0}, {7, 0, 0, 0}},
  };
  for (const InfoCase& expected : cases) {
    const std::vector<unsigned char> jpeg = encode(13, 7, {expected.turbo_subsampling, 0});
    int components = 0;
    nvjpegChromaSubsampling_t subsampling = NVJPEG_CSS_UNKNOWN;
    // Starting from -1 tells an entry that was never written apart from one reported as 0.
    std::vector<int> widths(4, -1);
    std::vector<int> heights(4, -1);
    ASSERT_EQ(
        nvjpegGetImageInfo(handle_, jpeg.data(), jpeg.size(), &components, &subsampling, widths.data(), heights.data()),
        NVJPEG_STATUS_SUCCESS);
    EXPECT_EQ(components, expected.components) << expected.turbo_subsampling;
    EXPECT_EQ(subsampling, expected.subsampling) << expected.turbo_subsampling;
    EXPECT_EQ(widths, expected.widths) << expected.turbo_subsampling;
    EXPECT_EQ(heights, expected.heights) << expected.turbo_subsampling;
  }
}

TEST_F(StandinDecoder, BaselineDecodeEqualsTheHostDecoderByteForByteAndKeepsRowPadding) {
  constexpr int kWidth = 13;
  constexpr int kHeight = 7;
  // Each row takes 39 bytes of pixels and 5 of padding, 44 in all, so a decoder that ignored the
  // pitch would put every row after the first in the wrong place.
  constexpr size_t kPitch = kWidth * 3 + 5;
  for (int turbo_subsampling : {TJSAMP_420, TJSAMP_422, TJSAMP_444, TJSAMP_GRAY}) {
    const std::vector<unsigned char> jpeg = encode(kWidth, kHeight, {turbo_subsampling, 0});
    std::vector<unsigned char> device(kPitch * kHeight, 0xAB);
    nvjpegImage_t image{};
    // Interleaved output uses channel 0 alone; the other channels stay null from the value
    // initialisation.
    image.channel[0] = device.data();
    image.pitch[0] = kPitch;
    ASSERT_EQ(nvjpegDecode(handle_, state_, jpeg.data(), jpeg.size(), NVJPEG_OUTPUT_RGBI, &image, nullptr),
              NVJPEG_STATUS_SUCCESS);

    const std::vector<unsigned char> expected = host_decode(jpeg);
    // Fatal, because the row comparisons below index into `expected` and need all 13 * 7 * 3 = 273
    // bytes.
    ASSERT_EQ(expected.size(), size_t{kWidth} * kHeight * 3);
    for (int row = 0; row < kHeight; ++row) {
      // The two buffers advance differently: row 2 starts at byte 88 here but at byte 78 of the
      // tightly packed host pixels.
      const auto* decoded_row = device.data() + row * kPitch;
      EXPECT_EQ(
          std::vector<unsigned char>(decoded_row, decoded_row + kWidth * 3),
          std::vector<unsigned char>(expected.begin() + row * kWidth * 3, expected.begin() + (row + 1) * kWidth * 3))
          << "subsampling " << turbo_subsampling << ", row " << row;
      // Bytes 39 to 43 of the row must still hold the fill value, which shows that the decoder
      // wrote pixels only.
      EXPECT_EQ(std::vector<unsigned char>(decoded_row + kWidth * 3, decoded_row + kPitch),
                std::vector<unsigned char>(kPitch - kWidth * 3, 0xAB));
    }
  }
}

TEST_F(StandinDecoder, ProgressiveJpegIsRefusedAfterItsInfoIsRead) {
  const std::vector<unsigned char> jpeg = encode(13, 7, {TJSAMP_420, TJFLAG_PROGRESSIVE});
  int components = 0;
  nvjpegChromaSubsampling_t subsampling = NVJPEG_CSS_UNKNOWN;
  int widths[4] = {};
  int heights[4] = {};
  // Reading the information succeeds for a progressive file, so a caller learns of the refusal
  // only from the decode call.
  ASSERT_EQ(nvjpegGetImageInfo(handle_, jpeg.data(), jpeg.size(), &components, &subsampling, widths, heights),
            NVJPEG_STATUS_SUCCESS);
  std::vector<unsigned char> device(13 * 3 * 7, 0xAB);
  nvjpegImage_t image{};
  image.channel[0] = device.data();
  image.pitch[0] = 13 * 3;
  EXPECT_EQ(nvjpegDecode(handle_, state_, jpeg.data(), jpeg.size(), NVJPEG_OUTPUT_RGBI, &image, nullptr),
            NVJPEG_STATUS_JPEG_NOT_SUPPORTED);
  // A refused decode leaves the output as it was, with no partial picture.
  EXPECT_EQ(device, std::vector<unsigned char>(13 * 3 * 7, 0xAB));
}

// Like libjpeg-turbo's TurboJPEG scan limit: a sequential JPEG of a scan per
// component again and again, 600 scans, fails once its 501st begins.
TEST_F(StandinDecoder, AJpegOfMoreThan500ScansIsABadJpeg) {
  std::ifstream file(std::filesystem::path(QUORVEL_FIXTURES_DIR) / "host_images" / "scans_600_sequential.jpg",
                     std::ios::binary);
  const std::vector<unsigned char> jpeg{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // A file that cannot be opened yields no bytes, and a refusal of empty input would say nothing
  // about the number of scans.
  ASSERT_FALSE(jpeg.empty());
  // Room for 16 by 16 pixels of RGB without padding, 768 bytes.
  std::vector<unsigned char> device(16 * 3 * 16);
  nvjpegImage_t image{};
  image.channel[0] = device.data();
  image.pitch[0] = 16 * 3;
  EXPECT_EQ(nvjpegDecode(handle_, state_, jpeg.data(), jpeg.size(), NVJPEG_OUTPUT_RGBI, &image, nullptr),
            NVJPEG_STATUS_BAD_JPEG);
}

TEST_F(StandinDecoder, BytesThatAreNotJpegAreABadJpeg) {
  // The start of a PNG file: its first byte is 0x89, where a JPEG begins with 0xFF 0xD8.
  const std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
  int components = 0;
  nvjpegChromaSubsampling_t subsampling = NVJPEG_CSS_UNKNOWN;
  int widths[4] = {};
  int heights[4] = {};
  EXPECT_EQ(nvjpegGetImageInfo(handle_, png.data(), png.size(), &components, &subsampling, widths, heights),
            NVJPEG_STATUS_BAD_JPEG);
}

}  // namespace
}  // namespace quorvel::nvjpeg_sys

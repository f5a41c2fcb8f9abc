// Routing of encoded images through the JPEG decoder on the stand-in nvJPEG:
// the GPU road, each fallback to the host decoder with its warning, and the
// forced host road.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "quorvel/core/image/image_decode.h"
#include "quorvel/gpu/decode/jpeg_decoder.h"
#include "quorvel/types/logging.h"
#include "scoped_environment.h"

namespace quorvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kForceVariable = "QUORVEL_ENGINE_GPU_FORCE_CPU_DECODE";

// An APP1 Exif segment whose only directory entry is Orientation = 6, in
// either byte order.
Bytes orientation_six_segment(bool little_endian) {
  const Bytes little{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0};
  const Bytes big{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0};
  Bytes segment{0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  const Bytes& tiff = little_endian ? little : big;
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  segment[3] = static_cast<std::uint8_t>(segment.size() - 2);
  return segment;
}

// The JPEG with `segment` inserted right after its start marker.
Bytes with_segment(Bytes jpeg, const Bytes& segment) {
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

LogEvent fallback_warning(const std::string& error) {
  return {LogLevel::Warn,
          "quorvel_engine_gpu::decode",
          "nvjpeg decode failed; falling back to CPU decode (libjpeg-turbo/libpng)",
          {{"error", error}}};
}

class JpegDecoderTest : public testing::GpuImageTest {
 protected:
  JpegDecoder create(JpegDecoder::FallbackReport report) {
    auto decoder = JpegDecoder::create(context_, report);
    EXPECT_TRUE(decoder) << decoder.error().display();
    return std::move(decoder).value();
  }

  // Decodes `bytes`, expects the host decoder's pixels, and returns the events logged meanwhile.
  std::vector<LogEvent> decode_and_compare(JpegDecoder& decoder, const Bytes& bytes) {
    const ScopedLogCapture capture;
    auto image = decoder.decode_to_gpu(*stream_, bytes);
    EXPECT_TRUE(image) << image.error().display();
    auto reference = image::decode(bytes);
    EXPECT_TRUE(reference) << reference.error().display();
    if (image && reference) {
      EXPECT_EQ(read_image(*image), *reference);
    }
    return capture.events();
  }

  const Bytes photo_ = testing::read_fixture("host_images/photo_odd.jpg");  // baseline 45 × 31
};

TEST_F(JpegDecoderTest, RoutesEachImageAndWarnsOnEveryFallback) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::string> fallback_error;  // none: the GPU road
  };
  const Case cases[] = {
      {"baseline JPEG", photo_, std::nullopt},
      {"grey JPEG", testing::read_fixture("host_images/photo_grey.jpg"), std::nullopt},
      {"orientation 6, little-endian Exif", with_segment(photo_, orientation_six_segment(true)),
       "Failed to decode image: EXIF orientation requires CPU fallback"},
      {"orientation 6, big-endian Exif", with_segment(photo_, orientation_six_segment(false)),
       "Failed to decode image: EXIF orientation requires CPU fallback"},
      {"progressive JPEG", testing::read_fixture("host_images/photo_progressive.jpg"),
       "Failed to decode image: nvjpegDecode failed: status=4 (likely non-baseline / progressive)"},
      {"PNG", testing::read_fixture("host_images/rgb8_odd.png"),
       "Failed to decode image: nvjpegGetImageInfo failed: status=3"},
  };
  JpegDecoder decoder = create(JpegDecoder::FallbackReport::Warn);
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const std::vector<LogEvent> events = decode_and_compare(decoder, test_case.bytes);
    if (test_case.fallback_error) {
      EXPECT_EQ(events, std::vector<LogEvent>{fallback_warning(*test_case.fallback_error)});
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST_F(JpegDecoderTest, OrientedJpegKeepsItsStoredSize) {
  JpegDecoder decoder = create(JpegDecoder::FallbackReport::Warn);
  auto image = decoder.decode_to_gpu(*stream_, with_segment(photo_, orientation_six_segment(true)));
  ASSERT_TRUE(image) << image.error().display();
  EXPECT_EQ(image->width, 45u);
  EXPECT_EQ(image->height, 31u);
}

TEST_F(JpegDecoderTest, SilentDecoderFallsBackWithoutWarning) {
  JpegDecoder decoder = create(JpegDecoder::FallbackReport::Silent);
  EXPECT_TRUE(decode_and_compare(decoder, testing::read_fixture("host_images/rgb8_odd.png")).empty());
  EXPECT_TRUE(decode_and_compare(decoder, testing::read_fixture("host_images/photo_progressive.jpg")).empty());
}

TEST_F(JpegDecoderTest, OnlyTheExactValueOneForcesTheHostRoad) {
  struct Case {
    const char* value;
    bool forced;
  };
  const Case cases[] = {{"1", true}, {"true", false}, {"1 ", false}, {"0", false}};
  const Bytes png = testing::read_fixture("host_images/rgb8_odd.png");
  JpegDecoder decoder = create(JpegDecoder::FallbackReport::Warn);
  for (const Case& test_case : cases) {
    SCOPED_TRACE(std::string("value '") + test_case.value + "'");
    const quorvel::testing::ScopedEnvironment force(kForceVariable, test_case.value);
    // A forced host decode is not a fallback: no warning.
    const std::vector<LogEvent> events = decode_and_compare(decoder, png);
    EXPECT_EQ(events.size(), test_case.forced ? 0u : 1u);
  }
}

TEST_F(JpegDecoderTest, OnlyTheHostDecodersErrorReachesTheCaller) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string fallback_error;
  };
  const Case cases[] = {
      {"empty", {}, "Failed to decode image: nvjpegGetImageInfo failed: status=3"},
      // A header announcing 65000 × 65000 pixels is refused before any device
      // memory is asked for, by the host decoder's count; the host decoder
      // refuses it too.
      {"huge header", testing::read_fixture("host_images/huge_header.jpg"),
       "Failed to decode image: memory limit exceeded: a 65000x65000 image needs 12675000000 bytes, the limit is "
       "536870912"},
      // nvJPEG has no scan limit: the engine counts the scans of a sequential
      // JPEG, of a scan per component again and again, before handing it over.
      {"600 sequential scans", testing::read_fixture("host_images/scans_600_sequential.jpg"),
       "Failed to decode image: the JPEG has more scans than the limit of 500"},
      // Refused from its header, before its picture is allocated on the device.
      {"CMYK", testing::read_fixture("host_images/photo_cmyk.jpg"),
       "Failed to decode image: Unsupported color conversion request"},
  };
  JpegDecoder decoder = create(JpegDecoder::FallbackReport::Warn);
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const ScopedLogCapture capture;
    auto image = decoder.decode_to_gpu(*stream_, test_case.bytes);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), image::decode(test_case.bytes).error());
    EXPECT_EQ(capture.events(), std::vector<LogEvent>{fallback_warning(test_case.fallback_error)});
  }
}

TEST_F(JpegDecoderTest, DeviceFailuresOnTheGpuRoadAlsoFallBack) {
  JpegDecoder decoder = create(JpegDecoder::FallbackReport::Warn);
  const quorvel::testing::ScopedEnvironment no_memory("QUORVEL_STANDIN_CUDA_FAIL",
                                                      "cuMemAlloc_v2:CUDA_ERROR_OUT_OF_MEMORY");
  const ScopedLogCapture capture;
  auto image = decoder.decode_to_gpu(*stream_, photo_);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().display(), "out of memory: 4185 bytes could not be allocated");
  EXPECT_EQ(capture.events(),
            std::vector<LogEvent>{fallback_warning("out of memory: 4185 bytes could not be allocated")});
}

TEST_F(JpegDecoderTest, MovedDecoderKeepsDecoding) {
  JpegDecoder first = create(JpegDecoder::FallbackReport::Warn);
  JpegDecoder second = std::move(first);
  first = create(JpegDecoder::FallbackReport::Warn);
  first = std::move(second);
  EXPECT_TRUE(decode_and_compare(first, photo_).empty());
}

}  // namespace
}  // namespace quorvel

// A JPEG cut short is warned about as one the decoder fills in only where the
// decoder goes on and delivers a picture: once a scan's coded data began,
// never for data cut before that, which fails to decode, nor inside a
// segment's header, which the decoder may or may not read on from.
#include "quorvel/core/image/jpeg_completeness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_test_support.h"
#include "quorvel/core/image/image_decode.h"

namespace quorvel::image {
namespace {

using testing::host_image;
using testing::read_bytes;

TEST(JpegCompleteness, ACutJpegIsWarnedAboutOnlyWhereTheDecoderDeliversAPicture) {
  for (const char* name : {"photo_odd.jpg", "photo_progressive.jpg", "photo_grey.jpg"}) {
    const std::vector<std::uint8_t> whole = read_bytes(host_image(name));
    ASSERT_FALSE(jpeg_ends_early(whole)) << name;
    std::vector<std::size_t> warned_but_failed;
    std::size_t warned = 0;
    for (std::size_t cut = 2; cut < whole.size(); ++cut) {
      const std::span<const std::uint8_t> prefix(whole.data(), cut);
      if (!jpeg_ends_early(prefix)) continue;
      ++warned;
      if (!decode(prefix).has_value()) warned_but_failed.push_back(cut);
    }
    EXPECT_EQ(warned_but_failed, std::vector<std::size_t>()) << name;
    // Every cut in the scans' coded data, most of the file, is warned about;
    // none in the headers before the first scan.
    EXPECT_GT(warned, whole.size() / 2) << name;
    EXPECT_LT(warned, whole.size() - 2) << name;
  }
}

}  // namespace
}  // namespace quorvel::image

// Decoding with alpha kept: colour exactly as the RGB decode gives it, alpha
// from the alpha channel or the transparency chunk, 255 where there is none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "colour_layouts.h"
#include "image_test_support.h"
#include "quorvel/core/image/image_decode.h"
#include "quorvel/core/preprocess/preprocess_decode.h"

namespace quorvel::image {
namespace {

using testing::host_image;
using testing::read_bytes;
using testing::read_ppm;

TEST(ImageRgbaDecode, AlphaFromEveryPngLayoutAndOpaqueJpegs) {
  const char* const names[] = {"rgb8_odd.png",    "grey8.png",        "grey2_trns.png",    "grey16.png",
                               "grey_alpha8.png", "grey_alpha16.png", "rgb8_trns.png",     "rgb16.png",
                               "rgba8.png",       "rgba16.png",       "palette4_trns.png", "rgb8_interlaced.png",
                               "photo_odd.jpg",   "photo_grey.jpg"};
  for (const std::string name : names) {
    SCOPED_TRACE(name);
    // The stem ties a picture to its expected files: "rgb8_odd.png" is compared with
    // "rgb8_odd.ppm" for colour and, if it exists, "rgb8_odd.alpha" for alpha.
    const std::string stem = name.substr(0, name.rfind('.'));
    const Result<RgbaImage> decoded = preprocess::decode_file_to_rgba(host_image(name));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
    const RgbImage colour = read_ppm(host_image(stem + ".ppm"));
    EXPECT_EQ(to_rgb(*decoded), colour);
    // One expected alpha byte per pixel, opaque unless an .alpha file replaces them all. A picture
    // with transparency therefore needs that file, or 255 is expected throughout. The width is
    // widened first so that the product is not computed in 32 bits.
    std::vector<std::uint8_t> alpha(std::size_t{colour.width} * colour.height, 255);
    if (std::filesystem::exists(host_image(stem + ".alpha"))) alpha = read_bytes(host_image(stem + ".alpha"));
    std::vector<std::uint8_t> decoded_alpha;
    // Alpha is the fourth byte of each pixel, so pixel 2 has its alpha at index 2 * 4 + 3 = 11.
    for (std::size_t pixel = 0; pixel < alpha.size(); ++pixel) decoded_alpha.push_back(decoded->pixels[pixel * 4 + 3]);
    EXPECT_EQ(decoded_alpha, alpha);
  }
}

}  // namespace
}  // namespace quorvel::image

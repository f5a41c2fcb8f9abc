/*
 * Decodes an image file, draws annotations on it and returns the result encoded in memory together
 * with its format. Sources named as JPEG come back as JPEG, all others as PNG.
 */
#include "quorvel/viz/annotated_image.h"

#include "quorvel/core/image/image_encode.h"
#include "quorvel/core/preprocess/preprocess_decode.h"
#include "quorvel/types/ascii_case.h"

namespace quorvel::viz {
namespace {

// Goes by the name alone, in either letter case: "A.JPG" counts, while JPEG data in a file named
// .png does not.
bool names_jpeg_output(const std::filesystem::path& source) {
  const std::string extension = ascii_lowercase(source.extension().native());
  return extension == ".jpg" || extension == ".jpeg";
}

}  // namespace

Result<AnnotatedImage> annotate_image_file(const std::filesystem::path& source,
                                           std::span<const BboxAnnotation> annotations, const RenderOpts& options) {
  QUORVEL_TRY(RgbaImage decoded, preprocess::decode_file_to_rgba(source));
  const RgbaImage drawn = render(std::move(decoded), annotations, options);
  if (names_jpeg_output(source)) {
    QUORVEL_TRY(std::vector<std::uint8_t> bytes, image::encode_jpeg(drawn, kAnnotatedJpegQuality));
    return AnnotatedImage{std::move(bytes), image::ImageFormat::Jpeg};
  }
  QUORVEL_TRY(std::vector<std::uint8_t> bytes, image::encode_png(drawn));
  return AnnotatedImage{std::move(bytes), image::ImageFormat::Png};
}

}  // namespace quorvel::viz

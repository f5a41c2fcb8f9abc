#include "quorvel/gpu/models/decoded_image.h"

namespace quorvel::models {

DecodedImage DecodedImage::keeping(GpuRgbImage image, const ImageInput& input, Clock::time_point start,
                                   Clock::time_point bytes_read) {
  const std::uint32_t width = image.width;
  const std::uint32_t height = image.height;
  return DecodedImage{std::move(image), width, height, &input, start, bytes_read, Clock::now()};
}

DecodedImage DecodedImage::prepared_from(const GpuRgbImage& image, PreparedTensor model_input, const ImageInput& input,
                                         Clock::time_point start, Clock::time_point bytes_read,
                                         Clock::time_point decoded) {
  return DecodedImage{std::nullopt, image.width, image.height,           &input,      start,
                      bytes_read,   decoded,     std::move(model_input), Clock::now()};
}

float DecodedImage::processing_ms(Clock::time_point second_stage_start) const {
  return FirstStageTime{start, first_stage_end()}.processing_ms(second_stage_start);
}

std::size_t DecodedImage::peak_bytes() const {
  const std::size_t pixels = std::size_t{width} * height * 3;
  return pixels + (model_input ? model_input->tensor.size_bytes() : 0);
}

}  // namespace quorvel::models

/*
 * Builds the record of one decoded image in two forms, with the RGB pixels kept or with only the
 * prepared tensor, and reports its timing and memory. Both forms store the address of the input,
 * so it must outlive the record.
 */
#include "quorvel/gpu/models/decoded_image.h"

namespace quorvel::models {

DecodedImage DecodedImage::keeping(GpuRgbImage image, const ImageInput& input, Clock::time_point start,
                                   Clock::time_point bytes_read) {
  // Size is read before the move below, which may empty the image.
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

namespace {

std::size_t model_input_bytes(const std::optional<PreparedTensor>& model_input) {
  return model_input ? model_input->tensor.size_bytes() : 0;
}

}  // namespace

// Counts the RGB pixels even if they were dropped; held_bytes leaves them out then. Widening width
// first keeps the product out of 32-bit arithmetic.
std::size_t DecodedImage::peak_bytes() const {
  return std::size_t{width} * height * 3 + model_input_bytes(model_input);
}

std::size_t DecodedImage::held_bytes() const {
  return (image ? std::size_t{width} * height * 3 : 0) + model_input_bytes(model_input);
}

}  // namespace quorvel::models

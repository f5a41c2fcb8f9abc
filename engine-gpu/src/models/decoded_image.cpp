#include "quorvel/gpu/models/decoded_image.h"

#include "quorvel/types/duration.h"

namespace quorvel::models {

float DecodedImage::processing_ms(Clock::time_point second_stage_start) const {
  return static_cast<float>(duration_ms(first_stage_end() - start) + duration_ms(Clock::now() - second_stage_start));
}

}  // namespace quorvel::models

#include "image_tensor.h"

#include <cstdint>

#include "quorvel/core/preprocess/preprocess_sizes.h"

namespace quorvel::kernels {

Result<cuda::DeviceBuffer> allocate_image_tensor(const cuda::CudaStream& stream, std::uint32_t width,
                                                 std::uint32_t height, std::string_view alloc_step) {
  QUORVEL_TRY(const std::size_t length, preprocess::checked_tensor_len_3hw(height, width));
  // A length whose byte size overflows asks for the most bytes there are; the
  // driver then refuses the allocation.
  const std::size_t bytes = length > SIZE_MAX / sizeof(float) ? SIZE_MAX : length * sizeof(float);
  return cuda::DeviceBuffer::alloc(stream, bytes, alloc_step);
}

std::optional<int> resize_filter_code(Interpolation interpolation) {
  switch (interpolation) {
    case Interpolation::Nearest: return std::nullopt;
    case Interpolation::Bilinear: return 0;
    case Interpolation::Bicubic: return 1;
    case Interpolation::Lanczos: return 2;
    case Interpolation::Cv2Bilinear: return 3;
  }
  return std::nullopt;
}

}  // namespace quorvel::kernels

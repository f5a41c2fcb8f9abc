/*
 * Decides whether TensorRT can serve a CUDA context: the environment must not disable it, the GPU
 * must be capable enough and the runtime must be found.
 */
#include "quorvel/gpu/trt/availability.h"

#include <cstdlib>

#include "quorvel/gpu/trt/runtime_discovery.h"
#include "quorvel/types/utf8.h"
#include "quorvel/types/white_space.h"

namespace quorvel::trt {

bool trt_disabled_by_environment() {
  const char* value = std::getenv("QUORVEL_ENGINE_TRT_DISABLE");
  return trt_disabled_by(value ? std::optional<std::string_view>(value) : std::nullopt);
}

bool trt_disabled_by(std::optional<std::string_view> value) {
  // A blank value counts as unset, but any other valid text disables it, even "0" or "false".
  return value && is_valid_utf8(*value) && !is_blank(*value);
}

bool meets_trt_minimum_capability(cuda::ComputeCapability capability) {
  return capability.major > 7 || (capability.major == 7 && capability.minor >= 5);
}

bool trt_available_for(const cuda::CudaContext& context) {
  if (trt_disabled_by_environment()) return false;
  const auto capability = context.compute_capability("ctx.compute_capability");
  // A capability that cannot be read means unavailable, not an error.
  if (!capability || !meets_trt_minimum_capability(*capability)) return false;
  return find_tensorrt_runtime().found;
}

}  // namespace quorvel::trt

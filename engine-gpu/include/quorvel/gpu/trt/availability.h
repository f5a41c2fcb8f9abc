// Whether TensorRT may be used: the disabling variable, the minimum compute
// capability, and the engine's one-time decision built from both and the
// runtime discovery.
#pragma once

#include <optional>
#include <string_view>

#include "quorvel/gpu/cuda/context.h"

namespace quorvel::trt {

// QUORVEL_ENGINE_TRT_DISABLE, read on every call: any value that is valid
// UTF-8 and not blank after trimming Unicode white space disables TensorRT
// ("0" and "false" included).
bool trt_disabled_by_environment();

// The rule alone; `value` is absent when the variable is unset.
bool trt_disabled_by(std::optional<std::string_view> value);

// TensorRT needs compute capability 7.5 or higher.
bool meets_trt_minimum_capability(cuda::ComputeCapability capability);

// The engine's decision at creation: not disabled by the variable, the
// capability readable and at least 7.5, and all three runtime libraries
// found. Never fails; anything unreadable just makes TensorRT unavailable.
bool trt_available_for(const cuda::CudaContext& context);

}  // namespace quorvel::trt

// The TensorRT half of a warm-up build's provider plan: the checks, the
// engine-cache directory (key, staleness, key file) and the TensorRT
// registration itself.
#pragma once

#include <optional>

#include "quorvel/gpu/trt/ep.h"
#include "quorvel/types/manifest/trt_config.h"
#include "quorvel/types/result.h"

namespace quorvel::trt {

// For a session built inside a warm-up build with the effective settings (the
// builder's, else the thread's forced ones). In order: rejection trt_disabled
// (QUORVEL_ENGINE_TRT_DISABLE read now); hardware_unsupported_sm below 7.5;
// trt_not_eligible without settings or with their effective mode off; the
// "{}" kind when the runtime is missing. Then the cache key from the ONNX
// bytes, the descriptor, the versions, the GPU and the settings; a stale
// cache directory removed; the directory prepared. Errors: those rejections,
// "IO error: {}". Logs "TRT EP registered for explicit warm-up build" (INFO).
Result<ProviderRegistration> tensorrt_registration(const TrtEpBuilder& builder,
                                                   const std::optional<TrtConfig>& effective_settings);

// "Model {} requires TensorRT but libnvinfer was not found. Install TensorRT
// 10.x (<guide>), or set QUORVEL_ENGINE_TRT_DISABLE=1 to run on the CUDA EP."
std::string tensorrt_missing_text(std::string_view model_id);

}  // namespace quorvel::trt

// Whether a model may be warmed with TensorRT at all: checked before the
// model is loaded for a warm-up and again on the loaded manifest.
#pragma once

#include <string_view>

#include "quorvel/gpu/cuda/context.h"
#include "quorvel/gpu/trt/ep.h"
#include "quorvel/gpu/trt/runtime_discovery.h"
#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"

namespace quorvel::trt {

// A model without [inference.trt] is eligible when its format is "onnx"; with
// the table, when its effective mode is on.
bool warmup_eligible(const ModelManifest& manifest);

// The checks in order, each a TrtWarmupRejection: disabled (trt_disabled),
// not eligible (trt_not_eligible), capability below 7.5
// (hardware_unsupported_sm), runtime missing (trt_runtime_missing).
Result<void> trt_warmup_gate(std::string_view model_id, const ModelManifest& manifest, const GpuIdentity& gpu,
                             const TensorRtRuntime& runtime, bool disabled);

// The same with the GPU identity read from `context` (its error returned), the
// runtime probed and QUORVEL_ENGINE_TRT_DISABLE read now.
Result<void> trt_warmup_gate_for_manifest(const cuda::CudaContext& context, std::string_view model_id,
                                          const ModelManifest& manifest);

}  // namespace quorvel::trt

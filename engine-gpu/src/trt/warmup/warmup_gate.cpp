/*
 * Decides whether a model may start TensorRT warm-up and answers with a typed rejection for the
 * first requirement that fails. The manifest entry point collects the GPU identity, the runtime
 * lookup and the environment switch, then hands them to the gate, which decides from its
 * arguments. If the GPU identity can't be read, that error is returned and the gate never runs.
 */
#include "quorvel/gpu/trt/warmup/warmup_gate.h"

#include <string>

#include "quorvel/gpu/trt/availability.h"

namespace quorvel::trt {
namespace {

QuorvelEngineError rejected(TrtWarmupRejection rejection) {
  return QuorvelEngineError::trt_warmup_rejected(std::move(rejection));
}

}  // namespace

bool warmup_eligible(const ModelManifest& manifest) {
  // Without a trt section the format alone decides, so a plain ONNX model is eligible; with one,
  // its settings decide and the format isn't consulted.
  if (!manifest.trt) return manifest.format == "onnx";
  return trt_effectively_on(*manifest.trt);
}

Result<void> trt_warmup_gate(std::string_view model_id, const ModelManifest& manifest, const GpuIdentity& gpu,
                             const TensorRtRuntime& runtime, bool disabled) {
  // The order of the checks picks the reported reason: when warm-up is disabled and the libraries
  // are missing too, the caller hears trt_disabled.
  if (disabled) return rejected(TrtWarmupRejection::trt_disabled());
  if (!warmup_eligible(manifest)) {
    return rejected(TrtWarmupRejection::trt_not_eligible("model '" + std::string(model_id) +
                                                         "' does not enable [inference.trt] warm-up"));
  }
  if (!meets_trt_minimum_capability({gpu.major, gpu.minor})) {
    return rejected(TrtWarmupRejection::hardware_unsupported_sm("SM " + std::to_string(gpu.major) + "." +
                                                                std::to_string(gpu.minor) +
                                                                " is below TensorRT warm-up minimum SM 7.5"));
  }
  if (!runtime.found) {
    return rejected(TrtWarmupRejection::trt_runtime_missing(
        "libnvinfer, libnvinfer_plugin, or libnvonnxparser was not found on LD_LIBRARY_PATH/system library paths"));
  }
  return ok();
}

Result<void> trt_warmup_gate_for_manifest(const cuda::CudaContext& context, std::string_view model_id,
                                          const ModelManifest& manifest) {
  QUORVEL_TRY(const GpuIdentity gpu, GpuIdentity::from_context(context));
  const TensorRtRuntime runtime = find_tensorrt_runtime();
  return trt_warmup_gate(model_id, manifest, gpu, runtime, trt_disabled_by_environment());
}

}  // namespace quorvel::trt

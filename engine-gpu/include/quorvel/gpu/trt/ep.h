// The execution providers of every ONNX Runtime session: the plan (TensorRT,
// CUDA, CPU in that order of preference) and its registration on a session
// builder. An ordinary load gets CUDA then CPU; TensorRT is only ever put in
// front by a warm-up build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/gpu/cuda/context.h"
#include "quorvel/gpu/ort/ort_library.h"
#include "quorvel/gpu/ort/provider_options.h"
#include "quorvel/gpu/ort/session_options.h"
#include "quorvel/types/manifest/trt_config.h"
#include "quorvel/types/result.h"

namespace quorvel::trt {

// The device behind the engine's context; its identity text enters the
// TensorRT cache key.
struct GpuIdentity {
  std::string name;
  int major = 0;
  int minor = 0;

  // Errors ("ONNX Runtime error: {}"): "ctx.name: {}", "ctx.compute_capability: {}".
  static Result<GpuIdentity> from_context(const cuda::CudaContext& context);

  // "{name}-sm{major}.{minor}".
  std::string identity_text() const;

  friend bool operator==(const GpuIdentity&, const GpuIdentity&) = default;
};

// The CUDA provider's cuDNN convolution algorithm search.
enum class ConvolutionSearch : std::uint8_t { Exhaustive, Heuristic, Default };

enum class ProviderKind : std::uint8_t { TensorRt, Cuda, Cpu };

// One provider to register, with ONNX Runtime's own option keys and values
// (booleans written "1" / "0"). CPU carries no options.
struct ProviderRegistration {
  ProviderKind kind;
  std::vector<ort::ProviderOption> options;
  // What the options name by a path through an open descriptor (TensorRT's
  // cache folder as /proc/self/fd/<n>): a session built with them holds it.
  std::shared_ptr<const void> held = nullptr;
};

// One session's provider plan, filled by the caller; everything is borrowed.
struct TrtEpBuilder {
  // When present, the CUDA provider runs on this stream.
  std::optional<cuda::CUstream> compute_stream;
  int device_ordinal = 0;
  // When present, the CUDA provider's TF32 setting.
  std::optional<bool> tf32_override;
  std::optional<ConvolutionSearch> convolution_search;
  std::string_view model_id;
  const GpuIdentity* gpu_identity = nullptr;
  const std::filesystem::path* onnx_path = nullptr;
  // "preprocess={};postprocess={};precision={}" for the runners.
  std::string_view descriptor;
  // The manifest's [inference.trt] table when it has one.
  const std::optional<TrtConfig>* trt_settings = nullptr;

  // The registrations in plan order. An ordinary load gets CUDA, then CPU,
  // and logs "CUDA EP selected for serving load; normal loads do not build
  // TensorRT engines" (INFO, field model_id) on "quorvel_engine::trt::ep".
  // CUDA's use_tf32 is the override when given, else on without TensorRT
  // settings, else their cuda_tf32. Does not fail on an ordinary load.
  Result<std::vector<ProviderRegistration>> execution_providers() const;
};

// Appends the registrations in order. TensorRT and CUDA failures fail the
// build (ONNX Runtime's message); the CPU provider goes without its arena and
// a failure to add it is only logged.
Result<void> register_providers(const ort::OrtLibrary& library, ort::SessionOptions& options,
                                std::span<const ProviderRegistration> registrations);

}  // namespace quorvel::trt

/*
 * Chooses the execution providers for a session and appends them to the ONNX Runtime options.
 * execution_providers lists TensorRT, CUDA and CPU while a warm-up build is running, and CUDA and
 * CPU otherwise. register_providers turns each entry into its option object in list order, which
 * matters because ONNX Runtime prefers providers that were appended earlier. The CUDA entry is
 * made the same way in both cases, from the builder and the settings in force.
 */
#include "quorvel/gpu/trt/ep.h"

#include <cstdint>
#include <string>

#include "quorvel/gpu/trt/tensorrt_provider.h"
#include "quorvel/gpu/trt/warmup/warmup_build.h"
#include "quorvel/lifetime/immortal.h"
#include "quorvel/types/logging.h"

namespace quorvel::trt {
namespace {

constexpr std::string_view kLogTarget = "quorvel_engine::trt::ep";

std::string_view flag(bool value) { return value ? "1" : "0"; }

std::string_view search_spelling(ConvolutionSearch search) {
  switch (search) {
    case ConvolutionSearch::Exhaustive: return "EXHAUSTIVE";
    case ConvolutionSearch::Heuristic: return "HEURISTIC";
    case ConvolutionSearch::Default: return "DEFAULT";
  }
  // Reached only by a value outside the three enumerators, which then gets the heuristic search.
  return "HEURISTIC";
}

ProviderRegistration cuda_registration(const TrtEpBuilder& builder, const std::optional<TrtConfig>& settings) {
  // The builder's override wins. Without one, TF32 is on when there are no settings, and otherwise
  // follows cuda_tf32.
  const bool use_tf32 = builder.tf32_override.value_or(!settings || settings->cuda_tf32);
  ProviderRegistration cuda{ProviderKind::Cuda, {}};
  cuda.options.push_back({"device_id", std::to_string(builder.device_ordinal)});
  cuda.options.push_back({"use_tf32", std::string(flag(use_tf32))});
  // Left out when unset, so that the provider keeps its own default.
  if (builder.convolution_search) {
    cuda.options.push_back({"cudnn_conv_algo_search", std::string(search_spelling(*builder.convolution_search))});
  }
  // The stream is passed as its address in decimal text, so 0x10 would read "16". Text holds no
  // ownership: the stream has to outlive the sessions that use it.
  if (builder.compute_stream) {
    cuda.options.push_back({"has_user_compute_stream", "1"});
    cuda.options.push_back(
        {"user_compute_stream", std::to_string(reinterpret_cast<std::uintptr_t>(*builder.compute_stream))});
  }
  return cuda;
}

}  // namespace

Result<GpuIdentity> GpuIdentity::from_context(const cuda::CudaContext& context) {
  QUORVEL_TRY(std::string name, context.device_name("ctx.name"));
  QUORVEL_TRY(const cuda::ComputeCapability capability, context.compute_capability("ctx.compute_capability"));
  return GpuIdentity{std::move(name), capability.major, capability.minor};
}

// A device "X" with capability 8.6 gives "X-sm8.6". The text goes into the cache key, so a new
// spelling would select other folders.
std::string GpuIdentity::identity_text() const {
  return name + "-sm" + std::to_string(major) + "." + std::to_string(minor);
}

Result<std::vector<ProviderRegistration>> TrtEpBuilder::execution_providers() const {
  // An empty optional that outlives the call, so that the reference below has something to bind to
  // when trt_settings is null.
  static const Immortal<std::optional<TrtConfig>> kNoSettings;
  const std::optional<TrtConfig>& settings = trt_settings != nullptr ? *trt_settings : *kNoSettings;
  if (trt_warmup_build_depth() > 0) {
    // Inside a warm-up build: the manifest's table wins over the build's own settings.
    const std::optional<TrtConfig> effective = settings ? settings : trt_forced_config();
    // A refused or failed TensorRT registration fails the whole call. A warm-up build does not
    // quietly go on with CUDA alone.
    QUORVEL_TRY(ProviderRegistration tensorrt, tensorrt_registration(*this, effective));
    return std::vector<ProviderRegistration>{
        std::move(tensorrt), cuda_registration(*this, effective), {ProviderKind::Cpu, {}}};
  }
  log_event(LogLevel::Info, kLogTarget, "CUDA EP selected for serving load; normal loads do not build TensorRT engines",
            {{"model_id", std::string(model_id)}});
  return std::vector<ProviderRegistration>{cuda_registration(*this, settings), {ProviderKind::Cpu, {}}};
}

// The first TensorRT or CUDA failure ends the loop, and providers appended before it stay in the
// options. A CPU failure is only logged.
Result<void> register_providers(const ort::OrtLibrary& library, ort::SessionOptions& options,
                                std::span<const ProviderRegistration> registrations) {
  for (const ProviderRegistration& registration : registrations) {
    switch (registration.kind) {
      case ProviderKind::TensorRt: {
        QUORVEL_TRY(const ort::TensorRtProviderOptions tensorrt,
                    ort::TensorRtProviderOptions::create(library, registration.options));
        if (auto done = options.append_provider(tensorrt); !done) return std::move(done).error();
        break;
      }
      case ProviderKind::Cuda: {
        QUORVEL_TRY(const ort::CudaProviderOptions cuda,
                    ort::CudaProviderOptions::create(library, registration.options));
        if (auto done = options.append_provider(cuda); !done) return std::move(done).error();
        break;
      }
      case ProviderKind::Cpu:
        // Sessions still run without an explicit CPU registration: ONNX
        // Runtime falls back to its CPU provider on its own.
        if (auto done = options.append_cpu_provider(false); !done) {
          log_event(LogLevel::Warn, kLogTarget, "CPU execution provider registration failed",
                    {{"error", done.error().display()}});
        }
        break;
    }
  }
  return ok();
}

}  // namespace quorvel::trt

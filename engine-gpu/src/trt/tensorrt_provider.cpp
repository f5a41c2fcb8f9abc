/*
 * Builds the TensorRT provider registration for a warm-up build. tensorrt_registration looks for
 * the runtime, checks that warm-up is permitted, turns the model and its settings into a cache
 * key, prepares the matching folder and then writes the provider's options. No cache folder is
 * touched until the checks have passed. The registration shares ownership of the open folder,
 * because its options name that folder by descriptor.
 */
#include "quorvel/gpu/trt/tensorrt_provider.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "quorvel/core/hash.h"
#include "quorvel/gpu/trt/availability.h"
#include "quorvel/gpu/trt/cache.h"
#include "quorvel/gpu/trt/profile_shapes.h"
#include "quorvel/gpu/trt/runtime_discovery.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/path_text.h"
#include "quorvel/types/utf8.h"

namespace quorvel::trt {
namespace {

constexpr std::string_view kLogTarget = "quorvel_engine::trt::ep";
constexpr std::string_view kInstallGuide =
    "https://docs.nvidia.com/deeplearning/tensorrt/latest/installing-tensorrt/installing.html";

std::string_view flag(bool value) { return value ? "1" : "0"; }

QuorvelEngineError rejected(TrtWarmupRejection rejection) {
  return QuorvelEngineError::trt_warmup_rejected(std::move(rejection));
}

// A value that is not valid UTF-8 is ignored as if it were unset. The view points into the
// environment, so it is meant for immediate use.
std::optional<std::string_view> cache_dir_override() {
  const char* value = std::getenv("QUORVEL_ENGINE_TRT_CACHE_DIR");
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string_view(value);
}

// The first failing check decides the error: the environment switch, then the GPU, the model's
// settings and last the libraries. Success also means that settings holds a value, which
// tensorrt_registration relies on. The builder must carry a GPU identity by the time this runs.
Result<void> check_warmup_allowed(const TrtEpBuilder& builder, const std::optional<TrtConfig>& settings,
                                  const TensorRtRuntime& runtime) {
  if (trt_disabled_by_environment()) return rejected(TrtWarmupRejection::trt_disabled());
  const GpuIdentity& gpu = *builder.gpu_identity;
  if (!meets_trt_minimum_capability({gpu.major, gpu.minor})) {
    return rejected(TrtWarmupRejection::hardware_unsupported_sm("SM " + std::to_string(gpu.major) + "." +
                                                                std::to_string(gpu.minor) +
                                                                " is below TensorRT warm-up minimum SM 7.5"));
  }
  if (!settings || !trt_effectively_on(*settings)) {
    return rejected(TrtWarmupRejection::trt_not_eligible("model '" + std::string(builder.model_id) +
                                                         "' does not enable [inference.trt] warm-up"));
  }
  // Unlike the cases above, a missing runtime is a plain message error and not a warm-up
  // rejection.
  if (!runtime.found) return QuorvelEngineError::message(tensorrt_missing_text(builder.model_id));
  return ok();
}

}  // namespace

std::string tensorrt_missing_text(std::string_view model_id) {
  return "Model " + std::string(model_id) + " requires TensorRT but libnvinfer was not found. Install TensorRT 10.x (" +
         std::string(kInstallGuide) + "), or set QUORVEL_ENGINE_TRT_DISABLE=1 to run on the CUDA EP.";
}

Result<ProviderRegistration> tensorrt_registration(const TrtEpBuilder& builder,
                                                   const std::optional<TrtConfig>& effective_settings) {
  const TensorRtRuntime runtime = find_tensorrt_runtime();
  if (auto allowed = check_warmup_allowed(builder, effective_settings, runtime); !allowed) {
    return std::move(allowed).error();
  }
  // The check above has refused empty settings, so there is a value to refer to.
  const TrtConfig& settings = *effective_settings;

  // The key takes in a hash of the model file and not its path, so an edited model selects another
  // folder.
  QUORVEL_TRY(std::string onnx_sha256, hash::hash_file(*builder.onnx_path));
  // Whatever can change a built engine belongs in this input. A setting left out would let an
  // engine built under the old value be picked up under the new one. A version that could not be
  // read goes in as "unknown".
  const TrtCacheKeyInput key_input{
      .onnx_sha256 = std::move(onnx_sha256),
      .manifest_sha256 = hex_sha256(builder.descriptor),
      .ort_version = std::string(ort_version_text()),
      .trt_version = runtime.version.value_or("unknown"),
      .cuda_version = std::string(kCudaVersionText),
      .gpu_identity = builder.gpu_identity->identity_text(),
      .profile_shapes_json = profile_shapes_json(settings.profile_min, settings.profile_opt, settings.profile_max),
      .precision = std::string(spelling(settings.precision)),
      .builder_optimization_level = settings.builder_optimization_level,
      .engine_hw_compatible = settings.engine_hw_compatible,
  };
  const TrtCacheKey key = trt_cache_key(key_input);
  const std::filesystem::path cache_dir = trt_cache_root_from_env(cache_dir_override()) / key.short_key;
  // Has to come before the preparation. In the other order, a stale folder would be removed
  // together with the key file just written into it.
  if (auto fresh = discard_stale_cache_dir(cache_dir, *builder.onnx_path); !fresh) return std::move(fresh).error();
  QUORVEL_TRY(OutputFolder prepared, prepare_trt_cache_dir(cache_dir, key.full_hash));
  // The registration keeps a share of this folder, so the descriptor stays open after the function
  // returns. Once it was closed, the /proc path would lead nowhere, or to whatever reused the
  // number.
  const auto cache_folder = std::make_shared<const OutputFolder>(std::move(prepared));
  // The provider resolves its paths again for every file it writes: through
  // the held descriptor they reach the folder the walk checked, and only it.
  const std::string held_path = "/proc/self/fd/" + std::to_string(cache_folder->descriptor());
  // Serves the log only, where a descriptor path would tell a reader nothing; the provider gets
  // held_path.
  const std::string cache_path = path_display(cache_dir);
  log_event(LogLevel::Info, kLogTarget, "TRT EP registered for explicit warm-up build",
            {{"model_id", std::string(builder.model_id)},
             {"precision", key_input.precision},
             {"builder_optimization_level", std::to_string(settings.builder_optimization_level)},
             {"engine_hw_compatible", settings.engine_hw_compatible ? "true" : "false"},
             {"cache_dir", cache_path},
             {"fallback", "CUDA→CPU"}});

  ProviderRegistration tensorrt{ProviderKind::TensorRt, {}, cache_folder};
  auto& options = tensorrt.options;
  options.push_back({"device_id", std::to_string(builder.device_ordinal)});
  // The engine cache and the timing cache are both switched on and share the one folder.
  options.push_back({"trt_engine_cache_enable", "1"});
  options.push_back({"trt_engine_cache_path", held_path});
  options.push_back({"trt_timing_cache_enable", "1"});
  options.push_back({"trt_timing_cache_path", held_path});
  options.push_back({"trt_builder_optimization_level", std::to_string(settings.builder_optimization_level)});
  options.push_back({"trt_engine_hw_compatible", std::string(flag(settings.engine_hw_compatible))});
  // At most one of these two options is sent. For a different precision neither is, and the
  // provider's defaults apply.
  if (settings.precision == TrtPrecision::Int8) options.push_back({"trt_int8_enable", "1"});
  if (settings.precision == TrtPrecision::Fp16) options.push_back({"trt_fp16_enable", "1"});
  // The address is written as a decimal number. The registration does not keep the stream alive,
  // so its owner has to.
  if (builder.compute_stream) {
    options.push_back(
        {"user_compute_stream", std::to_string(reinterpret_cast<std::uintptr_t>(*builder.compute_stream))});
  }
  // An absent or empty profile adds no option, because format_profile_shapes returns nothing for
  // both. The three bounds are handled separately, so one can be sent without the others.
  if (auto shapes = format_profile_shapes(settings.profile_min)) options.push_back({"trt_profile_min_shapes", *shapes});
  if (auto shapes = format_profile_shapes(settings.profile_opt)) options.push_back({"trt_profile_opt_shapes", *shapes});
  if (auto shapes = format_profile_shapes(settings.profile_max)) options.push_back({"trt_profile_max_shapes", *shapes});
  return tensorrt;
}

}  // namespace quorvel::trt

// Engine creation and teardown.
#include <algorithm>
#include <climits>

#include "quorvel/gpu/engine/decode_workers.h"
#include "quorvel/gpu/engine/engine.h"
#include "quorvel/gpu/engine/runner_selection.h"
#include "quorvel/gpu/trt/availability.h"
#include "quorvel/gpu/trt/warmup/warmup_registry.h"

namespace quorvel {
namespace {

// Auto and cpu both open device 0: the engine always runs on a CUDA device.
std::uint32_t cuda_ordinal_for(const Device& requested) { return requested.is_cuda() ? requested.ordinal() : 0; }

// In this order, so that a faulty source fails creation at its own step.
Result<ImageKernels> compile_image_kernels(const std::shared_ptr<const cuda::CudaContext>& context) {
  QUORVEL_TRY(auto letterbox, kernels::LetterboxKernel::compile(context));
  QUORVEL_TRY(auto center_crop, kernels::CenterCropKernel::compile(context));
  QUORVEL_TRY(auto resize, kernels::ResizeKernel::compile(context));
  QUORVEL_TRY(auto resize_crop, kernels::ResizeCropKernel::compile(context));
  return ImageKernels{std::move(letterbox), std::move(center_crop), std::move(resize), std::move(resize_crop)};
}

// Handles that outlive the engine must still resolve its shared state (and
// then report their model unloaded), so one reference is kept for the rest of
// the process on purpose.
void keep_until_process_exit(const std::shared_ptr<const EngineInner>& inner) {
  [[maybe_unused]] auto* kept = std::make_unique<std::shared_ptr<const EngineInner>>(inner).release();
}

}  // namespace

Result<std::unique_ptr<Engine>> Engine::create(EngineConfig config) {
  return create(std::move(config), build_loaded_model_inner);
}

Result<std::unique_ptr<Engine>> Engine::create(EngineConfig config, RunnerBuilder build_runner) {
  // Everything below is released in reverse order on a failure, the claim last.
  QUORVEL_TRY(EngineClaim claim, EngineClaim::acquire());
  const std::uint32_t ordinal = cuda_ordinal_for(config.device());
  // The driver numbers devices with an int; a larger ordinal names no device.
  QUORVEL_TRY(auto context, cuda::CudaContext::open(static_cast<int>(std::min<std::uint32_t>(ordinal, INT_MAX))));
  QUORVEL_TRY(ImageKernels kernels, compile_image_kernels(context));
  QUORVEL_TRY(JpegDecoder shared_decoder, JpegDecoder::create(context, JpegDecoder::FallbackReport::Warn));
  QUORVEL_TRY(DecoderPool decoder_pool, DecoderPool::create(context, quorvel::encoder_decode_workers()));
  const bool trt_available = trt::trt_available_for(*context);
  auto inner =
      std::make_shared<const EngineInner>(std::move(config), Device::cuda(ordinal), std::move(context),
                                          std::move(kernels), std::move(shared_decoder), std::move(decoder_pool));
  return std::make_unique<Engine>(ConstructionKey(), std::move(claim), std::move(inner), trt_available,
                                  std::move(build_runner));
}

Engine::Engine(ConstructionKey, EngineClaim claim, std::shared_ptr<const EngineInner> inner, bool trt_available,
               RunnerBuilder build_runner)
    : claim_(std::move(claim)),
      inner_(std::move(inner)),
      trt_available_(trt_available),
      build_runner_(std::move(build_runner)),
      trt_warmups_(std::make_unique<trt::TrtWarmupRegistry>()) {}

Engine::~Engine() {
  // First, while the registry still holds the entries the workers commit into.
  trt_warmups_->join_for_shutdown();
  mark_models_dead();
  clear_pipelines();
  mark_audio_ensembles_dead();
  keep_until_process_exit(inner_);
  claim_.release();
}

}  // namespace quorvel

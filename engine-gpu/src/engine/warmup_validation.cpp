#include "quorvel/gpu/engine/warmup_validation.h"

#include <optional>
#include <type_traits>
#include <variant>

#include "quorvel/gpu/models/runners.h"
#include "quorvel/gpu/trt/warmup/canned_input.h"

namespace quorvel {
namespace {

template <class Value>
Result<void> discard(Result<Value> outcome) {
  if (!outcome) return std::move(outcome).error();
  return ok();
}

// The image request the runner serves, without per-request options.
template <ServesImages Runner>
Result<void> serve_canned(const Runner& runner, const RunnerRequest& request, const ImageInput& image) {
  if constexpr (DetectsImages<Runner>) {
    return discard(runner.detect(request, image, DetectOverrides{}));
  } else if constexpr (ClassifiesImages<Runner>) {
    return discard(runner.classify(request, image, std::nullopt));
  } else {
    return discard(runner.embed(request, image));
  }
}

}  // namespace

Result<void> validate_warmed_runner(const EngineInner& engine, const LoadedModelInner& runner,
                                    const LoadedModel& entry) {
  const ModelManifest& manifest = *entry.manifest;
  return std::visit(
      [&]<class Runner>(const std::shared_ptr<Runner>& model) -> Result<void> {
        if constexpr (ServesImages<Runner>) {
          QUORVEL_TRY(const ImageInput image, trt::canned_image_input(manifest));
          if constexpr (BorrowsDecoder<Runner>) {
            QUORVEL_TRY(JpegDecoder decoder, JpegDecoder::create(engine.context, JpegDecoder::FallbackReport::Warn));
            return serve_canned(*model, engine.runner_request(&decoder), image);
          } else {
            return serve_canned(*model, engine.runner_request(), image);
          }
        } else if constexpr (std::is_same_v<Runner, AudioModel>) {
          QUORVEL_TRY(const AudioInput silence, trt::canned_audio_input(manifest));
          return discard(model->detect_inner(silence, AudioDetectOverrides{}));
        } else if constexpr (std::is_same_v<Runner, RawAudioModel>) {
          QUORVEL_TRY(const AudioInput silence, trt::canned_audio_input(manifest));
          return discard(model->detect_inner(silence, AudioDetectOverrides{}, *entry.labels));
        } else {
          static_assert(std::is_same_v<Runner, AudioEventModel>, "every runner kind has its validation inference");
          QUORVEL_TRY(const AudioInput silence, trt::canned_audio_input(manifest));
          return discard(model->detect(silence, AudioEventOverrides{}, *entry.labels));
        }
      },
      runner);
}

}  // namespace quorvel

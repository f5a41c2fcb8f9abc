/*
 * Runs one inference with canned input on a freshly built runner, so that a runner which loads but
 * cannot serve is caught before it is put to use. The visit sorts runners by what they can do:
 * image runners get a canned image, audio runners a canned recording. Only success or the error
 * counts; the result itself is thrown away.
 */
#include "quorvel/gpu/engine/warmup_validation.h"

#include <optional>
#include <variant>

#include "quorvel/gpu/models/runners.h"
#include "quorvel/gpu/trt/warmup/canned_input.h"

namespace quorvel {
namespace {

// Drops the value and keeps the error, which brings results of different types to the one return
// type of the visit.
template <class Value>
Result<void> discard(Result<Value> outcome) {
  if (!outcome) return std::move(outcome).error();
  return ok();
}

// The image request the runner serves, without per-request options.
template <ServesImages Runner>
Result<void> serve_canned(const Runner& runner, const RunnerRequest& request, const ImageInput& image) {
  // The first matching capability decides, so one call per runner is made; embed is what remains
  // for runners that neither detect nor classify.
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
            // Validation makes a decoder of its own instead of using one that requests share. It
            // must outlive serve_canned, because the request only points to it.
            QUORVEL_TRY(JpegDecoder decoder, JpegDecoder::create(engine.context, JpegDecoder::FallbackReport::Warn));
            return serve_canned(*model, engine.runner_request(&decoder), image);
          } else {
            return serve_canned(*model, engine.runner_request(), image);
          }
        } else if constexpr (ScoresRecordings<Runner>) {
          QUORVEL_TRY(const AudioInput silence, trt::canned_audio_input(manifest));
          const AudioDetectOverrides defaults;
          // Audio runs in two steps, and both get the same overrides and labels: the loaded
          // request was prepared for exactly these.
          QUORVEL_TRY(const typename Runner::LoadedRequest loaded,
                      model->load_request(silence, defaults, *entry.labels));
          return discard(model->detect_loaded(loaded, defaults, *entry.labels));
        } else {
          // A new runner class without a matching branch stops the build here.
          static_assert(DetectsAudioEvents<Runner>, "every runner kind has its validation inference");
          QUORVEL_TRY(const AudioInput silence, trt::canned_audio_input(manifest));
          QUORVEL_TRY(const typename Runner::LoadedRequest loaded, model->load_request(silence, *entry.labels));
          return discard(model->detect_loaded(loaded, AudioEventOverrides{}, *entry.labels));
        }
      },
      runner);
}

}  // namespace quorvel

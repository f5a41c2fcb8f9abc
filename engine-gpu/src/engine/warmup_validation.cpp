#include "quorvel/gpu/engine/warmup_validation.h"

#include <type_traits>
#include <variant>

#include "quorvel/core/postprocess/detect_overrides.h"
#include "quorvel/gpu/models/audio/audio_model.h"
#include "quorvel/gpu/models/audio/raw_audio_model.h"
#include "quorvel/gpu/models/classifier.h"
#include "quorvel/gpu/models/encoder.h"
#include "quorvel/gpu/models/tiled.h"
#include "quorvel/gpu/models/yolo.h"
#include "quorvel/gpu/trt/canned_input.h"

namespace quorvel {
namespace {

template <class Value>
Result<void> discard(Result<Value> outcome) {
  if (!outcome) return std::move(outcome).error();
  return ok();
}

}  // namespace

Result<void> validate_warmed_runner(const EngineInner& engine, const LoadedModelInner& runner,
                                    const LoadedModel& entry) {
  const ModelManifest& manifest = *entry.manifest;
  return std::visit(
      [&]<class Runner>(const std::shared_ptr<Runner>& model) -> Result<void> {
        if constexpr (std::is_same_v<Runner, YoloModel>) {
          QUORVEL_TRY(const ImageInput image, trt::canned_image_input(manifest));
          return discard(model->detect_impl(engine.context, engine.kernels.letterbox, &engine.kernels.resize, image,
                                            DetectOverrides{}));
        } else if constexpr (std::is_same_v<Runner, TiledModel>) {
          QUORVEL_TRY(const ImageInput image, trt::canned_image_input(manifest));
          return discard(model->detect_tiled(engine.context, image, DetectOverrides{}));
        } else if constexpr (std::is_same_v<Runner, ClassifierModel>) {
          QUORVEL_TRY(const ImageInput image, trt::canned_image_input(manifest));
          QUORVEL_TRY(JpegDecoder decoder, JpegDecoder::create(engine.context, JpegDecoder::FallbackReport::Warn));
          return discard(model->classify(engine.context, engine.kernels, decoder, image, std::nullopt));
        } else if constexpr (std::is_same_v<Runner, EncoderModel>) {
          QUORVEL_TRY(const ImageInput image, trt::canned_image_input(manifest));
          QUORVEL_TRY(JpegDecoder decoder, JpegDecoder::create(engine.context, JpegDecoder::FallbackReport::Warn));
          return discard(model->embed(engine.context, engine.kernels, decoder, image));
        } else if constexpr (std::is_same_v<Runner, AudioModel>) {
          QUORVEL_TRY(const AudioInput silence, trt::canned_audio_input(manifest));
          return discard(model->detect_inner(silence, AudioDetectOverrides{}));
        } else if constexpr (std::is_same_v<Runner, RawAudioModel>) {
          QUORVEL_TRY(const AudioInput silence, trt::canned_audio_input(manifest));
          return discard(model->detect_inner(silence, AudioDetectOverrides{}, *entry.labels));
        } else {
          // Event detectors are never eligible for a warm-up, so none reaches one.
          return QuorvelEngineError::is_audio_model(manifest.id, std::string(manifest.preprocess_method.spelling()));
        }
      },
      runner);
}

}  // namespace quorvel

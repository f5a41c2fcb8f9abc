/*
 * Runs one detection request on a loaded model. Control passes through refusals in turn (unusable
 * handle, audio input, classifying postprocess, invalid threshold), then takes the engine, and a
 * visit on the runner variant makes the call. The manifest checks judge by the declared methods,
 * while the visit judges by the runner class actually held, so an alternative that cannot detect
 * ends in an error there too.
 */
#include "quorvel/gpu/detect.h"

#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "quorvel/core/postprocess/confidence_threshold.h"
#include "quorvel/gpu/models/tiled.h"
#include "quorvel/gpu/models/yolo.h"

namespace quorvel::detect {
namespace {

QuorvelEngineError is_classifier(const ModelManifest& manifest) {
  return QuorvelEngineError::is_classifier(manifest.id, std::string(manifest.postprocess_method.spelling()));
}

QuorvelEngineError is_audio_model(const ModelManifest& manifest) {
  return QuorvelEngineError::is_audio_model(manifest.id, std::string(manifest.preprocess_method.spelling()));
}

}  // namespace

Result<void> refuse_audio_model(const ModelManifest& manifest) {
  if (!manifest.preprocess_method.is_image()) return is_audio_model(manifest);
  return ok();
}

Result<void> validate_vision_detector(const ModelManifest& manifest) {
  if (auto vision = refuse_audio_model(manifest); !vision) return vision;
  // Kinds outside these three pass, Embedding among them. An image encoder therefore gets through
  // this check and is refused in detect, by the branch for EncoderModel.
  switch (manifest.postprocess_method.kind()) {
    case PostprocessKind::Softmax:
    case PostprocessKind::Sigmoid:
    case PostprocessKind::MultiLabel:
      return is_classifier(manifest);
    default:
      return ok();
  }
}

Result<DetectResult> detect(const ModelHandle& handle, const ImageInput& image, const DetectOverrides& overrides) {
  if (auto usable = handle.ensure_usable(); !usable) return std::move(usable).error();
  // Keeps the runner alive for the call even if the model is reloaded meanwhile.
  const std::shared_ptr<const LoadedModel> model = handle.shared_model();
  const ModelManifest& manifest = *model->manifest;
  if (auto valid = validate_vision_detector(manifest); !valid) return std::move(valid).error();
  // Only a check: the runner resolves its own threshold from the same overrides.
  if (auto threshold = postprocess::resolve_confidence_threshold(overrides.threshold,
                                                                 manifest.confidence_threshold.value_or(0.0f));
      !threshold) {
    return std::move(threshold).error();
  }
  // ensure_usable only looked at the engine; this takes a strong reference. It keeps the context
  // and kernels, which the runners receive by reference, in existence until the call returns.
  QUORVEL_TRY(const std::shared_ptr<const EngineInner> engine, handle.engine());

  return std::visit(
      [&]<class Runner>(const std::shared_ptr<Runner>& runner) -> Result<DetectResult> {
        if constexpr (std::is_same_v<Runner, YoloModel>) {
          return runner->detect_impl(engine->context, engine->kernels.letterbox, &engine->kernels.resize, image,
                                     overrides);
        } else if constexpr (std::is_same_v<Runner, TiledModel>) {
          return runner->detect_tiled(engine->context, image, overrides);
        } else if constexpr (std::is_same_v<Runner, ClassifierModel> || std::is_same_v<Runner, EncoderModel>) {
          // Encoders share the classifier refusal: both serve images, so the audio error below
          // would mislead the caller.
          return is_classifier(manifest);
        } else {
          return is_audio_model(manifest);
        }
      },
      model->inner);
}

}  // namespace quorvel::detect

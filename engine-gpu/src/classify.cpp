/*
 * Classifies an image with a loaded model. A handle is first turned into a call that holds the
 * engine, the model and its classifier runner; unloaded handles, audio models and detectors are
 * refused on the way. The call then takes the engine's shared decoder and runs the classifier with
 * it.
 */
#include "quorvel/gpu/classify.h"

#include <string>
#include <type_traits>
#include <variant>

#include "classify_call.h"
#include "classify_decoder_lock.h"
#include "quorvel/gpu/detect.h"
#include "quorvel/gpu/models/classifier.h"

namespace quorvel::classify {
namespace {

QuorvelEngineError is_detector(const ModelManifest& manifest) {
  return QuorvelEngineError::is_detector(manifest.id, std::string(manifest.postprocess_method.spelling()));
}

}  // namespace

Result<void> validate_vision_classifier(const ModelManifest& manifest) {
  // Audio models are refused first; otherwise they could reach the default case and be reported as
  // detectors.
  if (auto vision = detect::refuse_audio_model(manifest); !vision) return vision;
  switch (manifest.postprocess_method.kind()) {
    case PostprocessKind::Softmax:
    case PostprocessKind::Sigmoid:
      return ok();
    default:
      return is_detector(manifest);
  }
}

Result<ClassifierCall> open_classifier_call(const ModelHandle& handle) {
  if (auto usable = handle.ensure_usable(); !usable) return std::move(usable).error();
  // This share keeps the model, and the manifest reference taken from it, valid even if the model
  // is unloaded meanwhile.
  std::shared_ptr<const LoadedModel> model = handle.shared_model();
  const ModelManifest& manifest = *model->manifest;
  if (auto valid = validate_vision_classifier(manifest); !valid) return std::move(valid).error();
  QUORVEL_TRY(std::shared_ptr<const EngineInner> engine, handle.engine());
  // The manifest has passed, but the runner's actual type decides. Detector and audio runners each
  // get their own error.
  QUORVEL_TRY(ClassifierModel* const runner,
              std::visit(
                  [&]<class Runner>(const std::shared_ptr<Runner>& held) -> Result<ClassifierModel*> {
                    if constexpr (std::is_same_v<Runner, ClassifierModel>) {
                      return held.get();
                    } else if constexpr (std::is_same_v<Runner, YoloModel> || std::is_same_v<Runner, EncoderModel> ||
                                         std::is_same_v<Runner, TiledModel>) {
                      return is_detector(manifest);
                    } else {
                      return QuorvelEngineError::is_audio_model(manifest.id,
                                                                std::string(manifest.preprocess_method.spelling()));
                    }
                  },
                  model->inner));
  // The runner is a raw pointer into the model, so the call carries the model with it. Moving the
  // shared pointer does not move the runner.
  return ClassifierCall{std::move(engine), std::move(model), runner};
}

Result<ClassifyResult> classify(const ModelHandle& handle, const ImageInput& image,
                                std::optional<std::uint32_t> top_k) {
  QUORVEL_TRY(const ClassifierCall call, open_classifier_call(handle));
  const EngineInner& engine = *call.engine;
  // Taken after the handle is accepted, so a refused request never waits for the decoder. The
  // access is held until the classifier returns.
  QUORVEL_TRY(GuardedDecoder::Access decoder, lock_engine_decoder(engine.shared_decoder));
  return call.runner->classify(engine.context, engine.kernels, decoder.decoder, image, top_k);
}

}  // namespace quorvel::classify

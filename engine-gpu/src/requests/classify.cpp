#include "quorvel/gpu/requests/classify.h"

#include <string>
#include <variant>

#include "classify_call.h"
#include "classify_decoder_lock.h"
#include "quorvel/gpu/models/runners.h"
#include "quorvel/gpu/requests/detect.h"
#include "quorvel/types/manifest/model_kind.h"

namespace quorvel::classify {
namespace {

QuorvelEngineError is_detector(const ModelManifest& manifest) {
  return QuorvelEngineError::is_detector(manifest.id, std::string(manifest.postprocess_method.spelling()));
}

// Any runner but the classifier is refused by the manifest it was loaded from.
QuorvelEngineError not_a_classifier(const ModelManifest& manifest) {
  if (manifest.preprocess_method.is_image()) return is_detector(manifest);
  return QuorvelEngineError::is_audio_model(manifest.id, std::string(manifest.preprocess_method.spelling()));
}

}  // namespace

Result<void> validate_vision_classifier(const ModelManifest& manifest) {
  if (auto vision = detect::refuse_audio_model(manifest); !vision) return vision;
  if (is_classifier_method(manifest.postprocess_method.kind())) return ok();
  return is_detector(manifest);
}

Result<ClassifierCall> open_classifier_call(const ModelHandle& handle) {
  return requests::open_runner_call<ClassifierModel>(handle, validate_vision_classifier, not_a_classifier);
}

Result<ClassifyResult> classify(const ModelHandle& handle, const ImageInput& image,
                                std::optional<std::uint32_t> top_k) {
  QUORVEL_TRY(const ClassifierCall call, open_classifier_call(handle));
  const EngineInner& engine = *call.engine;
  QUORVEL_TRY(GuardedDecoder::Access decoder, lock_engine_decoder(engine.shared_decoder));
  return call.runner->classify(engine.runner_request(&decoder.decoder), image, top_k);
}

}  // namespace quorvel::classify

/*
 * Classifies images in two stages: the first checks the model and decodes the image under a
 * decoder's lock, the second runs the classifier on the decoded image. A single call runs both in
 * turn, while classify_each hands them to run_decode_ahead as separate callbacks. The
 * DecodedRequest passed between them owns the engine and the model, so the second stage needs
 * nothing from the handle.
 */
#include "quorvel/gpu/requests/classify.h"

#include <string>
#include <variant>

#include "classify_call.h"
#include "classify_decoder_lock.h"
#include "decoded_request.h"
#include "quorvel/gpu/models/runners.h"
#include "quorvel/gpu/requests/decode_ahead.h"
#include "quorvel/gpu/requests/detect.h"
#include "quorvel/types/manifest/model_kind.h"

namespace quorvel::classify {
namespace {

QuorvelEngineError is_detector(const ModelManifest& manifest) {
  return QuorvelEngineError::is_detector(manifest.id, std::string(manifest.postprocess_method.spelling()));
}

// Any runner but the classifier is refused by the manifest it was loaded from.
QuorvelEngineError not_a_classifier(const ModelManifest& manifest) {
  // The error quotes the method that gave the model away: the postprocess spelling for an image
  // model, the preprocess spelling for an audio one.
  if (manifest.preprocess_method.is_image()) return is_detector(manifest);
  return QuorvelEngineError::is_audio_model(manifest.id, std::string(manifest.preprocess_method.spelling()));
}

// The checks, then the classifier's first stage with the engine's pool
// decoder `pool_decoder` when the pool has or can make that entry, else its
// shared decoder, held for the first stage only.
Result<requests::DecodedRequest> decode_for_classify(const ModelHandle& handle, const ImageInput& image,
                                                     std::optional<std::size_t> pool_decoder) {
  QUORVEL_TRY(ClassifierCall call, open_classifier_call(handle));
  // The test is whether an index was given, not its value, so index 0 still picks a pool entry.
  const GuardedDecoder* pooled = pool_decoder ? call.engine->decoder_pool.entry(*pool_decoder) : nullptr;
  QUORVEL_TRY(GuardedDecoder::Access decoder,
              lock_engine_decoder(pooled ? *pooled : call.engine->shared_decoder, call.model->manifest->id));
  QUORVEL_TRY(models::DecodedImage decoded, decoder.run([&] {
    return call.runner->decode_image(call.engine->runner_request(&decoder.decoder), image);
  }));
  // The returned request takes over the engine before `decoder` is destroyed, so the engine that
  // holds the locked decoder is still alive when the lock is let go.
  return requests::DecodedRequest{std::move(call.engine), std::move(call.model), std::move(decoded)};
}

// The classifier's second stage; the first stage refused any other runner.
Result<ClassifyResult> classify_decoded(const requests::DecodedRequest& decoded, std::optional<std::uint32_t> top_k) {
  // std::get throws if the variant holds another runner. The reference borrows from `decoded`,
  // which must outlive the call.
  const ClassifierModel& runner = *std::get<std::shared_ptr<ClassifierModel>>(decoded.model->inner);
  return runner.classify_decoded(decoded.engine->runner_request(), decoded.image, top_k);
}

}  // namespace

Result<void> validate_vision_classifier(const ModelManifest& manifest) {
  // The audio check comes first, so an audio model is told that it is one instead of being called
  // a detector.
  if (auto vision = detect::refuse_audio_model(manifest); !vision) return vision;
  if (is_classifier_method(manifest.postprocess_method.kind())) return ok();
  return is_detector(manifest);
}

Result<ClassifierCall> open_classifier_call(const ModelHandle& handle) {
  return requests::open_runner_call<ClassifierModel>(handle, validate_vision_classifier, not_a_classifier);
}

Result<ClassifyResult> classify(const ModelHandle& handle, const ImageInput& image,
                                std::optional<std::uint32_t> top_k) {
  // With no pool index, a single call uses the engine's shared decoder.
  QUORVEL_TRY(const requests::DecodedRequest decoded, decode_for_classify(handle, image, std::nullopt));
  return classify_decoded(decoded, top_k);
}

void classify_each(const ModelHandle& handle, std::span<const ImageInput> images, std::optional<std::uint32_t> top_k,
                   const ClassifyReport& report, const requests::AheadLimits& limits) {
  requests::run_decode_ahead(
      images.size(),
      [&](std::size_t index, requests::AheadHelper helper) {
        // The helper value is passed on as the pool decoder index. The checks run again for each
        // image, so a refusal becomes that image's result.
        return decode_for_classify(handle, images[index], helper);
      },
      [&](const requests::DecodedRequest& decoded) { return classify_decoded(decoded, top_k); }, report, limits);
}

}  // namespace quorvel::classify

/*
 * Runs image detection in two stages: the first checks the request and decodes the image, the
 * second runs the detector on the result. detect calls them back to back, and detect_each hands
 * them to run_decode_ahead as separate callbacks. Both stages pick the runner by visiting the
 * model's variant, and runners that detect nothing are refused with an error built from the
 * manifest. The DecodedRequest between the stages owns the engine and model.
 */
#include "quorvel/gpu/requests/detect.h"

#include <memory>
#include <string>
#include <variant>

#include "classify_decoder_lock.h"
#include "decoded_request.h"
#include "detect_stages.h"
#include "quorvel/core/postprocess/confidence_threshold.h"
#include "quorvel/gpu/models/runners.h"
#include "quorvel/gpu/requests/decode_ahead.h"
#include "quorvel/types/manifest/model_kind.h"

namespace quorvel::detect {
namespace {

QuorvelEngineError is_classifier(const ModelManifest& manifest) {
  return QuorvelEngineError::is_classifier(manifest.id, std::string(manifest.postprocess_method.spelling()));
}

QuorvelEngineError is_audio_model(const ModelManifest& manifest) {
  return QuorvelEngineError::is_audio_model(manifest.id, std::string(manifest.preprocess_method.spelling()));
}

// A runner that detects nothing is refused by the manifest it was loaded from.
QuorvelEngineError not_a_detector(const ModelManifest& manifest) {
  // An image model that cannot detect is reported as a classifier, and a model without image
  // preprocessing as an audio model.
  return manifest.preprocess_method.is_image() ? is_classifier(manifest) : is_audio_model(manifest);
}

}  // namespace

// The refusals that need only the handle, the manifest and the overrides come first, so a bad
// request ends before the engine is fetched, a decoder is locked or the image is decoded.
Result<requests::DecodedRequest> decode_for_detect(const ModelHandle& handle, const ImageInput& image,
                                                   const DetectOverrides& overrides,
                                                   std::optional<std::size_t> pool_decoder) {
  if (auto usable = handle.ensure_usable(); !usable) return std::move(usable).error();
  std::shared_ptr<const LoadedModel> model = handle.shared_model();
  const ModelManifest& manifest = *model->manifest;
  if (auto valid = validate_vision_detector(manifest); !valid) return std::move(valid).error();
  // Only a check: the runner resolves its own threshold from the same overrides.
  if (auto threshold =
          postprocess::resolve_confidence_threshold(overrides.threshold, manifest.confidence_threshold.value_or(0.0f));
      !threshold) {
    return std::move(threshold).error();
  }
  QUORVEL_TRY(std::shared_ptr<const EngineInner> engine, handle.engine());
  // Declared outside the `if` because `request` below points at the decoder inside it; the lock
  // must last until decoding ends. With no index or no pool entry it stays empty, and the runner
  // gets a null decoder instead of the engine's shared one.
  std::optional<GuardedDecoder::Access> lent;
  if (const GuardedDecoder* pooled = pool_decoder ? engine->decoder_pool.entry(*pool_decoder) : nullptr) {
    QUORVEL_TRY(GuardedDecoder::Access access, lock_engine_decoder(*pooled, manifest.id));
    lent.emplace(std::move(access));
  }
  const RunnerRequest request = engine->runner_request(lent ? &lent->decoder : nullptr);
  const auto decode = [&] {
    return std::visit(
        [&]<class Runner>(const std::shared_ptr<Runner>& runner) -> Result<models::DecodedImage> {
          // The visitor is compiled for every runner type in the variant, so the call must be
          // dropped at compile time for runners that do not detect images.
          if constexpr (DetectsImages<Runner>) {
            return runner->decode_image(request, image);
          } else {
            return not_a_detector(manifest);
          }
        },
        model->inner);
  };
  // A lent decoder is used through its own run, while without one the same lambda is called
  // directly.
  QUORVEL_TRY(models::DecodedImage decoded, lent ? lent->run(decode) : decode());
  return requests::DecodedRequest{std::move(engine), std::move(model), std::move(decoded)};
}

// Needs the same overrides as the first stage, because the threshold check was made there and is
// not repeated here.
Result<DetectResult> detect_decoded(const requests::DecodedRequest& decoded, const DetectOverrides& overrides) {
  return std::visit(
      [&]<class Runner>(const std::shared_ptr<Runner>& runner) -> Result<DetectResult> {
        if constexpr (DetectsImages<Runner>) {
          // The runner request is made afresh without a decoder, since the image is already
          // decoded and the first stage has given its decoder back.
          return runner->detect_decoded(decoded.engine->runner_request(), decoded.image, overrides);
        } else {
          return not_a_detector(*decoded.model->manifest);
        }
      },
      decoded.model->inner);
}

Result<void> refuse_audio_model(const ModelManifest& manifest) {
  if (!manifest.preprocess_method.is_image()) return is_audio_model(manifest);
  return ok();
}

Result<void> validate_vision_detector(const ModelManifest& manifest) {
  // Audio models are refused before the postprocess method is looked at, so they get the audio
  // error whatever that method is.
  if (auto vision = refuse_audio_model(manifest); !vision) return vision;
  if (scores_classes(manifest.postprocess_method.kind())) return is_classifier(manifest);
  return ok();
}

Result<DetectResult> detect(const ModelHandle& handle, const ImageInput& image, const DetectOverrides& overrides) {
  QUORVEL_TRY(const requests::DecodedRequest decoded, decode_for_detect(handle, image, overrides, std::nullopt));
  return detect_decoded(decoded, overrides);
}

void detect_each(const ModelHandle& handle, std::span<const ImageInput> images, const DetectOverrides& overrides,
                 const DetectReport& report, const requests::AheadLimits& limits) {
  requests::run_decode_ahead(
      images.size(),
      [&](std::size_t index, requests::AheadHelper helper) {
        // Each image goes through the full first stage with the helper value as its pool index, so
        // a refused image gives an error of its own.
        return decode_for_detect(handle, images[index], overrides, helper);
      },
      [&](const requests::DecodedRequest& decoded) { return detect_decoded(decoded, overrides); }, report, limits);
}

}  // namespace quorvel::detect

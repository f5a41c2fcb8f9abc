/*
 * Sends an audio detection request to the ensemble code or the single-model code through one pair
 * of stages. A visit on the handle picks the first-stage overload, and the type of its result,
 * kept in a variant, later picks the matching second stage, so the kind is decided once. One entry
 * point runs both stages in turn for one recording; the other hands them to the decode-ahead
 * runner for a list.
 */
#include "quorvel/gpu/audio_ensemble/detect_audio_model.h"

#include <variant>

#include "quorvel/gpu/audio_ensemble/detect_audio.h"
#include "quorvel/gpu/requests/decode_ahead.h"
#include "quorvel/gpu/requests/detect_audio.h"
#include "requests/audio_stages.h"

namespace quorvel::audio_ensemble {
namespace {

// Each stage by the kind of model the id names: the overloads below are what
// the visits dispatch on.
Result<PreparedEnsembleRequest> first_stage(const AudioEnsembleHandle& ensemble, const AudioInput& input,
                                            const AudioDetectOverrides& overrides) {
  return prepare_detect_audio(ensemble, input, overrides);
}

Result<detect_audio::LoadedAudioRequest> first_stage(const ModelHandle& model, const AudioInput& input,
                                                     const AudioDetectOverrides& overrides) {
  return detect_audio::load_for_detect_audio(model, input, overrides);
}

// The overrides already went into prepare_detect_audio. The parameter remains so that both
// overloads can be called the same way from the visit.
Result<AudioDetectResult> second_stage(PreparedEnsembleRequest ensemble, const AudioDetectOverrides& /*overrides*/) {
  return detect_prepared(std::move(ensemble));
}

// A single model needs the overrides in both stages, so the caller must pass the same ones again.
Result<AudioDetectResult> second_stage(const detect_audio::LoadedAudioRequest& model,
                                       const AudioDetectOverrides& overrides) {
  return detect_audio::detect_loaded(model, overrides);
}

// The first stage of detect_audio_model: an ensemble's or a single model's.
struct LoadedAudioModelRequest {
  std::variant<PreparedEnsembleRequest, detect_audio::LoadedAudioRequest> loaded;

  // Forwards to whichever request is held, so both kinds offer their sizes through one type.
  std::size_t peak_bytes() const {
    return std::visit([](const auto& request) { return request.peak_bytes(); }, loaded);
  }
  std::size_t held_bytes() const {
    return std::visit([](const auto& request) { return request.held_bytes(); }, loaded);
  }
};

Result<LoadedAudioModelRequest> load_for_detect_audio_model(const AudioModelHandle& handle, const AudioInput& input,
                                                            const AudioDetectOverrides& overrides) {
  // std::visit needs one return type for every alternative, so the lambda names it and wraps
  // either kind of request.
  return std::visit(
      [&](const auto& model) -> Result<LoadedAudioModelRequest> {
        QUORVEL_TRY(auto loaded, first_stage(model, input, overrides));
        return LoadedAudioModelRequest{std::move(loaded)};
      },
      handle);
}

// Takes the request: an ensemble drops its primary spectrogram before its auxiliary model runs.
Result<AudioDetectResult> detect_loaded_audio_model(LoadedAudioModelRequest request,
                                                    const AudioDetectOverrides& overrides) {
  // Moving the variant makes the visit pass its content as an rvalue. Inside the lambda, loaded is
  // a named variable and thus an lvalue, so it has to be moved again to reach the ensemble
  // overload without a copy.
  return std::visit([&](auto&& loaded) { return second_stage(std::move(loaded), overrides); },
                    std::move(request.loaded));
}

}  // namespace

Result<AudioDetectResult> detect_audio_model(const AudioModelHandle& handle, const AudioInput& input,
                                             const AudioDetectOverrides& overrides) {
  QUORVEL_TRY(LoadedAudioModelRequest loaded, load_for_detect_audio_model(handle, input, overrides));
  return detect_loaded_audio_model(std::move(loaded), overrides);
}

void detect_audio_model_each(const AudioModelHandle& handle, std::span<const AudioInput> recordings,
                             const AudioDetectOverrides& overrides, const AudioDetectReport& report,
                             const requests::AheadLimits& limits) {
  requests::run_decode_ahead(
      recordings.size(),
      [&](std::size_t index, requests::AheadHelper) {
        // Passes the element of the span itself: an ensemble request keeps its address until the
        // second stage, so the recordings must stay in place for the whole run.
        return load_for_detect_audio_model(handle, recordings[index], overrides);
      },
      [&](LoadedAudioModelRequest&& loaded) { return detect_loaded_audio_model(std::move(loaded), overrides); }, report,
      limits);
}

}  // namespace quorvel::audio_ensemble

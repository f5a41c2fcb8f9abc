/*
 * Runs detection on recordings in two stages: loading checks the model and prepares the recording,
 * and detecting scores what was loaded. The loaded request carries the runner, the recording and
 * the model, so the second stage works without the handle. merge_segments is a separate step that
 * joins scored segments lying close together into longer ranges.
 */
#include "quorvel/gpu/requests/detect_audio.h"

#include <memory>
#include <string>
#include <variant>

#include "audio_stages.h"

namespace quorvel::detect_audio {
namespace {

QuorvelEngineError not_audio_model(const ModelManifest& manifest) {
  return QuorvelEngineError::not_audio_model(manifest.id, std::string(manifest.preprocess_method.spelling()));
}

}  // namespace

Result<void> validate_audio_model(const ModelManifest& manifest) {
  switch (manifest.preprocess_method.kind()) {
    case PreprocessKind::MelSpectrogram:
    case PreprocessKind::RawAudio: return ok();
    case PreprocessKind::PcenSpectrogram:
      // Only this pairing is named as an event detector. The same preprocessing with another
      // postprocess method breaks out to the general refusal.
      if (manifest.postprocess_method.kind() == PostprocessKind::TfEventPeaks) {
        return QuorvelEngineError::is_audio_event_detector(manifest.id,
                                                           std::string(manifest.postprocess_method.spelling()));
      }
      break;
    case PreprocessKind::Letterbox:
    case PreprocessKind::Resize:
    case PreprocessKind::ResizeMinMax:
    case PreprocessKind::ResizeCrop: break;
  }
  // The switch has no default, so a compiler can warn when a new PreprocessKind has no case. Kinds
  // that break out end here.
  return not_audio_model(manifest);
}

Result<AudioDetectResult> detect_audio(const ModelHandle& handle, const AudioInput& input,
                                       const AudioDetectOverrides& overrides) {
  QUORVEL_TRY(const LoadedAudioRequest request, load_for_detect_audio(handle, input, overrides));
  return detect_loaded(request, overrides);
}

Result<LoadedAudioRequest> load_for_detect_audio(const ModelHandle& handle, const AudioInput& input,
                                                 const AudioDetectOverrides& overrides) {
  return requests::open_staged_request<ServesDetectAudio>(
      handle, validate_audio_model,
      [&](const auto& runner, const LoadedModel& model) {
        return runner.load_request(input, overrides, *model.labels);
      },
      not_audio_model);
}

Result<AudioDetectResult> detect_loaded(const LoadedAudioRequest& request, const AudioDetectOverrides& overrides) {
  // The visit picks the pair of runner and loaded recording made by the first stage. The labels
  // come from the model held in the request, so they match that runner.
  return std::visit(
      [&](const auto& stage) { return stage.runner->detect_loaded(stage.loaded, overrides, *request.model->labels); },
      request.stage);
}

// Expects segments ordered by start time, as each is compared only with the last range. With gap_s
// 1.0, segments 0 to 3 s and 3.5 to 6.5 s are 0.5 s apart and become one range, 0 to 6.5 s, with
// the higher confidence.
std::vector<AudioRange> merge_segments(std::span<const AudioSegment> segments, float gap_s) {
  std::vector<AudioRange> ranges;
  for (const AudioSegment& segment : segments) {
    // The comparison is strict: with gap_s 0, segments that only touch stay apart, while
    // overlapping ones have a negative distance and are joined.
    if (!ranges.empty() && gap_s > segment.start_time_s - ranges.back().end_time_s) {
      AudioRange& last = ranges.back();
      // A segment that ends inside the range must not shorten it.
      if (segment.end_time_s > last.end_time_s) last.end_time_s = segment.end_time_s;
      if (segment.confidence > last.confidence) last.confidence = segment.confidence;
      continue;
    }
    ranges.push_back(AudioRange{std::nullopt, segment.start_time_s, segment.end_time_s, segment.confidence});
  }
  return ranges;
}

}  // namespace quorvel::detect_audio

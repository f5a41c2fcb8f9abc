/*
 * Runs detection on a recording in two stages and turns logits into timed segments. load_request
 * resolves the overrides, checks window and threshold, and loads the audio; detect_loaded computes
 * the segment offsets and hands them to run_strategy_a, which comes back to
 * collect_segments_for_postprocess with the logits of one chunk at a time. The checked window and
 * threshold travel in LoadedRequest, so the second stage does not read the overrides again.
 */
#include <algorithm>
#include <chrono>
#include <cmath>

#include "audio_model_stages.h"
#include "quorvel/audio/load_audio.h"
#include "quorvel/audio/softmax_classes.h"
#include "quorvel/core/postprocess/probabilities.h"
#include "quorvel/gpu/models/audio/audio_model.h"
#include "quorvel/gpu/models/runner_support.h"
#include "quorvel/types/manifest/segment_size.h"

namespace quorvel {
namespace {

constexpr std::size_t kSoftmaxTopK = 5;

}  // namespace

// Expects n_classes_ logits per offset, row after row, a count that run_chunk checks before
// calling. Results are appended, so the segments of successive chunks build up in one vector.
void AudioModel::collect_segments_for_postprocess(std::span<const float> logits, std::span<const std::uint64_t> offsets,
                                                  const SegmentScoring& scoring,
                                                  std::vector<AudioSegment>& segments) const {
  for (std::size_t index = 0; index < offsets.size(); ++index) {
    const audio::TimeRange time =
        audio::segment_time_range(offsets[index], scoring.segment_samples, scoring.total_samples, config_.sample_rate);
    if (mode_ == OutputMode::Sigmoid) {
      const float probability = postprocess::sigmoid_probability(logits[index]);
      // Written as a negated comparison so that a NaN on either side drops the segment. A
      // probability equal to the threshold is kept.
      if (!(probability >= scoring.threshold)) continue;
      // A sigmoid model has one score per segment, reported as class 0; without labels it simply
      // has no name.
      std::optional<std::string> label = labels_.empty() ? std::nullopt : std::optional(labels_.front());
      segments.push_back({time.start_s, time.end_s, probability, {{0, std::move(label), probability}}});
      continue;
    }
    // With 10 classes, segment 2 reads logits 20 to 29. The threshold plays no part in this
    // branch, so each softmax segment is reported.
    std::vector<AudioClass> classes =
        audio::softmax_audio_classes(logits.subspan(index * n_classes_, n_classes_), labels_, kSoftmaxTopK);
    const float confidence = classes.front().probability;
    segments.push_back({time.start_s, time.end_s, confidence, std::move(classes)});
  }
}

Result<AudioDetectResult> AudioModel::detect_inner(const AudioInput& input,
                                                   const AudioDetectOverrides& overrides) const {
  QUORVEL_TRY(const LoadedRequest request, load_request(input, overrides, labels_));
  return detect_loaded(request, overrides, labels_);
}

Result<AudioModel::LoadedRequest> AudioModel::load_request(const AudioInput& input,
                                                           const AudioDetectOverrides& overrides,
                                                           std::span<const std::string> /*labels*/) const {
  const auto started = models::Clock::now();
  const double threshold = overrides.threshold.value_or(defaults_.threshold);
  // This bound applies to a duration given by the request; the manifest's own duration goes
  // straight to the parameter check below.
  if (overrides.segment_duration_s) {
    const size_bounds::SegmentFrontEnd front_end{config_.sample_rate, config_.n_fft, config_.hop_length,
                                                 config_.n_mels};
    if (std::optional<std::string> refusal =
            size_bounds::segment_override_refusal(front_end, *overrides.segment_duration_s)) {
      return QuorvelEngineError::invalid_manifest(std::move(*refusal));
    }
  }
  QUORVEL_TRY(const audio::SegmentWindow window,
              audio::validate_audio_window_params(config_.sample_rate, config_.n_fft,
                                                  overrides.segment_duration_s.value_or(defaults_.segment_duration_s),
                                                  overrides.stride_s.value_or(defaults_.stride_s), threshold));
  // Loading comes after the parameter checks, so a bad override is refused without decoding the
  // audio.
  QUORVEL_TRY(audio::LoadedAudio audio, audio::load_audio(input, config_));
  return LoadedRequest{window, static_cast<float>(threshold), {std::move(audio), {started, models::Clock::now()}}};
}

Result<AudioDetectResult> AudioModel::detect_loaded(const LoadedRequest& request,
                                                    const AudioDetectOverrides& /*overrides*/,
                                                    std::span<const std::string> /*labels*/) const {
  const auto started = models::Clock::now();
  const audio::SegmentWindow& window = request.window;
  const float threshold = request.threshold;
  const audio::LoadedAudio& audio = request.recording.audio;
  const std::vector<std::uint64_t> offsets =
      audio::compute_segment_offsets(audio.samples.size(), window.segment_samples, window.stride_samples);
  // Counts the FFT frames that fit wholly inside a segment: 16000 samples with n_fft 400 and hop
  // 160 give 15600 / 160 = 97, plus 1, so 98 frames. It needs a segment of at least n_fft samples
  // and a hop above zero.
  const std::uint64_t frames_per_segment = (window.segment_samples - config_.n_fft) / config_.hop_length + 1;
  QUORVEL_TRY(std::vector<AudioSegment> segments,
              run_strategy_a(audio.samples, offsets, frames_per_segment, window.stride_samples,
                             {audio.samples.size(), window.segment_samples, threshold}));
  return AudioDetectResult{.duration_s = audio.duration_s,
                           .sample_rate = config_.sample_rate,
                           .processing_time_ms = request.recording.first_stage.processing_ms(started),
                           .segments = std::move(segments)};
}

}  // namespace quorvel

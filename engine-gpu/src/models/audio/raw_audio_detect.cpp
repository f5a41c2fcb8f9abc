/*
 * Runs detection for models that take the waveform itself, in windows whose length the model
 * fixes. A request is first judged by the length its header declares, then decoded and cut into
 * offsets; the windows are zero-padded, run in batches and decoded row by row into segments, in
 * window order. A softmax model gives one segment per window, a multi-label model up to one per
 * frame. The header check and the loaded stage both use request_stride, request_threshold and
 * check_window_count, so they judge a request by the same rules.
 */
#include <algorithm>
#include <cmath>

#include "quorvel/audio/decode_audio.h"
#include "quorvel/audio/load_audio.h"
#include "quorvel/audio/multi_label.h"
#include "quorvel/audio/segment_windows.h"
#include "quorvel/audio/softmax_classes.h"
#include "quorvel/gpu/kernels/launch_limits.h"
#include "quorvel/gpu/models/audio/raw_audio_model.h"
#include "quorvel/gpu/models/runner_support.h"
#include "quorvel/gpu/ort/value_info.h"
#include "quorvel/types/float_text.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/manifest/size_bounds.h"
#include "quorvel/types/stop_scope.h"
#include "raw_audio_run.h"

namespace quorvel {
namespace {

constexpr std::uint64_t kWindowsPerRun = 16;

// Windows per model run: up to kWindowsPerRun, fewer when their scores together
// would pass the bound on values held at once (load bounds one window's).
std::uint64_t windows_per_run(std::uint64_t values_per_window) {
  // If the bound has room for 5 windows, a run takes 5; if it has room for 40, it takes 16. The
  // lower limit of 1 keeps the loop in detect_loaded moving even when one window exceeds the
  // bound, and a count of zero is raised to 1 before dividing.
  return std::clamp<std::uint64_t>(size_bounds::kSpectrogramValues / std::max<std::uint64_t>(values_per_window, 1), 1,
                                   kWindowsPerRun);
}
// Applies to softmax models; multi-label models bring their own max_classes.
constexpr std::size_t kSoftmaxTopK = 5;

// The window is fixed by the model: a differing duration override is only noted.
void note_ignored_duration(std::optional<float> requested_s, std::uint64_t window_samples, std::uint32_t sample_rate) {
  // NaN has to be caught here, because it would fail the tolerance test below and be logged as a
  // differing duration.
  if (!requested_s || std::isnan(*requested_s)) return;
  const float window_seconds = static_cast<float>(window_samples) / static_cast<float>(sample_rate);
  // The tolerance absorbs rounding in the request: for a window of 32000 samples at 16000 Hz,
  // 2.0005 s passes silently and 2.01 s is noted.
  if (std::abs(*requested_s - window_seconds) <= 0.001f) return;
  log_event(LogLevel::Warn, "quorvel_engine::models::audio_raw",
            "segment_duration_s override ignored: raw_audio models have an architecturally fixed window. Stride "
            "override still applies.",
            {{"window_samples", std::to_string(window_samples)},
             {"window_seconds", display_float(window_seconds)},
             {"requested_s", display_float(*requested_s)}});
}

// Windows [offset, offset + window) of `samples`, zero past the end, row after row.
std::vector<float> waveform_rows(std::span<const float> samples, std::span<const std::uint64_t> offsets,
                                 std::uint64_t window_samples) {
  // Filling with zeros first is what pads a short last window, since the copy below writes just
  // the samples that exist.
  std::vector<float> rows(offsets.size() * window_samples, 0.0f);
  for (std::size_t row = 0; row < offsets.size(); ++row) {
    const std::uint64_t offset = offsets[row];
    // An offset must not lie past the end, or the unsigned subtraction would wrap. With 10
    // samples, a window of 4 and offset 8, two samples are copied and two zeros remain.
    const std::uint64_t available = std::min<std::uint64_t>(window_samples, samples.size() - offset);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(offset), available,
                rows.begin() + static_cast<std::ptrdiff_t>(row * window_samples));
  }
  return rows;
}

}  // namespace

// Runs the model once over a batch and returns exactly rows × frames × class_count_ scores, or an
// error. The waveform is taken by value so that it can be moved into the input tensor without
// another copy.
Result<std::vector<float>> RawAudioModel::run_batch(std::vector<float> waveform, std::uint64_t rows,
                                                    std::uint64_t frames, std::uint32_t source_sample_rate) const {
  // The expected count is worked out in checked steps before the model runs; an overflow in either
  // step leaves expected empty.
  const auto per_row = kernels::checked_mul(frames, class_count_);
  const auto expected = per_row ? kernels::checked_mul(rows, *per_row) : std::nullopt;
  if (!expected) {
    return QuorvelEngineError::invalid_manifest(
        "batch × frames_per_window × class count overflows: " + std::to_string(rows) + " × " + std::to_string(frames) +
        " × " + std::to_string(class_count_));
  }
  QUORVEL_TRY(const models::SessionInput tensor,
              raw_audio::waveform_tensor(std::move(waveform), rows, window_samples_, raw_audio::RunRole::Detection));
  // The rate passed on is that of the source recording, not sample_rate_, and just for models that
  // take it as an input.
  const std::optional<std::uint32_t> orig_rate =
      pass_orig_sample_rate_ ? std::optional(source_sample_rate) : std::nullopt;
  // The session is used inside its lock, while the size check and the decoding of scores happen
  // after it is released.
  QUORVEL_TRY(raw_audio::ScoresOutput scores,
              session_->with_session("raw audio session lock poisoned", [&](ort::Session& session) {
                return raw_audio::run_waveform(session, first_input_, output_names_, scores_index_, tensor, orig_rate,
                                               raw_audio::RunRole::Detection);
              }));
  // detect_loaded slices the scores by row and decode_window slices them by frame, neither
  // checking bounds, so a shorter or longer result is refused here.
  if (scores.values.size() != *expected) {
    return QuorvelEngineError::ort("raw-audio classifier returned " + std::to_string(scores.values.size()) +
                                   " elements (shape " + ort::dims_text(scores.shape) + ") for batch of " +
                                   std::to_string(rows) + " segments × " + std::to_string(frames) + " frames × " +
                                   std::to_string(class_count_) + " classes; expected exactly " +
                                   std::to_string(*expected));
  }
  return std::move(scores.values);
}

// Appends the segments of one window. A softmax model's scores are treated as a single set
// covering the whole window, while multi-label scores are decoded frame by frame, each frame with
// its own time range.
Result<void> RawAudioModel::decode_window(std::span<const float> scores, std::uint64_t offset, std::uint64_t frames,
                                          std::uint64_t total_samples, float threshold,
                                          std::span<const std::string> labels,
                                          std::vector<AudioSegment>& segments) const {
  if (!multi_label_) {
    std::vector<AudioClass> classes = audio::softmax_audio_classes(scores, labels, kSoftmaxTopK);
    const audio::TimeRange time = audio::segment_time_range(offset, window_samples_, total_samples, sample_rate_);
    const float confidence = classes.front().probability;
    segments.push_back(AudioSegment{time.start_s, time.end_s, confidence, std::move(classes)});
    return ok();
  }
  for (std::uint64_t frame = 0; frame < frames; ++frame) {
    // With 10 classes, frame 3 reads scores 30 to 39. An error from one frame ends the window,
    // leaving the segments of earlier frames in the vector, which the caller then discards.
    QUORVEL_TRY(std::vector<AudioClass> classes,
                audio::multi_label_classes(scores.subspan(frame * class_count_, class_count_), multi_label_->activation,
                                           multi_label_->max_classes, labels, threshold));
    // A frame without classes adds no segment, so a multi-label recording can end with an empty
    // list. This test also keeps classes.front() below from reading an empty vector.
    if (classes.empty()) continue;
    const auto range =
        audio::audio_frame_time_range(offset, frame, frames, window_samples_, total_samples, sample_rate_);
    // A frame for which no time range comes back is left out even though it has classes.
    if (!range) continue;
    const float confidence = classes.front().probability;
    segments.push_back(AudioSegment{range->start_s, range->end_s, confidence, std::move(classes)});
  }
  return ok();
}

// Gives the distance between window starts in samples, the model's default unless the request sets
// one. A request of 0.5 s at 16000 Hz gives 8000.
Result<std::uint64_t> RawAudioModel::request_stride(const AudioDetectOverrides& overrides) const {
  if (!overrides.stride_s) return default_stride_;
  const std::uint64_t stride = audio::rounded_sample_count(*overrides.stride_s * static_cast<float>(sample_rate_));
  // A stride of zero would never move past the first window, so a very small override is refused
  // rather than used.
  if (stride == 0) return QuorvelEngineError::invalid_manifest("stride_s × sample_rate rounded down to zero");
  return stride;
}

// Settles the threshold and also checks the stride and the labels against the model, so it has to
// follow request_stride. It changes nothing, which lets the header check call it just to learn
// whether it would succeed.
Result<float> RawAudioModel::request_threshold(const AudioDetectOverrides& overrides, std::uint64_t stride,
                                               std::span<const std::string> labels) const {
  // Only multi-label outputs are filtered by it: a softmax model reports
  // every window's best classes and neither checks nor uses it.
  const double threshold = overrides.threshold.value_or(confidence_threshold_);
  // Both ends of the range are allowed. The finite test is there for the message as much as the
  // check, since NaN would fail the comparisons anyway.
  if (multi_label_ && !(std::isfinite(threshold) && threshold >= 0.0 && threshold <= 1.0)) {
    return QuorvelEngineError::invalid_manifest("multi-label confidence threshold must be finite and in [0, 1], got " +
                                                display_float(threshold));
  }
  // Overlapping windows would report the same stretch of audio twice: with a window of 16000
  // samples and a stride of 8000, frames from the second half of one window cover the first half
  // of the next. A larger stride is refused too, as it would leave gaps. With one frame per
  // window, any stride is accepted here.
  if (frames_per_window() >= 2 && stride != window_samples_) {
    return QuorvelEngineError::invalid_manifest(
        "multi-label frame outputs require non-overlapping windows; runtime stride resolves to " +
        std::to_string(stride) + " samples but window length is " + std::to_string(window_samples_));
  }
  // The labels come with the request, so their count is compared each time; class indexes and
  // names must line up one to one.
  if (labels.size() != class_count_) {
    return QuorvelEngineError::invalid_manifest("labels count (" + std::to_string(labels.size()) +
                                                ") does not match classifier output dim (" +
                                                std::to_string(class_count_) + ")");
  }
  // Narrowed to float after the checks, so they see the value at full precision.
  return static_cast<float>(threshold);
}

Result<void> RawAudioModel::check_window_count(std::uint64_t samples, std::uint64_t stride) const {
  const std::uint64_t windows = audio::segment_count(samples, window_samples_, stride);
  // A recording with exactly the maximum number of windows is still accepted.
  if (windows <= kMaxRawAudioWindows) return ok();
  return QuorvelEngineError::audio_preprocess(
      "recording of " + fixed_decimal(audio::duration_s_of(samples, sample_rate_), 3) +
      "s is too long for this model's window count: a stride of " + std::to_string(stride) + " samples gives " +
      std::to_string(windows) + " windows; at most " + std::to_string(kMaxRawAudioWindows) +
      " are analysed per recording");
}

// Answers just one question before decoding: would this recording have too many windows? An
// undeclared length, a bad stride or a bad threshold gives nullopt here, and the loaded stage then
// reports its own error for it.
std::optional<QuorvelEngineError> RawAudioModel::refusal_from_header(const AudioInput& input,
                                                                     const AudioDetectOverrides& overrides,
                                                                     std::span<const std::string> labels) const {
  const std::optional<std::uint64_t> samples = audio::declared_length_at_sample_rate(input, sample_rate_);
  if (!samples) return std::nullopt;
  const Result<std::uint64_t> stride = request_stride(overrides);
  // The threshold itself is not needed. A failure here means the loaded stage would stop at this
  // point, before it ever counted windows, so the count must not be reported in its place.
  if (!stride || !request_threshold(overrides, *stride, labels)) return std::nullopt;
  Result<void> counted = check_window_count(*samples, *stride);
  if (counted) return std::nullopt;
  // The loaded road notes an ignored duration override before its checks.
  note_ignored_duration(overrides.segment_duration_s, window_samples_, sample_rate_);
  return std::move(counted).error();
}

// Both stages get the same overrides and labels, because detect_loaded works out stride and
// threshold again from them.
Result<AudioDetectResult> RawAudioModel::detect_inner(const AudioInput& input, const AudioDetectOverrides& overrides,
                                                      std::span<const std::string> labels) const {
  QUORVEL_TRY(const LoadedRequest recording, load_request(input, overrides, labels));
  return detect_loaded(recording, overrides, labels);
}

Result<RawAudioModel::LoadedRequest> RawAudioModel::load_request(const AudioInput& input,
                                                                 const AudioDetectOverrides& overrides,
                                                                 std::span<const std::string> labels) const {
  // The clock starts before the header check, so the first stage's time covers that check and the
  // decoding.
  const auto started = models::Clock::now();
  // A recording of absurd length is refused from its header, before decoding
  // gigabytes only to count its windows.
  if (std::optional<QuorvelEngineError> refusal = refusal_from_header(input, overrides, labels)) return *refusal;
  QUORVEL_TRY(audio::LoadedAudio audio, audio::load_audio_at_sample_rate(input, sample_rate_));
  return models::LoadedRecording{std::move(audio), {started, models::Clock::now()}};
}

// The checks run in a fixed order: stride, duration note, threshold, window count.
// refusal_from_header follows the same order, so moving one here means moving it there.
Result<AudioDetectResult> RawAudioModel::detect_loaded(const LoadedRequest& recording,
                                                       const AudioDetectOverrides& overrides,
                                                       std::span<const std::string> labels) const {
  const auto started = models::Clock::now();
  const audio::LoadedAudio& audio = recording.audio;
  QUORVEL_TRY(const std::uint64_t stride, request_stride(overrides));
  note_ignored_duration(overrides.segment_duration_s, window_samples_, sample_rate_);
  QUORVEL_TRY(const float threshold, request_threshold(overrides, stride, labels));
  const std::uint64_t frames = frames_per_window();
  const std::uint64_t total_samples = audio.samples.size();
  // Counted again with the decoded length, since the header may have declared none or a different
  // one. It comes before the offsets are computed, which keeps their number within the limit.
  if (auto counted = check_window_count(total_samples, stride); !counted) return std::move(counted).error();
  const std::vector<std::uint64_t> offsets = audio::compute_segment_offsets(total_samples, window_samples_, stride);

  const std::uint64_t per_window = frames * class_count_;
  // Sized from the scores of one window, so a model with many frames or classes gets fewer windows
  // per run.
  const std::uint64_t per_run = windows_per_run(per_window);
  std::vector<AudioSegment> segments;
  // With 40 windows and 16 per run, the batches hold 16, 16 and 8.
  for (std::size_t first = 0; first < offsets.size(); first += per_run) {
    // A stop is noticed between runs, not before the first one, and segments found so far are
    // discarded.
    if (first > 0 && stop_requested()) return stopped_error();
    const std::span<const std::uint64_t> batch =
        std::span(offsets).subspan(first, std::min<std::size_t>(per_run, offsets.size() - first));
    // The padded rows are built for one batch at a time, so the copy of the waveform stays small
    // however long the recording is.
    QUORVEL_TRY(const std::vector<float> scores, run_batch(waveform_rows(audio.samples, batch, window_samples_),
                                                           batch.size(), frames, audio.source_sample_rate));
    // One NaN or infinity fails the whole request before any window of this batch is decoded.
    if (!std::all_of(scores.begin(), scores.end(), [](float value) { return std::isfinite(value); })) {
      return QuorvelEngineError::ort("raw-audio classifier returned non-finite logits");
    }
    for (std::size_t row = 0; row < batch.size(); ++row) {
      // With 30 scores per window, row 2 reads scores 60 to 89, and batch[row] is the sample
      // offset that places them in the recording.
      if (auto done = decode_window(std::span(scores).subspan(row * per_window, per_window), batch[row], frames,
                                    total_samples, threshold, labels, segments);
          !done) {
        return std::move(done).error();
      }
    }
  }
  // The first stage's times are combined with the start of this one. The reported rate is the
  // model's, not that of the source recording.
  return AudioDetectResult{.duration_s = audio.duration_s,
                           .sample_rate = sample_rate_,
                           .processing_time_ms = recording.first_stage.processing_ms(started),
                           .segments = std::move(segments)};
}

}  // namespace quorvel

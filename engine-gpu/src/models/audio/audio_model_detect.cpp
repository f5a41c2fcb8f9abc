#include <algorithm>
#include <chrono>
#include <cmath>

#include "quorvel/audio/load_audio.h"
#include "quorvel/audio/softmax_classes.h"
#include "quorvel/audio/stage_event.h"
#include "quorvel/core/postprocess/probabilities.h"
#include "quorvel/gpu/models/audio/audio_model.h"
#include "quorvel/gpu/models/runner_support.h"

namespace quorvel {
namespace {

constexpr std::string_view kStageTarget = "quorvel_engine::models::audio";
constexpr std::size_t kSoftmaxTopK = 5;

LogField count_field(std::string key, std::uint64_t value) { return {std::move(key), std::to_string(value)}; }

bool stages_wanted() { return log_enabled(LogLevel::Info, kStageTarget); }

// Stage timings held back until the workspace lock is released (declare it
// before the lock): the log bridge takes the interpreter lock, which must
// never be waited for under the workspace lock. Sent in order, on every path;
// built only when INFO events of the target are wanted.
class PendingStages {
 public:
  PendingStages() = default;
  PendingStages(const PendingStages&) = delete;
  PendingStages& operator=(const PendingStages&) = delete;
  ~PendingStages() {
    for (Stage& stage : stages_) audio::log_stage(kStageTarget, stage.name, stage.elapsed, std::move(stage.fields));
  }

  // `fields()` gives the stage's own fields.
  template <class MakeFields>
  void add(std::string_view name, const audio::StageClock& clock, MakeFields fields) {
    if (wanted_) stages_.push_back({name, clock.elapsed(), fields()});
  }

 private:
  struct Stage {
    std::string_view name;
    std::chrono::nanoseconds elapsed;
    std::vector<LogField> fields;
  };
  bool wanted_ = stages_wanted();
  std::vector<Stage> stages_;
};

}  // namespace

Result<std::vector<float>> AudioModel::run_strategy_a(std::span<const float> samples,
                                                      std::span<const std::uint64_t> offsets,
                                                      std::uint64_t frames_per_segment) const {
  if (offsets.empty()) return std::vector<float>{};
  QUORVEL_TRY(const audio::MelPassSizes sizes, audio::mel_pass_sizes({.n_fft = config_.n_fft,
                                                                      .hop_length = config_.hop_length,
                                                                      .n_mels = config_.n_mels,
                                                                      .frames_per_segment = frames_per_segment,
                                                                      .total_samples = samples.size()},
                                                                     offsets));
  PendingStages stages;

  const audio::StageClock upload_clock;
  QUORVEL_TRY(const cuda::DeviceBuffer samples_d, cuda::clone_htod<float>(*stream_, samples, "upload samples"));
  const std::vector<std::int32_t> starts = audio::build_frame_starts(offsets, frames_per_segment, config_.hop_length);
  QUORVEL_TRY(const cuda::DeviceBuffer starts_d,
              cuda::clone_htod<std::int32_t>(*stream_, starts, "upload frame_starts"));
  stages.add("audio.gpu.h2d", upload_clock, [&] { return std::vector{count_field("samples", samples.size())}; });

  std::vector<float> logits;
  {
    const audio::StageClock mel_clock;
    auto locked = workspace_mutex_.lock();
    if (locked.poisoned) return QuorvelEngineError::ort("AudioWorkspace lock poisoned");
    if (auto done = workspace_.ensure(*stream_, sizes.needs); !done) return std::move(done).error();
    QUORVEL_TRY(const std::shared_ptr<const audio::BatchedR2cPlan> plan, plans_.get_or_build_plan(sizes.total_frames));
    if (auto done =
            audio::run_mel_pipeline_into(frontend_, *plan, samples_d, starts_d, samples.size(), sizes, workspace_);
        !done) {
      return std::move(done).error();
    }
    stages.add("audio.gpu.mel", mel_clock, [&] { return std::vector{count_field("n_segments", sizes.segments)}; });

    const audio::StageClock ort_clock;
    const audio::StageClock chunk_clock;
    QUORVEL_TRY(logits, session_->run_iobinding_at_offset(workspace_.mel_row.buffer(), 0, sizes.segments,
                                                          config_.n_mels, frames_per_segment));
    stages.add("audio.gpu.ort.chunk", chunk_clock, [&] {
      return std::vector{count_field("chunk_seq", 0), count_field("chunk_batch", sizes.segments)};
    });
    const std::uint64_t expected = sizes.segments * n_classes_;
    if (logits.size() != expected) {
      return QuorvelEngineError::ort("Audio model returned " + std::to_string(logits.size()) + " logits for chunk of " +
                                     std::to_string(sizes.segments) + " x " + std::to_string(n_classes_) +
                                     " classes; expected exactly " + std::to_string(expected));
    }
    if (!std::all_of(logits.begin(), logits.end(), [](float logit) { return std::isfinite(logit); })) {
      return QuorvelEngineError::ort("Audio model returned non-finite logits");
    }
    stages.add("audio.gpu.ort", ort_clock, [&] {
      return std::vector{count_field("chunk_elements", sizes.segments * frames_per_segment * config_.n_mels),
                         count_field("n_segments", sizes.segments)};
    });
  }
  return logits;
}

std::vector<AudioSegment> AudioModel::collect_segments_for_postprocess(std::span<const float> logits,
                                                                       std::span<const std::uint64_t> offsets,
                                                                       std::uint64_t total_samples,
                                                                       std::uint64_t segment_samples,
                                                                       float threshold) const {
  std::vector<AudioSegment> segments;
  for (std::size_t index = 0; index < offsets.size(); ++index) {
    const audio::TimeRange time =
        audio::segment_time_range(offsets[index], segment_samples, total_samples, config_.sample_rate);
    if (mode_ == OutputMode::Sigmoid) {
      const float probability = postprocess::sigmoid_probability(logits[index]);
      if (!(probability >= threshold)) continue;
      std::optional<std::string> label = labels_.empty() ? std::nullopt : std::optional(labels_.front());
      segments.push_back({time.start_s, time.end_s, probability, {{0, std::move(label), probability}}});
      continue;
    }
    std::vector<AudioClass> classes =
        audio::softmax_audio_classes(logits.subspan(index * n_classes_, n_classes_), labels_, kSoftmaxTopK);
    const float confidence = classes.front().probability;
    segments.push_back({time.start_s, time.end_s, confidence, std::move(classes)});
  }
  return segments;
}

Result<AudioDetectResult> AudioModel::detect_inner(const AudioInput& input,
                                                   const AudioDetectOverrides& overrides) const {
  QUORVEL_TRY(const LoadedRequest request, load_request(input, overrides));
  return detect_loaded(request);
}

Result<AudioModel::LoadedRequest> AudioModel::load_request(const AudioInput& input,
                                                           const AudioDetectOverrides& overrides) const {
  const auto started = models::Clock::now();
  const float threshold = overrides.threshold.value_or(defaults_.threshold);
  QUORVEL_TRY(const audio::SegmentWindow window,
              audio::validate_audio_window_params(config_.sample_rate, config_.n_fft,
                                                  overrides.segment_duration_s.value_or(defaults_.segment_duration_s),
                                                  overrides.stride_s.value_or(defaults_.stride_s), threshold));
  QUORVEL_TRY(audio::LoadedAudio audio, audio::load_audio(input, config_));
  return LoadedRequest{window, threshold, {std::move(audio), {started, models::Clock::now()}}};
}

Result<AudioDetectResult> AudioModel::detect_loaded(const LoadedRequest& request) const {
  const auto started = models::Clock::now();
  const audio::SegmentWindow& window = request.window;
  const float threshold = request.threshold;
  const audio::LoadedAudio& audio = request.recording.audio;
  const std::vector<std::uint64_t> offsets =
      audio::compute_segment_offsets(audio.samples.size(), window.segment_samples, window.stride_samples);
  const std::uint64_t frames_per_segment = (window.segment_samples - config_.n_fft) / config_.hop_length + 1;
  QUORVEL_TRY(const std::vector<float> logits, run_strategy_a(audio.samples, offsets, frames_per_segment));

  const audio::StageClock post_clock;
  std::vector<AudioSegment> segments =
      logits.empty()
          ? std::vector<AudioSegment>{}
          : collect_segments_for_postprocess(logits, offsets, audio.samples.size(), window.segment_samples, threshold);
  if (!logits.empty() && stages_wanted()) {
    audio::log_stage(kStageTarget, "audio.gpu.post", post_clock.elapsed(), {count_field("n_segments", offsets.size())});
  }
  return AudioDetectResult{.duration_s = audio.duration_s,
                           .sample_rate = config_.sample_rate,
                           .processing_time_ms = request.recording.first_stage.processing_ms(started),
                           .segments = std::move(segments)};
}

}  // namespace quorvel

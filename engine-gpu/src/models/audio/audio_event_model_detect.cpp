/*
 * Finds sound events in a recording by running a model over successive clips. load_request checks
 * the labels and prepares the audio; detect_loaded counts the clips and hands them in rounds to
 * detect_clips, which prepares a round's inputs in parallel and then runs the model and decodes
 * clip by clip. The events gather in one vector in clip order, are projected to the recording
 * after the last round, and are then cut to the requested maximum. detect chains the two stages.
 */
#include <algorithm>
#include <cassert>
#include <optional>
#include <variant>

#include "audio_event_session.h"
#include "quorvel/audio/events/event_projection.h"
#include "quorvel/audio/events/tf_event_decoding.h"
#include "quorvel/core/parallel_tasks.h"
#include "quorvel/cores/usable_cores.h"
#include "quorvel/gpu/models/audio/audio_event_model.h"
#include "quorvel/gpu/models/runner_support.h"
#include "quorvel/gpu/models/session_input.h"
#include "quorvel/types/manifest/size_bounds.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel {
namespace {

// Clips whose inputs are prepared together, per core: enough that no core
// waits for the slowest clip of a round, few enough that the inputs held
// between preparation and run stay small (H × W floats each; the bound on
// one clip's values bounds a round's too).
constexpr std::uint64_t kClipsPerCore = 4;

// A run's output as a flat list with its runtime shape.
struct OutputMap {
  std::vector<float> values;
  std::vector<std::int64_t> shape;
};

Result<OutputMap> read_output(const ort::Value& output) {
  auto shape = output.shape();
  if (!shape) return std::move(shape).error();
  auto values = output.float32_values();
  if (!values) return std::move(values).error();
  return OutputMap{std::move(*values), std::move(*shape)};
}

// Matches a rank-4 shape with a batch of one exactly; a missing or extra dimension fails too.
bool has_shape(const std::vector<std::int64_t>& shape, std::int64_t channels, std::int64_t height, std::int64_t width) {
  return shape == std::vector<std::int64_t>{1, channels, height, width};
}

}  // namespace

Result<AudioEventModel::ClipMaps> AudioEventModel::run_clip(std::vector<float> spectrogram, std::uint64_t clip) const {
  const auto height = static_cast<std::int64_t>(config_.spec_height);
  const auto width = static_cast<std::int64_t>(config_.model_time_frames);
  const auto classes = static_cast<std::int64_t>(postprocessing_.max_classes);
  assert(spectrogram.size() == config_.spec_height * config_.model_time_frames && "the front-end makes H × W values");
  const std::int64_t input_shape[] = {1, 1, height, width};
  // The spectrogram is moved in and not used again. `input` must stay alive until the run is over,
  // because inputs[] points to its value.
  auto input = models::SessionInput::over_host_copy(std::move(spectrogram), input_shape);
  if (!input) return std::move(input).error();

  const char* input_names[] = {"spec"};
  const ort::Value* inputs[] = {&input->value()};
  auto outputs = session_->with_session("audio event session lock poisoned", [&](ort::Session& session) {
    return session.run(input_names, inputs, audio_event::kOutputNames);
  });
  if (!outputs) return std::move(outputs).error();
  // The outputs come back in the order asked for, which is that of kOutputNames.
  QUORVEL_TRY(OutputMap heatmap, read_output((*outputs)[0]));
  QUORVEL_TRY(OutputMap sizes, read_output((*outputs)[1]));
  QUORVEL_TRY(OutputMap class_map, read_output((*outputs)[2]));
  // The decoder gets the values without their shapes, so the shapes are checked here: one heatmap
  // channel, two size channels and max_classes class channels, all over the input's height and
  // width.
  if (!has_shape(heatmap.shape, 1, height, width) || !has_shape(sizes.shape, 2, height, width) ||
      !has_shape(class_map.shape, classes, height, width)) {
    // The error reports the heatmap's last dimension as the frames produced. An empty shape counts
    // as 0, and std::max raises a negative dimension to 0, which the unsigned cast would otherwise
    // make huge.
    const std::int64_t produced = heatmap.shape.empty() ? 0 : heatmap.shape.back();
    return QuorvelEngineError::audio_frame_mismatch(
        model_id_, clip, static_cast<std::uint64_t>(std::max<std::int64_t>(produced, 0)), config_.model_time_frames);
  }
  return ClipMaps{std::move(heatmap.values), std::move(sizes.values), std::move(class_map.values)};
}

// The range is a half-open pair of sample indices: 1000 and 3000 select 2000 samples. The span
// views audio.samples without copying them.
Result<std::vector<float>> AudioEventModel::clip_input(const audio::PreparedAudio& audio, std::uint64_t clip) const {
  QUORVEL_TRY(const auto range, frontend_.source_clip_range(clip, audio.source_sample_rate));
  const std::span<const float> source = std::span(audio.samples).subspan(range.first, range.second - range.first);
  QUORVEL_TRY(const std::vector<float> clip_samples,
              frontend_.prepare_source_clip(source, audio.source_sample_rate, clip));
  return frontend_.preprocess_clip(clip_samples);
}

Result<void> AudioEventModel::detect_clip(std::vector<float> input, std::uint64_t clip,
                                          const AudioEventOverrides& overrides, std::span<const std::string> labels,
                                          std::vector<AudioEvent>& events) const {
  QUORVEL_TRY(const ClipMaps maps, run_clip(std::move(input), clip));
  // The clip's index in the whole recording sets its start: clip 3 at a stride of 2 s starts at 6
  // s.
  const float clip_start_s = static_cast<float>(clip) * clip_stride_s_;
  QUORVEL_TRY(std::vector<AudioEvent> clip_events,
              audio::decode_tf_event_clip({maps.heatmap, maps.sizes, maps.classes}, labels, config_, postprocessing_,
                                          clip_start_s, clip_duration_s_, overrides));
  events.insert(events.end(), std::make_move_iterator(clip_events.begin()), std::make_move_iterator(clip_events.end()));
  return ok();
}

// Works in two passes: clip_input runs as parallel tasks, then detect_clip runs on the calling
// thread, one clip after another, as it appends to the shared events.
Result<void> AudioEventModel::detect_clips(const audio::PreparedAudio& audio, std::uint64_t first, std::uint64_t count,
                                           std::size_t threads, const AudioEventOverrides& overrides,
                                           std::span<const std::string> labels, std::vector<AudioEvent>& events) const {
  // One slot per clip, empty until its task fills it. Each task writes its own slot and the vector
  // keeps its size, so the tasks need no lock between them.
  std::vector<std::optional<Result<std::vector<float>>>> inputs(count);
  run_tasks<std::monostate>(count, threads, [&](std::size_t index, std::monostate&) {
    inputs[index].emplace(clip_input(audio, first + index));
  });
  // In clip order, so that the first failure is the one a clip-by-clip run meets.
  for (std::uint64_t index = 0; index < count; ++index) {
    // Relies on run_tasks having filled every slot before it returned, since an empty optional
    // must not be dereferenced.
    QUORVEL_TRY(std::vector<float> input, std::move(*inputs[index]));
    if (auto done = detect_clip(std::move(input), first + index, overrides, labels, events); !done) {
      return std::move(done).error();
    }
  }
  return ok();
}

// The smaller of two limits: kClipsPerCore clips per core, and as many clips as fit in
// kSpectrogramValues. With 8 cores and room for 10 clips, the round is min(32, 10) = 10. A clip
// larger than the bound divides to 0, which is raised to 1 so that it still gets a round of its
// own. clip_values is the divisor and must not be 0.
std::uint64_t AudioEventModel::clips_per_round(std::uint64_t clip_values) {
  const std::uint64_t within_bound = std::max<std::uint64_t>(size_bounds::kSpectrogramValues / clip_values, 1);
  return std::min(kClipsPerCore * cores::usable_cores(), within_bound);
}

Result<AudioEventResult> AudioEventModel::detect(const AudioInput& input, const AudioEventOverrides& overrides,
                                                 const std::vector<std::string>& labels) const {
  QUORVEL_TRY(const LoadedRequest request, load_request(input, labels));
  return detect_loaded(request, overrides, labels);
}

Result<AudioEventModel::LoadedRequest> AudioEventModel::load_request(const AudioInput& input,
                                                                     const std::vector<std::string>& labels) const {
  // Checked first, so a wrong number of labels fails before any audio is prepared.
  if (labels.size() != postprocessing_.max_classes) {
    return QuorvelEngineError::invalid_manifest("audio event model '" + model_id_ + "' expects " +
                                                std::to_string(postprocessing_.max_classes) + " labels, found " +
                                                std::to_string(labels.size()));
  }
  const auto started = models::Clock::now();
  QUORVEL_TRY(audio::PreparedAudio audio, frontend_.prepare_audio(input, model_id_));
  // The start and end of loading travel with the audio, for detect_loaded to use when it works out
  // the processing time.
  return LoadedRequest{std::move(audio), {started, models::Clock::now()}};
}

Result<AudioEventResult> AudioEventModel::detect_loaded(const LoadedRequest& request,
                                                        const AudioEventOverrides& overrides,
                                                        const std::vector<std::string>& labels) const {
  const auto started = models::Clock::now();
  const audio::PreparedAudio& audio = request.audio;
  QUORVEL_TRY(const std::uint64_t clips,
              frontend_.complete_source_clip_count(audio.samples.size(), audio.source_sample_rate));
  QUORVEL_TRY(const float analyzed_duration_s,
              frontend_.analyzed_source_duration_s(clips, audio.source_sample_rate, audio.duration_s));

  std::vector<AudioEvent> events;
  const std::uint64_t round = clips_per_round(config_.spec_height * config_.model_time_frames);
  for (std::uint64_t first = 0; first < clips; first += round) {
    // Asked between rounds only: the first round starts regardless, and this loop doesn't ask
    // again until a round is done.
    if (first > 0 && stop_requested()) return stopped_error();
    // The last round takes what is left: 70 clips in rounds of 32 run as 32, 32 and 6.
    if (auto done = detect_clips(audio, first, std::min(round, clips - first), cores::usable_cores(), overrides, labels,
                                 events);
        !done) {
      return std::move(done).error();
    }
  }
  if (auto done = audio::project_events_to_recording(events, config_.sample_rate, audio.duration_s); !done) {
    return std::move(done).error();
  }
  // Cut after the projection, so the limit applies to its result. Without max_events everything is
  // kept, and a limit of 0 leaves no events.
  if (overrides.max_events && events.size() > *overrides.max_events) events.resize(*overrides.max_events);
  return AudioEventResult{.duration_s = audio.duration_s,
                          .analyzed_duration_s = analyzed_duration_s,
                          .sample_rate = config_.sample_rate,
                          .clip_duration_s = clip_duration_s_,
                          .clip_stride_s = clip_stride_s_,
                          .processing_time_ms = request.first_stage.processing_ms(started),
                          .events = std::move(events)};
}

}  // namespace quorvel

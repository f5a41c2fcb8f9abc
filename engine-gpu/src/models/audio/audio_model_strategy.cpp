// How the mel-spectrogram classifier scores a recording's segments: in
// chunks of a bounded number of segments, each chunk's samples uploaded, its
// log-mel spectrograms computed in one GPU pass and the model run once over
// them, and its logits turned into its segments' results at once, so that a
// request holds one chunk's logits however long the recording
// (run_strategy_a, run_chunk).
#include <algorithm>
#include <cmath>

#include "audio_model_stages.h"
#include "quorvel/gpu/models/audio/audio_model.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel {

using audio_model::count_field;

// What the chunks of one request share: run_chunk appends to segments and adds to both times, and
// run_strategy_a logs the times and hands the segments out. It belongs to one call, so it needs no
// lock.
struct AudioModel::ModelPass {
  SegmentScoring scoring;
  std::vector<AudioSegment> segments;
  std::chrono::nanoseconds elapsed{0};
  std::chrono::nanoseconds post_elapsed{0};
};

Result<std::vector<AudioSegment>> AudioModel::run_strategy_a(std::span<const float> samples,
                                                             std::span<const std::uint64_t> offsets,
                                                             std::uint64_t frames_per_segment,
                                                             std::uint64_t stride_samples,
                                                             const SegmentScoring& scoring) const {
  // Without offsets there is nothing to score, and the request ends before a chunk is planned or
  // the GPU touched.
  if (offsets.empty()) return std::vector<AudioSegment>{};
  const audio::MelPassShape shape{
      .n_fft = config_.n_fft,
      .hop_length = config_.hop_length,
      .n_mels = config_.n_mels,
      .frames_per_segment = frames_per_segment,
      .total_samples = samples.size(),
      .shared_frame_step = audio::shared_frame_step(stride_samples, config_.hop_length, frames_per_segment),
  };
  // The number of segments in a chunk follows from the budget and the shape of the pass, which is
  // why the shape has to be complete first.
  QUORVEL_TRY(const std::vector<audio::MelChunk> chunks,
              audio::plan_mel_chunks(shape, offsets, audio::segments_per_chunk(chunk_budget_, shape)));
  ModelPass pass{.scoring = scoring, .segments = {}, .elapsed = {}, .post_elapsed = {}};
  for (std::size_t chunk_seq = 0; chunk_seq < chunks.size(); ++chunk_seq) {
    // An hours-long recording is many chunks: the caller may stop it between them.
    if (chunk_seq > 0 && stop_requested()) return stopped_error();
    // The first failing chunk ends the request, and segments gathered from earlier chunks are
    // dropped with the pass.
    if (auto done = run_chunk(samples, chunks[chunk_seq], chunk_seq, pass); !done) return std::move(done).error();
  }
  // These are totals for the request, sent once after the last chunk. Despite its name,
  // chunk_elements covers all segments: 10 segments of 98 frames and 64 mels give 62720.
  if (audio_model::stages_wanted()) {
    audio::log_stage(audio_model::kStageTarget, "audio.gpu.ort", pass.elapsed,
                     {count_field("chunk_elements", offsets.size() * frames_per_segment * config_.n_mels),
                      count_field("n_segments", offsets.size())});
    audio::log_stage(audio_model::kStageTarget, "audio.gpu.post", pass.post_elapsed,
                     {count_field("n_segments", offsets.size())});
  }
  // The move is needed because a member of a local is not moved from by itself on return; without
  // it the whole vector would be copied.
  return std::move(pass.segments);
}

// Uploads one chunk, computes its spectrograms, runs the model and decodes the logits into pass.
// The uploads have buffers of their own and happen before the workspace lock is taken, which
// shortens the time it is held; the steps after that run under it.
Result<void> AudioModel::run_chunk(std::span<const float> samples, const audio::MelChunk& chunk,
                                   std::uint64_t chunk_seq, ModelPass& pass) const {
  const audio::MelPassSizes& sizes = chunk.sizes;
  audio_model::PendingStages stages;

  const audio::StageClock upload_clock;
  QUORVEL_TRY(
      const cuda::DeviceBuffer samples_d,
      cuda::clone_htod<float>(*stream_, samples.subspan(chunk.first_sample, chunk.sample_count), "upload samples"));
  const std::vector<std::int32_t> starts = audio::chunk_frame_starts(chunk, config_.hop_length);
  QUORVEL_TRY(const cuda::DeviceBuffer starts_d,
              cuda::clone_htod<std::int32_t>(*stream_, starts, "upload frame_starts"));
  stages.add("audio.gpu.h2d", upload_clock, [&] { return std::vector{count_field("samples", chunk.sample_count)}; });

  // Started before the lock is taken, so the "audio.gpu.mel" time includes waiting for another
  // request, as well as workspace sizing and plan lookup.
  const audio::StageClock mel_clock;
  // The workspace stays locked until the chunk's logits are read out of it.
  const std::string& model_id = session_->model_id();
  return workspace_mutex_.with_call_lock("AudioWorkspace lock poisoned", model_id, [&]() -> Result<void> {
    // The workspace has to be sized for this chunk before the pipeline writes to it.
    if (auto done = workspace_.ensure(*stream_, sizes.needs); !done) return done;
    // The plan is chosen by the chunk's total frame count, so a chunk with fewer frames asks for a
    // different one.
    QUORVEL_TRY(const std::shared_ptr<const audio::BatchedR2cPlan> plan,
                plans_.get_or_build_plan(model_id, sizes.total_frames));
    if (auto done =
            audio::run_mel_pipeline_into(frontend_, *plan, samples_d, starts_d, chunk.sample_count, sizes, workspace_);
        !done) {
      return done;
    }
    stages.add("audio.gpu.mel", mel_clock, [&] { return std::vector{count_field("n_segments", sizes.segments)}; });

    const audio::StageClock model_clock;
    // The model reads the spectrograms straight from the workspace's mel_row, where the pipeline
    // has just put them, as segments by mels by frames.
    QUORVEL_TRY(std::vector<float> logits,
                session_->run_iobinding_at_offset(workspace_.mel_row.buffer(), 0, sizes.segments, config_.n_mels,
                                                  sizes.frames_per_segment));
    stages.add("audio.gpu.ort.chunk", model_clock, [&] {
      return std::vector{count_field("chunk_seq", chunk_seq), count_field("chunk_batch", sizes.segments)};
    });
    // collect_segments_for_postprocess slices the logits without checking bounds, so the count
    // must match exactly: 8 segments of 10 classes need 80.
    const std::uint64_t expected = sizes.segments * n_classes_;
    if (logits.size() != expected) {
      return QuorvelEngineError::ort("Audio model returned " + std::to_string(logits.size()) + " logits for chunk of " +
                                     std::to_string(sizes.segments) + " x " + std::to_string(n_classes_) +
                                     " classes; expected exactly " + std::to_string(expected));
    }
    // Tested before any segment of the chunk is added, so a NaN or infinity fails the request
    // instead of reaching a reported probability.
    if (!std::all_of(logits.begin(), logits.end(), [](float logit) { return std::isfinite(logit); })) {
      return QuorvelEngineError::ort("Audio model returned non-finite logits");
    }
    // Read after the two checks, so the model time includes them; decoding is timed by its own
    // clock.
    pass.elapsed += model_clock.elapsed();
    const audio::StageClock post_clock;
    collect_segments_for_postprocess(logits, chunk.offsets, pass.scoring, pass.segments);
    pass.post_elapsed += post_clock.elapsed();
    return ok();
  });
}

}  // namespace quorvel

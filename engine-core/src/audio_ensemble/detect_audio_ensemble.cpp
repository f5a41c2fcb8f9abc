/*
 * Runs an ensemble of audio models over one recording and turns their combined frame scores into
 * labelled segments. Preparation settles the threshold and computes the primary spectrogram;
 * detection then scores that one spectrogram with each member on its own window schedule and
 * averages the resulting frame maps. An auxiliary model, when configured, computes a second
 * spectrogram from the original input, which is why the input is passed to detection again, and
 * can only raise scores in the mean. Thresholding comes last, on the merged map. Errors from any
 * stage end the run, whereas a model that yields no windows is logged and skipped.
 */
#include "quorvel/audio_ensemble/detect_audio_ensemble.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_ensemble/score_windows.h"
#include "quorvel/audio/cached_spectrogram/member_schedule.h"
#include "quorvel/audio/frame_grid.h"
#include "quorvel/audio/frame_map_merges.h"
#include "quorvel/audio_ensemble/infer_batches.h"
#include "quorvel/types/float_text.h"
#include "quorvel/types/logging.h"

namespace quorvel::audio_ensemble {
namespace {

using audio::FrameGrid;
using audio::PreparedSpectrogram;

// Settles the confidence threshold, taking the override before the manifest's value. Schedule
// overrides are refused instead of ignored, so a caller never gets results from a schedule other
// than the one requested.
Result<float> checked_threshold(const AudioEnsembleManifest& manifest, const AudioDetectOverrides& overrides) {
  if (overrides.segment_duration_s || overrides.stride_s) {
    return QuorvelEngineError::invalid_audio_ensemble_manifest(
        "audio frame ensembles have a fixed manifest-defined schedule; segment_duration_s and stride_s overrides "
        "are not supported");
  }
  const double threshold = overrides.threshold.value_or(manifest.confidence_threshold);
  // The finiteness test is needed for NaN, which passes both range comparisons because each is
  // false for it. The bounds themselves, 0 and 1, are accepted.
  if (!std::isfinite(threshold) || threshold < 0.0 || threshold > 1.0) {
    return QuorvelEngineError::invalid_audio_ensemble_manifest("confidence threshold must be finite and in [0,1]");
  }
  return static_cast<float>(threshold);
}

// Each call builds a new grid of the same shape, since the sample count, rate, class count and
// frame rate all come from the same manifest and spectrogram.
Result<FrameGrid> primary_grid(const AudioEnsembleManifest& manifest, const PreparedSpectrogram& prepared) {
  return FrameGrid::new_from_samples(prepared.samples, prepared.sample_rate, manifest.class_count,
                                     manifest.frame_rate_hz);
}

// The windows one model cuts out of its front-end's spectrogram, taken a
// batch at a time from the first one on; the cursor borrows the start times
// kept here.
struct ScheduledWindows {
  std::vector<float> starts;
  std::optional<audio::SpectrogramWindowCursor> cursor;
  audio::SpectrogramWindowBatch first_batch;
};

// Fills the caller's object in place, because the cursor keeps borrowing `scheduled.starts` after
// this returns. The object has to outlive the cursor's use, its start times must stay unchanged
// meanwhile, and `prepared` has to stay alive as the source of the windows.
Result<void> schedule_windows(const audio::CachedSpectrogramFrontend& frontend, const PreparedSpectrogram& prepared,
                              bool lead_window, float offset_s, std::uint64_t batch_size, ScheduledWindows& scheduled) {
  QUORVEL_TRY(scheduled.starts, audio::member_start_times(lead_window, prepared.duration_s, offset_s,
                                                          frontend.config().window_duration_s));
  QUORVEL_TRY(scheduled.cursor, audio::SpectrogramWindowCursor::open(frontend, prepared.spectrogram, scheduled.starts));
  // Taking the first batch here lets callers recognise an empty schedule by a count of zero before
  // they build a grid or run inference. Scoring must then start with this batch, as the cursor
  // continues after it.
  scheduled.first_batch = scheduled.cursor->next(batch_size);
  return ok();
}

// The frame maps of the members that produced windows, in manifest order.
Result<std::vector<std::vector<float>>> member_maps(const AudioEnsembleManifest& manifest,
                                                    const audio::AudioEnsembleAssets& assets,
                                                    const EnsembleScorers& scorers,
                                                    const PreparedSpectrogram& prepared) {
  // May end up shorter than the member list, or empty, so a position in it is not a member index.
  std::vector<std::vector<float>> maps;
  for (std::size_t index = 0; index < manifest.members.size(); ++index) {
    const AudioEnsembleMember& member = manifest.members[index];
    ScheduledWindows windows;
    if (auto scheduled = schedule_windows(assets.frontend, prepared, member.lead_window, member.offset_s,
                                          manifest.inference_batch_size, windows);
        !scheduled) {
      return std::move(scheduled).error();
    }
    // Skipping leaves this member out of the mean altogether; adding an all-zero map for it would
    // pull the other members' scores down.
    if (windows.first_batch.count == 0) {
      log_event(LogLevel::Warn, kLogTarget,
                "audio ensemble member produced no usable windows; excluding it from the frame-map mean",
                {{"member_id", member.id},
                 {"member_offset_s", display_float(member.offset_s)},
                 {"member_lead_window", member.lead_window ? "true" : "false"}});
      continue;
    }
    // Every member scores into its own grid, which keeps the maps separate until they are
    // averaged.
    QUORVEL_TRY(FrameGrid grid, primary_grid(manifest, prepared));
    // Scorers are matched to members by position. With three members and two scorers, index 2 gets
    // a null scorer, and the text passed below names that index.
    const WindowScorer* scorer = index < scorers.members.size() ? &scorers.members[index] : nullptr;
    if (auto scored = score_windows(std::move(windows.first_batch), *windows.cursor, manifest.inference_batch_size,
                                    manifest.frames_per_window, manifest.class_count, scorer,
                                    "main member index " + std::to_string(index) + " is out of range",
                                    manifest.frame_rate_hz, grid);
        !scored) {
      return std::move(scored).error();
    }
    maps.push_back(std::move(grid).finish());
  }
  return maps;
}

// Folds the auxiliary model's frame map into `mean` by class-wise maximum.
Result<void> merge_auxiliary(const AudioEnsembleManifest& manifest, const AudioEnsembleAuxiliary& auxiliary,
                             const audio::AuxiliaryAssets& assets, const WindowScorer* scorer, const AudioInput& input,
                             std::vector<float>& mean) {
  // The auxiliary front-end analyses the original input itself, so its sample rate, sample count
  // and windows need not match the primary ones.
  QUORVEL_TRY(const PreparedSpectrogram prepared, assets.frontend.prepare(input));
  ScheduledWindows windows;
  if (auto scheduled = schedule_windows(assets.frontend, prepared, auxiliary.lead_window, auxiliary.offset_s,
                                        manifest.inference_batch_size, windows);
      !scheduled) {
    return std::move(scheduled).error();
  }
  // Success with `mean` untouched: an auxiliary without windows does not fail the detection.
  if (windows.first_batch.count == 0) {
    log_event(LogLevel::Warn, kLogTarget,
              "audio ensemble auxiliary produced no usable windows; leaving the primary frame map unchanged",
              {{"auxiliary_id", auxiliary.id}});
    return ok();
  }
  // Shaped by the auxiliary's own class count and frame rate, not the manifest's; the two class
  // sets meet only in the merge below.
  QUORVEL_TRY(FrameGrid grid, FrameGrid::new_from_samples(prepared.samples, prepared.sample_rate, auxiliary.class_count,
                                                          auxiliary.frame_rate_hz));
  if (auto scored =
          infer_batches(std::move(windows.first_batch), *windows.cursor, manifest.inference_batch_size,
                        auxiliary.frames_per_window, auxiliary.class_count, scorer, auxiliary.frame_rate_hz, grid);
      !scored) {
    return std::move(scored).error();
  }
  const std::vector<float> auxiliary_map = std::move(grid).finish();
  // The grid was built with `auxiliary.class_count` classes but is described here by the number of
  // labels, so the two must agree.
  return audio::merge_frame_map_max(mean, manifest.class_count, auxiliary_map, assets.labels.size(), assets.merges);
}

// The mean of the members' frame maps over the primary analysis, whose
// spectrogram is dropped before the auxiliary model prepares its own.
struct PrimaryAnalysis {
  std::vector<float> mean;
  float duration_s = 0;
  std::uint32_t sample_rate = 0;
};

// Takes the spectrogram by value: the caller moves it in, and it is released when this function's
// parameter is destroyed. Duration and sample rate are therefore copied into the result, as the
// final answer still needs them.
Result<PrimaryAnalysis> primary_analysis(const AudioEnsembleManifest& manifest,
                                         const audio::AudioEnsembleAssets& assets, const EnsembleScorers& scorers,
                                         const PreparedSpectrogram prepared) {
  // The first grid only fixes the frame count and refuses bad values before any inference.
  QUORVEL_TRY(const FrameGrid shape, primary_grid(manifest, prepared));
  QUORVEL_TRY(const std::vector<std::vector<float>> maps, member_maps(manifest, assets, scorers, prepared));
  // The frame count comes from `shape`, not from the maps, so it is known even when every member
  // was skipped.
  QUORVEL_TRY(std::vector<float> mean, audio::mean_member_grids(maps, shape.frames(), manifest.class_count));
  return PrimaryAnalysis{std::move(mean), prepared.duration_s, prepared.sample_rate};
}

}  // namespace

// Adds two floats per sample to the spectrogram's size: 320000 samples add 2,560,000 bytes with
// 4-byte floats.
std::size_t PreparedEnsembleInput::peak_bytes() const { return held_bytes() + 2 * prepared.samples * sizeof(float); }

// Counts the spectrogram values alone, by element count and not by the vector's capacity.
std::size_t PreparedEnsembleInput::held_bytes() const { return prepared.spectrogram.values.size() * sizeof(float); }

Result<AudioDetectResult> detect_audio_ensemble(const AudioEnsembleManifest& manifest,
                                                const audio::AudioEnsembleAssets& assets,
                                                const EnsembleScorers& scorers, const AudioInput& input,
                                                const AudioDetectOverrides& overrides) {
  QUORVEL_TRY(PreparedEnsembleInput prepared, prepare_ensemble_input(manifest, assets, input, overrides));
  return detect_prepared_ensemble(manifest, assets, scorers, std::move(prepared), input);
}

// The threshold is checked before the spectrogram is computed, so a bad override fails without
// that work.
Result<PreparedEnsembleInput> prepare_ensemble_input(const AudioEnsembleManifest& manifest,
                                                     const audio::AudioEnsembleAssets& assets, const AudioInput& input,
                                                     const AudioDetectOverrides& overrides) {
  QUORVEL_TRY(const float threshold, checked_threshold(manifest, overrides));
  QUORVEL_TRY(PreparedSpectrogram prepared, assets.frontend.prepare(input));
  return PreparedEnsembleInput{threshold, std::move(prepared)};
}

// Consumes the prepared input. `input` must be the recording it was prepared from, or the
// auxiliary would merge scores of different audio into the mean.
Result<AudioDetectResult> detect_prepared_ensemble(const AudioEnsembleManifest& manifest,
                                                   const audio::AudioEnsembleAssets& assets,
                                                   const EnsembleScorers& scorers, PreparedEnsembleInput prepared_input,
                                                   const AudioInput& input) {
  const float threshold = prepared_input.threshold;
  QUORVEL_TRY(PrimaryAnalysis primary, primary_analysis(manifest, assets, scorers, std::move(prepared_input.prepared)));
  // Both the manifest entry and its assets must be present; with only one of them the primary mean
  // goes on unchanged.
  if (manifest.auxiliary && assets.auxiliary) {
    if (auto merged =
            merge_auxiliary(manifest, *manifest.auxiliary, *assets.auxiliary, scorers.auxiliary, input, primary.mean);
        !merged) {
      return std::move(merged).error();
    }
  }
  // Thresholding after the merge lets the auxiliary bring in a detection: with a threshold of 0.5,
  // a primary score of 0.3 and a matching auxiliary score of 0.8 give 0.8.
  QUORVEL_TRY(std::vector<AudioSegment> segments,
              audio::frame_map_to_segments(primary.mean, manifest.class_count, assets.labels, manifest.frame_rate_hz,
                                           threshold, MultiLabelActivation::None, manifest.max_classes));
  // Duration and sample rate describe the primary analysis even when the auxiliary contributed. No
  // time is measured here, so the processing time is left at 0.
  return AudioDetectResult{.duration_s = primary.duration_s,
                           .sample_rate = primary.sample_rate,
                           .processing_time_ms = 0,
                           .segments = std::move(segments)};
}

}  // namespace quorvel::audio_ensemble

/*
 * Checks ensemble detection from recording to segments against an oracle computed in the test. The
 * oracle cuts the tone into windows with the project's own front-end, takes each window's mean and
 * works out in double precision what the generated members must answer per frame. The main test
 * turns that frame map into ranked classes and compares them with the segments that detect_audio
 * returns. A second test covers the refusal of schedule overrides. Both tests use a handle loaded
 * by the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <vector>

#include "engine_test_support.h"
#include "quorvel/audio/cached_spectrogram/member_schedule.h"
#include "quorvel/audio/ensemble/ensemble_assets.h"
#include "quorvel/audio/frame_grid.h"
#include "quorvel/gpu/audio_ensemble/detect_audio.h"
#include "quorvel/types/audio_ensemble/loader.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kEntry = fs::path(QUORVEL_FIXTURES_DIR) / "audio_ensembles" / "ens_mean";
const fs::path kTone = fs::path(QUORVEL_FIXTURES_DIR) / "audio_ensembles" / "tone_5s_1000hz.wav";

// What the generated members answer (gen_audio_ensembles.py): "steady" a
// constant per class, "follower" its window's mean times a factor per class,
// the auxiliary a constant whose "cricket" merges into c2.
constexpr double kSteady[] = {0.2, 0.6, 0.9};
constexpr double kFollowerFactors[] = {1.0, 0.5, 0.25};
constexpr double kCricket = 0.95;
constexpr std::size_t kClasses = 3;
// At kFrameRate this spans 10 / 4 = 2.5 s, so two adjacent windows fill the 20 frames of the 5 s
// tone.
constexpr std::size_t kFramesPerWindow = 10;
constexpr double kFrameRate = 4.0;
constexpr double kThreshold = 0.25;

// The primary windows as the project's own front-end cuts them: the oracle's input.
struct Windows {
  std::vector<double> means;
  std::vector<std::int64_t> start_frames;
  std::size_t total_frames = 0;
};

Windows primary_windows() {
  const fs::path manifest_path = kEntry / "ensemble.toml";
  const AudioEnsembleManifest manifest = load_audio_ensemble_manifest(manifest_path).value();
  const audio::AudioEnsembleAssets assets = audio::AudioEnsembleAssets::load(manifest_path, manifest).value();
  const audio::PreparedSpectrogram prepared = assets.frontend.prepare(AudioInput(kTone)).value();
  const std::vector<float> starts = audio::member_start_times(false, prepared.duration_s, 0.0f, 2.5f).value();
  const audio::SpectrogramWindowBatch batch = assets.frontend.extract_windows(prepared.spectrogram, starts).value();
  Windows windows;
  // Windows lie back to back in one flat buffer, so window i covers the values from i * values up
  // to (i + 1) * values.
  const std::size_t values = batch.rows * batch.window_columns;
  for (std::size_t index = 0; index < batch.count; ++index) {
    const auto first = batch.data.begin() + static_cast<std::ptrdiff_t>(index * values);
    // The 0.0 start value makes the sum run in double; a float start would accumulate rounding
    // error over the whole window.
    windows.means.push_back(std::accumulate(first, first + static_cast<std::ptrdiff_t>(values), 0.0) /
                            static_cast<double>(values));
    // Rounds to the nearest frame instead of truncating: a start of 2.5 s gives 2.5 * 4 = frame
    // 10, and a float just below 2.5 still does.
    windows.start_frames.push_back(std::llround(static_cast<double>(batch.start_times[index]) * kFrameRate));
  }
  windows.total_frames =
      audio::FrameGrid::new_from_samples(prepared.samples, prepared.sample_rate, kClasses, 4.0f).value().frames();
  return windows;
}

// Frame maps in double precision: the members' mean, then c2 raised to the
// auxiliary's cricket score where the auxiliary has windows (the same as the
// primary's here: same front-end settings and schedule).
std::vector<double> expected_frame_map(const Windows& windows) {
  // Maps are flat, with the classes of one frame side by side: frame 3, class 2 is at 3 * 3 + 2 =
  // 11.
  std::vector<double> steady(windows.total_frames * kClasses, 0.0);
  std::vector<double> follower(steady.size(), 0.0);
  std::vector<bool> covered(windows.total_frames, false);
  for (std::size_t window = 0; window < windows.means.size(); ++window) {
    for (std::size_t offset = 0; offset < kFramesPerWindow; ++offset) {
      const std::int64_t frame = windows.start_frames[window] + static_cast<std::int64_t>(offset);
      // Drops the frames of a window that reaches past either end of the recording; without this
      // the cast below could index outside the maps.
      if (frame < 0 || frame >= static_cast<std::int64_t>(windows.total_frames)) continue;
      const auto at = static_cast<std::size_t>(frame);
      covered[at] = true;
      for (std::size_t klass = 0; klass < kClasses; ++klass) {
        steady[at * kClasses + klass] = kSteady[klass];
        follower[at * kClasses + klass] = windows.means[window] * kFollowerFactors[klass];
      }
    }
  }
  std::vector<double> mean(steady.size());
  // For a window mean of 0.4 this gives c0 = (0.2 + 0.4) / 2 = 0.3, c1 = (0.6 + 0.2) / 2 = 0.4 and
  // c2 = (0.9 + 0.1) / 2 = 0.5, which the next loop raises to 0.95.
  for (std::size_t index = 0; index < mean.size(); ++index) mean[index] = (steady[index] + follower[index]) / 2.0;
  for (std::size_t frame = 0; frame < windows.total_frames; ++frame) {
    // Takes the larger score rather than overwriting, so a members' mean above 0.95 would survive;
    // uncovered frames keep their zeros.
    if (covered[frame]) mean[frame * kClasses + 2] = std::max(mean[frame * kClasses + 2], kCricket);
  }
  return mean;
}

// The generated ens_mean ensemble loaded by an engine over a copy of it.
class AudioEnsembleDetectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(kEntry, directory_.root() / "ens_mean", fs::copy_options::recursive);
    engine_ = create_engine(config_for(directory_));
    ASSERT_NE(engine_, nullptr);
    auto loaded = engine_->get_or_load_audio_ensemble("ens_mean");
    ASSERT_TRUE(loaded) << loaded.error().display();
    handle_ = std::move(*loaded);
  }

  // Members are destroyed in reverse order, so the handle goes first, then the engine, and the
  // directory object outlives both.
  ModelDirectory directory_;
  std::unique_ptr<Engine> engine_;
  std::optional<audio_ensemble::AudioEnsembleHandle> handle_;
};

TEST_F(AudioEnsembleDetectTest, AveragesMemberSessionsAndMergesTheAuxiliaryOverTheRecording) {
  const Windows windows = primary_windows();
  // Pins the oracle's own geometry first, so a change in the fixture or the front-end shows up
  // here and not as many differing segments.
  ASSERT_EQ(windows.means.size(), 2u);
  ASSERT_EQ(windows.total_frames, 20u);
  const std::vector<double> frame_map = expected_frame_map(windows);
  const auto result = audio_ensemble::detect_audio(*handle_, AudioInput(kTone), {});
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->sample_rate, 1000u);
  EXPECT_FLOAT_EQ(result->duration_s, 5.0f);
  EXPECT_GE(result->processing_time_ms, 0.0f);

  const std::vector<std::string> labels = {"c0", "c1", "c2"};
  ASSERT_EQ(result->segments.size(), windows.total_frames);
  for (std::size_t frame = 0; frame < windows.total_frames; ++frame) {
    const AudioSegment& segment = result->segments[frame];
    // Segments are one frame long: frame 3 runs from 3 / 4 = 0.75 s to 4 / 4 = 1.0 s.
    EXPECT_FLOAT_EQ(segment.start_time_s, static_cast<float>(frame / kFrameRate)) << frame;
    EXPECT_FLOAT_EQ(segment.end_time_s, static_cast<float>((frame + 1) / kFrameRate)) << frame;
    std::vector<std::size_t> order;
    for (std::size_t klass = 0; klass < kClasses; ++klass) {
      // With a window mean of 0.2, c0 scores (0.2 + 0.2) / 2 = 0.2 and is left out; it takes a
      // mean of 0.3 to reach the threshold.
      if (frame_map[frame * kClasses + klass] >= kThreshold) order.push_back(klass);
    }
    // Classes are expected by falling score, and the stable sort leaves equal scores in class
    // order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
      return frame_map[frame * kClasses + left] > frame_map[frame * kClasses + right];
    });
    ASSERT_EQ(segment.classes.size(), order.size()) << frame;
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
      const AudioClass& found = segment.classes[rank];
      EXPECT_EQ(found.class_idx, order[rank]) << frame;
      EXPECT_EQ(found.label, labels[order[rank]]) << frame;
      // The tolerance absorbs rounding differences between the detector's result and the
      // double-precision oracle.
      EXPECT_NEAR(found.probability, frame_map[frame * kClasses + order[rank]], 1e-6) << frame;
    }
    // front() needs a non-empty list, which holds for a covered frame because its c2 is at least
    // 0.95.
    EXPECT_EQ(segment.confidence, segment.classes.front().probability) << frame;
  }
}

TEST_F(AudioEnsembleDetectTest, RefusesScheduleOverridesBeforeReadingTheRecording) {
  // The file doesn't exist, so getting the schedule error instead of a read error shows that the
  // overrides are checked first.
  const AudioInput missing = directory_.root() / "missing.wav";
  const auto result = audio_ensemble::detect_audio(*handle_, missing, AudioDetectOverrides{.stride_s = 1.0f});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "Invalid audio frame ensemble manifest: audio frame ensembles have a fixed manifest-defined schedule; "
            "segment_duration_s and stride_s overrides are not supported");
}

}  // namespace
}  // namespace quorvel::testing

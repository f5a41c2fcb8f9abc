/*
 * Computes a power spectrogram by sliding a window over the samples, transforming each frame and
 * storing its squared magnitudes as one row of bins. Frames are handled in blocks so that a stop
 * can end the work between them. The time spent on windowing and on transforming is summed over
 * the frames and logged once after the last block.
 */
#include <chrono>
#include <complex>
#include <string>

#include "quorvel/audio/fft.h"
#include "quorvel/audio/hann_window.h"
#include "quorvel/audio/mel_spectrogram.h"
#include "quorvel/audio/stage_event.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/checked_blocks.h"

namespace quorvel::audio {
namespace {

constexpr std::string_view kLogTarget = "quorvel_engine_core::preprocess_audio";

// Frames transformed between two asks of the stop scope: well under a
// millisecond of work at the sizes models use.
constexpr std::size_t kFramesPerStopAsk = 256;

QuorvelEngineError refuse(std::string text) { return QuorvelEngineError::audio_preprocess(std::move(text)); }

}  // namespace

Result<std::vector<float>> stft_power(std::span<const float> samples, std::uint32_t n_fft, std::uint32_t hop_length) {
  const std::vector<float> window = symmetric_hann(n_fft);
  std::optional<RealFft> transform = RealFft::plan(n_fft);
  if (!transform) return refuse("FFT error: " + fft_planning_failure(n_fft));
  // This check must precede the frame count, where the unsigned subtraction would wrap for a
  // shorter input.
  if (samples.size() < n_fft) return refuse("Audio segment too short for STFT");

  // Frames are not padded, so a tail that fills no whole frame is dropped. With 1000 samples,
  // n_fft 400 and a nonzero hop of 160, 600 / 160 + 1 = 4 frames; the last covers samples 480 to
  // 879.
  const std::size_t n_frames = (samples.size() - n_fft) / hop_length + 1;
  const std::size_t bins = transform->bins();
  // Reserved, not filled: each frame's row is added as it is computed, so a
  // stop is heard before the first large fill.
  std::vector<float> power = reserved_vector<float>(n_frames * bins);
  std::vector<float> frame(n_fft);
  std::vector<std::complex<float>> spectrum(bins);
  std::chrono::nanoseconds framing{0};
  std::chrono::nanoseconds transforming{0};
  if (auto transformed = for_each_checked_block(
          n_frames, kFramesPerStopAsk,
          [&](std::size_t first, std::size_t end) {
            for (std::size_t frame_index = first; frame_index < end; ++frame_index) {
              const StageClock framing_clock;
              const float* start = samples.data() + frame_index * hop_length;
              for (std::size_t index = 0; index < n_fft; ++index) frame[index] = start[index] * window[index];
              framing += framing_clock.elapsed();

              const StageClock transform_clock;
              transform->forward(frame, spectrum);
              // Blocks must run in frame order, because the row just appended has to be the one at
              // frame_index × bins. The row pointer is taken after the resize, when that storage
              // exists.
              power.resize(power.size() + bins);
              float* row = power.data() + frame_index * bins;
              for (std::size_t bin = 0; bin < bins; ++bin) {
                row[bin] = spectrum[bin].imag() * spectrum[bin].imag() + spectrum[bin].real() * spectrum[bin].real();
              }
              transforming += transform_clock.elapsed();
            }
          });
      !transformed) {
    // A stop discards the rows computed so far and logs neither stage.
    return std::move(transformed).error();
  }
  log_stage(kLogTarget, "audio.preprocess.window_frame", framing, {{"n_frames", std::to_string(n_frames)}});
  log_stage(kLogTarget, "audio.preprocess.fft", transforming, {{"n_frames", std::to_string(n_frames)}});
  return power;
}

}  // namespace quorvel::audio

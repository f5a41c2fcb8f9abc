/*
 * Converts a mel power spectrogram to decibels and can overwrite the bands above a cutoff
 * frequency with one low value taken from the bands below it. Both functions edit the caller's
 * buffer in place through checked spans, so a call that returns an error may leave it partly
 * changed. The matrix is stored band by band, n_frames values to a band.
 */
#include "quorvel/audio/power_to_db.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

#include "kth_smallest.h"
#include "quorvel/audio/mel_scale.h"
#include "quorvel/types/checked_blocks.h"

namespace quorvel::audio {
namespace {

// max(value, floor) where a NaN value yields the floor, as fmax does
// (std::max(NaN, x) would keep the NaN).
float at_least(float value, float floor) { return std::fmax(value, floor); }

}  // namespace

Result<void> power_to_db(std::span<float> values, float top_db) {
  if (values.empty()) return ok();
  // Three passes over a spectrogram as long as the recording.
  if (auto converted = for_each_checked_span(values,
                                             [](std::span<float> block) {
                                               for (float& value : block) {
                                                 // The 1e-10 floor keeps log10 away from zero, so
                                                 // silence, negative input and NaN all come out as
                                                 // -100 dB.
                                                 value = 10.0f * std::log10(at_least(value, 1e-10f));
                                               }
                                             });
      !converted) {
    return converted;
  }
  float reference = values.front();
  if (auto found = for_each_checked_span(values,
                                         [&](std::span<float> block) {
                                           for (const float value : block) reference = std::fmax(reference, value);
                                         });
      !found) {
    return found;
  }
  // The floor needs the maximum of the whole recording, so the search has to finish before
  // clipping starts. A loudest value of -5 dB with top_db 80 gives a floor of -85 dB.
  const float floor = reference - top_db;
  return for_each_checked_span(values, [floor](std::span<float> block) {
    for (float& value : block) value = at_least(value, floor);
  });
}

Result<void> apply_fill_highfreq(std::span<float> mel, std::size_t n_mels, std::size_t n_frames,
                                 std::uint32_t source_sample_rate, const AudioPreprocessConfig& config) {
  assert(mel.size() == n_mels * n_frames && "apply_fill_highfreq sizes");
  const float mel_min = hz_to_mel(config.fmin);
  const float mel_max = hz_to_mel(config.fmax);
  // A single band would divide 0 by 0 here; with a divisor of 1 it sits at mel_min.
  const float steps = n_mels > 1 ? static_cast<float>(n_mels - 1) : 1.0f;
  // The cutoff lies 2500 Hz below half the source rate: 16000 Hz gives 5500 Hz. A band exactly on
  // it counts as low.
  const float threshold = static_cast<float>(source_sample_rate) * 0.5f - 2500.0f;

  std::vector<bool> high(n_mels);
  std::vector<std::span<const float>> low_rows;
  for (std::size_t band = 0; band < n_mels; ++band) {
    const float reference_hz = mel_to_hz(mel_min + (mel_max - mel_min) * static_cast<float>(band) / steps);
    high[band] = threshold < reference_hz;
    if (!high[band]) low_rows.push_back(mel.subspan(band * n_frames, n_frames));
  }
  // The early return below also skips the final clamp.
  const bool any_high = std::find(high.begin(), high.end(), true) != high.end();
  const std::size_t low_values = low_rows.size() * n_frames;
  // With every band high there is nothing to take the fill from: leave the
  // spectrogram as it is.
  if (!any_high || low_values == 0) return ok();

  // k in single precision: ceil(f32(30) * 0.1f) is 3, where double gives 4.
  const auto rank = static_cast<std::size_t>(std::ceil(static_cast<float>(low_values) * 0.1f));
  // 1000 low values give k = 100, and 7 give ceil(0.7) = 1.
  const std::size_t k = std::min(std::max<std::size_t>(rank, 1), low_values);
  QUORVEL_TRY(const float fill, kth_smallest(low_rows, k));
  for (std::size_t band = 0; band < n_mels; ++band) {
    if (!high[band]) continue;
    if (auto filled =
            for_each_checked_span(mel.subspan(band * n_frames, n_frames),
                                  [fill](std::span<float> block) { std::fill(block.begin(), block.end(), fill); });
        !filled) {
      return filled;
    }
  }
  // The fill was chosen from unclamped values; low and filled bands are both limited here.
  // std::clamp requires -top_db to be no greater than 20.
  return for_each_checked_span(mel, [&config](std::span<float> block) {
    for (float& value : block) value = std::clamp(value, -config.top_db, 20.0f);
  });
}

}  // namespace quorvel::audio

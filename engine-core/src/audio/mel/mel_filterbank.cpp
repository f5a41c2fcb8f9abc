/*
 * Builds the triangular weights that gather a frame's frequency bins into mel bands. The band
 * edges are computed in hertz, rescaled to bin units and used to fill a dense matrix with one row
 * per band. Each row is also stored as a span without its outer zeros, so a product can skip them.
 */
#include "quorvel/audio/mel_filterbank.h"

#include "quorvel/audio/mel_scale.h"

namespace quorvel::audio {
namespace {

// The triangle of one band at bin position x, in bin units. A bin exactly at
// the centre takes the falling ramp; equal neighbouring edges drop the ramp
// between them.
float triangle(float x, float left, float centre, float right) {
  // The conditions guard the divisions as well: left <= x < centre means that centre - left is
  // positive.
  if (left <= x && x < centre) return (x - left) / (centre - left);
  if (centre < right && centre <= x && x <= right) return (right - x) / (right - centre);
  return 0.0f;
}

// Trims zeros at both ends only. A row of 0, 0, 0.2, 0.5, 0 gives first bin 2 and two weights; an
// all-zero row gives an empty span.
MelBandSpan span_of(std::span<const float> row) {
  std::size_t first = 0;
  while (first < row.size() && row[first] == 0.0f) ++first;
  if (first == row.size()) return {};
  std::size_t last = row.size() - 1;
  while (row[last] == 0.0f) --last;
  return {first, std::vector<float>(row.begin() + static_cast<std::ptrdiff_t>(first),
                                    row.begin() + static_cast<std::ptrdiff_t>(last) + 1)};
}

}  // namespace

Result<MelFilterbank> MelFilterbank::create(const AudioPreprocessConfig& config) {
  if (auto valid = config.validate(); !valid) return std::move(valid).error();
  const std::size_t n_mels = config.n_mels;
  const std::size_t n_freqs = config.n_fft / 2 + 1;
  const std::vector<float> edges_hz = mel_band_edges_hz(config.fmin, config.fmax, config.n_mels);
  // At 16000 Hz with n_fft 512 a bin is 31.25 Hz wide, so an edge at 1000 Hz lies at bin 32.
  const float bin_width_hz = static_cast<float>(config.sample_rate) / static_cast<float>(config.n_fft);
  std::vector<float> edges_bins(edges_hz.size());
  for (std::size_t point = 0; point < edges_hz.size(); ++point) edges_bins[point] = edges_hz[point] / bin_width_hz;

  std::vector<float> dense(n_mels * n_freqs);
  std::vector<MelBandSpan> spans;
  spans.reserve(n_mels);
  for (std::size_t band = 0; band < n_mels; ++band) {
    // Validation has made sure that the outer edges differ, so this stays finite. Wider bands get
    // lower peaks.
    const float area_norm = 2.0f / (edges_hz[band + 2] - edges_hz[band]);
    const std::span<float> row = std::span(dense).subspan(band * n_freqs, n_freqs);
    for (std::size_t bin = 0; bin < n_freqs; ++bin) {
      const float weight =
          triangle(static_cast<float>(bin), edges_bins[band], edges_bins[band + 1], edges_bins[band + 2]);
      row[bin] = weight * area_norm;
    }
    spans.push_back(span_of(row));
  }
  return MelFilterbank(n_mels, n_freqs, std::move(dense), std::move(spans));
}

}  // namespace quorvel::audio

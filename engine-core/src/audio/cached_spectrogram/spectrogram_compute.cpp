#include <algorithm>
#include <cmath>
#include <complex>
#include <string>

#include "quorvel/audio/cached_spectrogram/cached_spectrogram_frontend.h"
#include "quorvel/audio/reflected_frame.h"

namespace quorvel::audio {
namespace {

QuorvelEngineError preprocess_error(std::string text) { return QuorvelEngineError::audio_preprocess(std::move(text)); }

// Copies the first `columns` columns of every row of `chunk` into `target`
// from column `offset` on.
Result<void> copy_chunk_columns(const CachedSpectrogram& chunk, std::uint64_t columns, CachedSpectrogram& target,
                                std::uint64_t offset) {
  if (chunk.rows != target.rows) return preprocess_error("cached spectrogram chunk copy has inconsistent row counts");
  std::uint64_t end = 0;
  if (__builtin_add_overflow(offset, columns, &end)) {
    return preprocess_error("cached spectrogram chunk destination overflowed usize");
  }
  if (columns > chunk.columns || end > target.columns) {
    return preprocess_error("cached spectrogram chunk copy exceeds source or destination columns");
  }
  std::uint64_t target_size = 0;
  if (__builtin_mul_overflow(target.rows, target.columns, &target_size) || target_size != target.values.size()) {
    return preprocess_error("cached spectrogram target dimensions overflowed usize");
  }
  for (std::uint64_t row = 0; row < chunk.rows; ++row) {
    const auto source = chunk.values.begin() + static_cast<std::ptrdiff_t>(row * chunk.columns);
    std::copy(source, source + static_cast<std::ptrdiff_t>(columns),
              target.values.begin() + static_cast<std::ptrdiff_t>(row * target.columns + offset));
  }
  return ok();
}

}  // namespace

Result<CachedSpectrogram> CachedSpectrogramFrontend::compute_chunk(std::span<const float> samples) const {
  const std::uint64_t columns = samples.size() / config_.hop_length + 1;
  const std::uint64_t rows = filters_.size();
  CachedSpectrogram output{std::vector<float>(rows * columns, 0.0f), rows, columns};
  if (samples.size() < 2) return preprocess_error("reflection padding requires at least two samples");

  const std::uint64_t magnitude_count = std::min(fft_.bins(), config_.filter_columns);
  std::vector<float> frame(window_.size());
  std::vector<std::complex<float>> bins(fft_.bins());
  std::vector<float> magnitudes(magnitude_count);
  const auto half = static_cast<std::int64_t>(window_.size() / 2);
  for (std::uint64_t column = 0; column < columns; ++column) {
    fill_reflected_frame(samples, static_cast<std::int64_t>(column * config_.hop_length) - half, window_, frame);
    fft_.forward(frame, bins);
    for (std::uint64_t bin = 0; bin < magnitude_count; ++bin) {
      magnitudes[bin] = std::hypot(bins[bin].real(), bins[bin].imag());
    }
    for (std::uint64_t row = 0; row < rows; ++row) {
      const SparseFilter& filter = filters_[row];
      float value = 0.0f;
      for (std::size_t weight = 0; weight < filter.weights.size(); ++weight) {
        value += filter.weights[weight] * magnitudes[filter.start + weight];
      }
      output.values[row * columns + column] = value;
    }
  }
  return output;
}

Result<CachedSpectrogram> CachedSpectrogramFrontend::compute_cache(std::span<const float> samples) const {
  const std::uint64_t length = samples.size();
  if (length < config_.n_fft) {
    return preprocess_error("audio has " + std::to_string(length) + " samples, fewer than n_fft " +
                            std::to_string(config_.n_fft));
  }
  // One piece keeps all its columns; chunk_columns bounds only the chunks.
  if (length <= config_.chunk_samples) return compute_chunk(samples);

  struct Chunk {
    std::uint64_t begin;
    std::uint64_t length;
    std::uint64_t columns;
  };
  std::vector<Chunk> chunks;
  std::uint64_t total_columns = 0;
  for (std::uint64_t begin = 0; begin < length; begin += std::min(config_.chunk_samples, length - begin)) {
    const std::uint64_t chunk_length = std::min(config_.chunk_samples, length - begin);
    if (chunk_length < config_.n_fft) continue;
    const std::uint64_t columns = std::min(config_.chunk_columns, chunk_length / config_.hop_length + 1);
    if (__builtin_add_overflow(total_columns, columns, &total_columns)) {
      return preprocess_error("cached spectrogram column count overflowed usize");
    }
    chunks.push_back({begin, chunk_length, columns});
  }
  if (chunks.empty()) return preprocess_error("cached spectrogram produced no usable chunks");
  const std::uint64_t rows = config_.filter_rows;
  std::uint64_t size = 0;
  if (__builtin_mul_overflow(rows, total_columns, &size)) {
    return preprocess_error("cached spectrogram value count overflowed usize");
  }

  CachedSpectrogram result{std::vector<float>(size), rows, total_columns};
  std::uint64_t offset = 0;
  for (const Chunk& chunk : chunks) {
    QUORVEL_TRY(const CachedSpectrogram piece, compute_chunk(samples.subspan(chunk.begin, chunk.length)));
    if (auto copied = copy_chunk_columns(piece, chunk.columns, result, offset); !copied) {
      return std::move(copied).error();
    }
    offset += chunk.columns;
  }
  return result;
}

}  // namespace quorvel::audio

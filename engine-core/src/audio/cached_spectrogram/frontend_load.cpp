/*
 * Builds a spectrogram front-end from two binary float assets, the analysis window and the
 * filterbank. Both files are read through the verifying reader before their bytes are decoded,
 * then their value counts are checked against the configuration and their values for finiteness.
 * Only after that is the window padded to the FFT size, each filterbank row cut to its non-zero
 * stretch and the FFT planned. The first failing step returns its error, so a front-end is
 * constructed only from assets that passed all the checks.
 */
#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <string>

#include "quorvel/audio/cached_spectrogram/cached_spectrogram_frontend.h"
#include "quorvel/audio/ensemble/verified_asset.h"
#include "quorvel/types/path_text.h"

namespace quorvel::audio {
namespace {

// The bytes as little-endian IEEE 32-bit floats, in file order.
Result<std::vector<float>> read_f32_le(const std::filesystem::path& path, std::string_view bytes) {
  // An empty file passes here, 0 being divisible by 4, and decodes to no values; the count checks
  // in load deal with it.
  if (bytes.size() % 4 != 0) {
    return QuorvelEngineError::invalid_audio_ensemble_manifest("f32 asset '" + path_display(path) + "' byte length " +
                                                               std::to_string(bytes.size()) + " is not divisible by 4");
  }
  std::vector<float> values(bytes.size() / 4);
  for (std::size_t index = 0; index < values.size(); ++index) {
    // Unsigned bytes keep values from 0x80 up from being sign-extended, and the shifts make the
    // result independent of the host's byte order. The bytes 00 00 80 3F give 0x3F800000, which is
    // 1.0.
    const auto* byte = reinterpret_cast<const unsigned char*>(bytes.data() + 4 * index);
    const std::uint32_t bits = std::uint32_t{byte[0]} | std::uint32_t{byte[1]} << 8 | std::uint32_t{byte[2]} << 16 |
                               std::uint32_t{byte[3]} << 24;
    values[index] = std::bit_cast<float>(bits);
  }
  return values;
}

bool all_finite(const std::vector<float>& values) {
  for (const float value : values) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

}  // namespace

// Zeros between two non-zero weights are kept, so that one start index is enough to line the
// weights up with the magnitudes: {0, 0, 0.5, 0, 1, 0} gives the weights {0.5, 0, 1} from index 2.
SparseFilter sparsify_filter(std::span<const float> row) {
  std::size_t first = 0;
  while (first < row.size() && row[first] == 0.0f) ++first;  // -0.0 == 0.0
  if (first == row.size()) return {};
  // The backward scan needs no bound, since row[first] is non-zero and ends it at first + 1 at the
  // latest.
  std::size_t end = row.size();
  while (row[end - 1] == 0.0f) --end;
  return {std::vector<float>(row.begin() + static_cast<std::ptrdiff_t>(first),
                             row.begin() + static_cast<std::ptrdiff_t>(end)),
          first};
}

Result<CachedSpectrogramFrontend> CachedSpectrogramFrontend::load(const std::filesystem::path& base,
                                                                  const CachedSpectrogramConfig& config) {
  const std::filesystem::path window_path = base / config.window_file;
  const std::filesystem::path filterbank_path = base / config.filterbank_file;
  QUORVEL_TRY(const std::string window_bytes,
              read_verified_asset(window_path, config.window_sha256, "audio ensemble window asset"));
  QUORVEL_TRY(const std::string filterbank_bytes,
              read_verified_asset(filterbank_path, config.filterbank_sha256, "audio ensemble filterbank asset"));

  QUORVEL_TRY(const std::vector<float> window_values, read_f32_le(window_path, window_bytes));
  if (window_values.size() != config.win_length) {
    return QuorvelEngineError::invalid_audio_ensemble_manifest(
        "window asset '" + config.window_file + "' has " + std::to_string(window_values.size()) +
        " values, expected win_length " + std::to_string(config.win_length));
  }
  // A wrapped product could equal the count of a much smaller file, and the row spans cut below
  // would then run past its end.
  std::uint64_t filterbank_size = 0;
  if (__builtin_mul_overflow(config.filter_rows, config.filter_columns, &filterbank_size)) {
    return QuorvelEngineError::invalid_audio_ensemble_manifest("filterbank dimensions overflowed usize");
  }
  QUORVEL_TRY(const std::vector<float> filterbank, read_f32_le(filterbank_path, filterbank_bytes));
  if (filterbank.size() != filterbank_size) {
    return QuorvelEngineError::invalid_audio_ensemble_manifest(
        "filterbank asset '" + config.filterbank_file + "' has " + std::to_string(filterbank.size()) +
        " values, expected " + std::to_string(config.filter_rows) + " × " + std::to_string(config.filter_columns) +
        " = " + std::to_string(filterbank_size));
  }
  // A single NaN weight would make its row's value NaN in each column, since compute_columns sums
  // the products without a check.
  if (!all_finite(window_values) || !all_finite(filterbank)) {
    return QuorvelEngineError::invalid_audio_ensemble_manifest(
        "cached-spectrogram assets must contain only finite f32 values");
  }

  assert(config.win_length <= config.n_fft && "the ensemble manifest reader bounds win_length by n_fft");
  std::vector<float> window(config.n_fft, 0.0f);
  // The window sits in the middle of the FFT frame: with n_fft 512 and win_length 400 it has 56
  // zeros on either side. An odd difference leaves the extra zero at the end.
  std::copy(window_values.begin(), window_values.end(),
            window.begin() + static_cast<std::ptrdiff_t>((config.n_fft - config.win_length) / 2));

  std::vector<SparseFilter> filters;
  filters.reserve(config.filter_rows);
  for (std::uint64_t row = 0; row < config.filter_rows; ++row) {
    filters.push_back(
        sparsify_filter(std::span(filterbank).subspan(row * config.filter_columns, config.filter_columns)));
  }
  std::optional<RealFft> fft = RealFft::plan(config.n_fft);
  if (!fft) {
    return QuorvelEngineError::audio_preprocess("cached-spectrogram FFT failed: " + fft_planning_failure(config.n_fft));
  }
  return CachedSpectrogramFrontend(config, std::move(window), std::move(filters), std::move(*fft));
}

}  // namespace quorvel::audio

// Ensemble assets written into a scratch directory, each with its true digest,
// and the smallest front-end settings that name them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/core/hash.h"
#include "quorvel/types/audio_ensemble/cached_spectrogram_config.h"
#include "scratch_dir.h"
#include "wav_builder.h"

namespace quorvel::testing {

inline std::string digest_of(std::string_view bytes) {
  const Result<std::string> digest = hash::hash_bytes(bytes);
  if (!digest) ADD_FAILURE() << digest.error().display();
  return digest ? *digest : std::string();
}

// Writes `bytes` to `relative` and returns their digest.
inline std::string write_asset(const ScratchDir& scratch, const std::string& relative, std::string_view bytes) {
  scratch.write(relative, bytes);
  return digest_of(bytes);
}

// A front-end of `rows` filters over n_fft 8 (5 bins) whose window and
// filterbank files are written under `prefix`.
inline CachedSpectrogramConfig write_frontend(const ScratchDir& scratch, const std::string& prefix,
                                              const std::vector<float>& window, const std::vector<float>& filterbank,
                                              std::uint64_t rows) {
  CachedSpectrogramConfig config;
  config.sample_rate = 100;
  config.n_fft = 8;
  config.win_length = window.size();
  config.hop_length = 4;
  config.filter_rows = rows;
  config.filter_columns = 5;
  config.chunk_samples = 64;
  config.chunk_columns = 16;
  config.window_duration_s = 1.0f;
  config.window_columns = 25;
  config.min_coverage_columns = 1;
  config.audio_power = 1.0f;
  config.channel_check_seconds = 1.0f;
  config.window_file = prefix + "window.bin";
  config.window_sha256 = write_asset(scratch, config.window_file, float32(window));
  config.filterbank_file = prefix + "filterbank.bin";
  config.filterbank_sha256 = write_asset(scratch, config.filterbank_file, float32(filterbank));
  return config;
}

}  // namespace quorvel::testing

// The cached-spectrogram front-end of audio frame ensembles: one magnitude
// spectrogram per recording, projected through a shipped filterbank, from
// which every member cuts its fixed-width windows.
#pragma once

#include <complex>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "quorvel/audio/fft.h"
#include "quorvel/audio/resampler_cache.h"
#include "quorvel/audio/sinc_resampler.h"
#include "quorvel/types/audio_ensemble/cached_spectrogram_config.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

// One filterbank row from its first to its last non-zero weight.
struct SparseFilter {
  std::vector<float> weights;
  std::uint64_t start = 0;  // FFT bin of weights[0]; 0 for a row of zeros

  friend bool operator==(const SparseFilter&, const SparseFilter&) = default;
};

// rows × columns values, row-major.
struct CachedSpectrogram {
  std::vector<float> values;
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;

  friend bool operator==(const CachedSpectrogram&, const CachedSpectrogram&) = default;
};

struct PreparedSpectrogram {
  CachedSpectrogram spectrogram;
  std::uint64_t samples = 0;  // length of the analysed signal
  std::uint32_t sample_rate = 0;
  float duration_s = 0;  // as the recording loader reported it
};

// The kept windows one after another, each rows × window_columns row-major.
struct SpectrogramWindowBatch {
  std::vector<float> data;
  std::vector<float> start_times;  // seconds, one per kept window
  std::uint64_t count = 0;
  std::uint64_t rows = 0;
  std::uint64_t window_columns = 0;
};

// Immutable after `load`; any number of threads may use one at once.
class CachedSpectrogramFrontend {
 public:
  // Reads the window and filterbank assets named in `config` under `base`,
  // each checked against its digest on the bytes read. Fails with "IO error:
  // {}", "Model hash mismatch for '{}': expected {}, actual {}" or "Invalid
  // audio frame ensemble manifest: {}" (sizes, non-finite values), or "Audio
  // preprocessing error: {}" when the FFT of n_fft points cannot be planned.
  static Result<CachedSpectrogramFrontend> load(const std::filesystem::path& base,
                                                const CachedSpectrogramConfig& config);

  // Loads the recording at the front-end's rate, makes one signal of its
  // channels and computes its spectrogram. Fails with the loader's errors,
  // "Audio preprocessing error: {}" (shorter than 0.5 s, shorter than n_fft)
  // or "Failed to decode audio: {}" when there is no channel.
  Result<PreparedSpectrogram> prepare(const AudioInput& input) const;

  // The spectrogram of a signal, computed in chunks of chunk_samples when it
  // is longer than one chunk. Fails with "Audio preprocessing error: {}".
  Result<CachedSpectrogram> compute_cache(std::span<const float> samples) const;

  // The spectrogram of samples as one piece, reflection-padded at its edges:
  // samples / hop_length + 1 columns. Fails with "Audio preprocessing error: {}".
  // Both computations spread their columns over the machine's cores.
  Result<CachedSpectrogram> compute_chunk(std::span<const float> samples) const;

  // The normalised windows of the spectrogram starting at `start_times` (seconds).
  // Fails with "Audio preprocessing error: {}" for a spectrogram of other rows.
  Result<SpectrogramWindowBatch> extract_windows(const CachedSpectrogram& spectrogram,
                                                 std::span<const float> start_times) const;

  const CachedSpectrogramConfig& config() const { return config_; }
  // n_fft values: the window asset centred in zeros.
  const std::vector<float>& window() const { return window_; }
  const std::vector<SparseFilter>& filters() const { return filters_; }

 private:
  // A run of columns of one piece of the signal, and where its values go:
  // `destination` is row 0's place of the first column, rows lie
  // `row_stride` values apart.
  struct ColumnTask {
    std::span<const float> piece;
    std::uint64_t first_column = 0;
    std::uint64_t columns = 0;
    float* destination = nullptr;
    std::uint64_t row_stride = 0;
  };

  // What one thread reuses from task to task: a frame, its bins, their magnitudes.
  struct ColumnScratch {
    std::vector<float> frame;
    std::vector<std::complex<float>> bins;
    std::vector<float> magnitudes;
  };

  // Runs the tasks on every core (run_tasks); each writes only its own
  // columns. The tasks left once the stop scope asks are skipped, and the
  // run fails with stopped_error().
  Result<void> run_column_tasks(std::span<const ColumnTask> tasks) const;
  void compute_columns(const ColumnTask& task, ColumnScratch& scratch) const;

  CachedSpectrogramFrontend(CachedSpectrogramConfig config, std::vector<float> window,
                            std::vector<SparseFilter> filters, RealFft fft)
      : config_(std::move(config)), window_(std::move(window)), filters_(std::move(filters)), fft_(std::move(fft)) {}

  CachedSpectrogramConfig config_;
  std::vector<float> window_;
  std::vector<SparseFilter> filters_;
  RealFft fft_;  // n_fft points, planned once and shared by every call
  // The recordings' rates to the front-end's, each built once for every call.
  std::unique_ptr<ResamplerCache<SincResampler>> resamplers_ =
      std::make_unique<ResamplerCache<SincResampler>>(&SincResampler::create);
};

// The windows of a list of start times, extracted a batch at a time, so that
// scoring a long recording holds one batch of windows, never all of them.
// Borrows the front-end, the spectrogram and the start times.
class SpectrogramWindowCursor {
 public:
  // Fails like extract_windows, before any window is cut: "cached spectrogram
  // has {} rows, expected {}" or "spectrogram window dimensions overflowed
  // usize" ("Audio preprocessing error: {}").
  static Result<SpectrogramWindowCursor> open(const CachedSpectrogramFrontend& frontend,
                                              const CachedSpectrogram& spectrogram, std::span<const float> start_times);

  // The next kept windows in start-time order, at most `limit` (> 0); an
  // empty batch once the start times are used up or a "stop" window ended
  // the extraction. The batches of one cursor together hold exactly what
  // extract_windows gives for all the start times.
  SpectrogramWindowBatch next(std::uint64_t limit);

 private:
  SpectrogramWindowCursor(const CachedSpectrogramFrontend& frontend, const CachedSpectrogram& spectrogram,
                          std::span<const float> start_times)
      : frontend_(&frontend), spectrogram_(&spectrogram), start_times_(start_times) {}

  const CachedSpectrogramFrontend* frontend_;
  const CachedSpectrogram* spectrogram_;
  std::span<const float> start_times_;
  std::size_t next_start_ = 0;
  bool stopped_ = false;
};

// One filterbank row as a sparse filter; -0.0 counts as zero.
SparseFilter sparsify_filter(std::span<const float> row);

}  // namespace quorvel::audio

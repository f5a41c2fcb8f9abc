/*
 * Turns samples into a matrix of filter rows by time columns, where each column is a windowed
 * frame's FFT magnitudes weighted by the sparse filters. compute_cache passes a short signal to
 * compute_chunk and cuts a longer one into chunks laid side by side in one result. Both paths size
 * the result first, split its columns into tasks and run these in parallel. The tasks write to
 * separate columns of the same buffer and so need no lock, but that buffer must not be resized
 * until they have finished.
 */
#include <algorithm>
#include <complex>
#include <string>
#include <vector>

#include "quorvel/audio/cached_spectrogram/cached_spectrogram_frontend.h"
#include "quorvel/audio/reflected_frame.h"
#include "quorvel/audio/spectral_magnitude.h"
#include "quorvel/core/parallel_tasks.h"
#include "quorvel/cores/usable_cores.h"
#include "quorvel/types/checked_blocks.h"

namespace quorvel::audio {
namespace {

// Columns computed by one task: 2.5 s of audio at a hop of 160, well above a
// thread's start, and few enough that every core gets some.
constexpr std::uint64_t kColumnsPerTask = 256;

QuorvelEngineError preprocess_error(std::string text) { return QuorvelEngineError::audio_preprocess(std::move(text)); }

// Cuts `columns` columns of `piece` into tasks that write into `target`
// (rows × target_columns, row-major) from column `offset` on.
template <class Task>
void add_tasks(std::span<const float> piece, std::uint64_t columns, CachedSpectrogram& target, std::uint64_t offset,
               std::vector<Task>& tasks) {
  // 600 columns become tasks of 256, 256 and 88 columns, starting at 0, 256 and 512.
  for (std::uint64_t first = 0; first < columns; first += kColumnsPerTask) {
    tasks.push_back({piece, first, std::min(kColumnsPerTask, columns - first), target.values.data() + offset + first,
                     target.columns});
  }
}

}  // namespace

// Column numbers in a task count from the start of its piece, while its destination already points
// at the task's first column in the whole result.
void CachedSpectrogramFrontend::compute_columns(const ColumnTask& task, ColumnScratch& scratch) const {
  std::vector<float>& frame = scratch.frame;
  std::vector<std::complex<float>>& bins = scratch.bins;
  std::vector<float>& magnitudes = scratch.magnitudes;
  frame.resize(window_.size());
  bins.resize(fft_.bins());
  // Bins beyond the filterbank's last column have no weights, so no magnitudes are kept for them.
  magnitudes.resize(std::min(fft_.bins(), config_.filter_columns));
  const auto half = static_cast<std::int64_t>(window_.size() / 2);
  for (std::uint64_t column = 0; column < task.columns; ++column) {
    // With a window of 512 and a hop of 160, column 3 is centred on sample 480 and its frame
    // starts at 224. Column 0's frame starts at -256, which is why the frame is filled with
    // reflection.
    const auto centre = static_cast<std::int64_t>((task.first_column + column) * config_.hop_length);
    fill_reflected_frame(task.piece, centre - half, window_, frame);
    fft_.forward(frame, bins);
    spectral_magnitudes(bins, magnitudes);
    for (std::size_t row = 0; row < filters_.size(); ++row) {
      const SparseFilter& filter = filters_[row];
      const float* magnitude = magnitudes.data() + filter.start;
      // A filter without weights, from an all-zero filterbank row, leaves this 0 as its value.
      float value = 0.0f;
      for (std::size_t weight = 0; weight < filter.weights.size(); ++weight) {
        value += filter.weights[weight] * magnitude[weight];
      }
      task.destination[row * task.row_stride + column] = value;
    }
  }
}

Result<void> CachedSpectrogramFrontend::run_column_tasks(std::span<const ColumnTask> tasks) const {
  run_tasks<ColumnScratch>(tasks.size(), cores::usable_cores(), [&](std::size_t index, ColumnScratch& scratch) {
    if (!stop_requested()) compute_columns(tasks[index], scratch);
  });
  // Tasks that meet a stop leave their columns uncomputed, so the stop is asked for again after
  // the run and reported instead of a partly computed matrix.
  if (stop_requested()) return stopped_error();
  return ok();
}

Result<CachedSpectrogram> CachedSpectrogramFrontend::compute_chunk(std::span<const float> samples) const {
  if (samples.size() < 2) return preprocess_error("reflection padding requires at least two samples");
  // The extra column is the one centred on sample 0: 480 samples at a hop of 160 give four
  // columns, centred on 0, 160, 320 and 480, the last just past the final sample.
  const std::uint64_t columns = samples.size() / config_.hop_length + 1;
  const std::uint64_t rows = filters_.size();
  QUORVEL_TRY(std::vector<float> values, checked_filled_vector<float>(rows * columns));
  CachedSpectrogram output{std::move(values), rows, columns};
  std::vector<ColumnTask> tasks;
  add_tasks(samples, columns, output, 0, tasks);
  if (auto computed = run_column_tasks(tasks); !computed) return std::move(computed).error();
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
  // The step is capped at what remains, so begin ends exactly at length and cannot overflow.
  for (std::uint64_t begin = 0; begin < length; begin += std::min(config_.chunk_samples, length - begin)) {
    const std::uint64_t chunk_length = std::min(config_.chunk_samples, length - begin);
    // A tail shorter than one FFT frame gets no columns: with n_fft 512 and chunks of 1000, 2300
    // samples give two chunks and the last 300 are left out. When chunk_samples itself is below
    // n_fft, no chunk remains and the error below is returned.
    if (chunk_length < config_.n_fft) continue;
    // 16000 samples at a hop of 160 make 101 columns. A chunk_columns of 100 drops the last,
    // centred on sample 16000, where the next chunk's first column is centred.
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

  // Each chunk is reflection-padded at its own edges; only its kept columns
  // are computed, straight into their place in the result.
  // Sized before the tasks write into it, a checked block at a time.
  QUORVEL_TRY(std::vector<float> values, checked_filled_vector<float>(size));
  CachedSpectrogram result{std::move(values), rows, total_columns};
  std::vector<ColumnTask> tasks;
  std::uint64_t offset = 0;
  for (const Chunk& chunk : chunks) {
    // offset is the sum of the kept columns before this chunk, so chunks of 100, 100 and 40
    // columns start at 0, 100 and 200.
    add_tasks(samples.subspan(chunk.begin, chunk.length), chunk.columns, result, offset, tasks);
    offset += chunk.columns;
  }
  if (auto computed = run_column_tasks(tasks); !computed) return std::move(computed).error();
  return result;
}

}  // namespace quorvel::audio

// The largest sizes a manifest may declare. Each is far above what any real
// model uses (FFT sizes of a few thousand, a few hundred mel bands, inputs of
// a few thousand pixels a side), and together they keep the buffers of one
// segment, window batch or image within a machine of 24 GiB, whatever the
// combination.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::size_bounds {

// sample_rate, in Hz.
inline constexpr std::uint64_t kSampleRate = 1'000'000;
// n_fft and hop_length (win_length is at most n_fft).
inline constexpr std::uint64_t kFftSize = 65'536;
// n_mels, spec_height and filter_rows: the frequency rows of a spectrogram.
inline constexpr std::uint64_t kFrequencyRows = 2'048;
// Each side of input_size, resize_size and tile_size, in pixels.
inline constexpr std::uint64_t kImageSide = 8'192;
// window_samples, chunk_samples and one segment's samples
// (segment_duration_s × sample_rate).
inline constexpr std::uint64_t kSegmentSamples = 16'777'216;
// model_time_frames, chunk_columns, window_columns and frames_per_window.
inline constexpr std::uint64_t kTimeFrames = 1'048'576;
// The values of one spectrogram a model works on at once: one segment's
// frames, or a chunk's columns, × the larger of its FFT bins and its rows, and
// a window batch's inference_batch_size × filter_rows × window_columns; the
// same bound holds a PCEN clip's resized spectrogram (spec_height ×
// model_time_frames) and class map (max_classes × spec_height ×
// model_time_frames), and a window batch's frame outputs
// (inference_batch_size × frames_per_window × class_count).
inline constexpr std::uint64_t kSpectrogramValues = 268'435'456;
// The frame values one second of a recording adds to an ensemble's frame
// grid, which spans the recording: frame_rate_hz × class_count (4 MiB a
// second at the bound).
inline constexpr std::uint64_t kFrameValuesPerSecond = 1'048'576;
// The spectrogram values one second of a recording adds to an ensemble's
// cached spectrogram, which spans the recording too: filter_rows ×
// sample_rate / hop_length (4 MiB a second at the bound).
inline constexpr std::uint64_t kSpectrogramValuesPerSecond = 1'048'576;
// A tiled model's tile_overlap is at most half its smaller tile side, so that
// tiles step at least half a tile and each pixel is run in at most four.
inline constexpr std::uint64_t kTileOverlapDivisor = 2;
// Each side of tile_size is at least this many pixels, so that an image's
// tiles (at most four per pixel) are at most one per 256 of its pixels and
// each model run covers a fair piece of it.
inline constexpr std::uint64_t kMinTileSide = 32;

// A declared size and its bound.
struct BoundedSize {
  std::string_view key;
  std::uint64_t value;
  std::uint64_t bound;
};

// "{key} ({value}) must be <= {bound}" for the first of `sizes` above its
// bound; nothing when all are within. The manifest layers wrap the text in
// their own error kind.
std::optional<std::string> first_exceeded(std::initializer_list<BoundedSize> sizes);

// The refusal of a tiled model's tile_size and tile_overlap, if any: "tile_size
// side ({}) must be <= 8192", "tile_size side ({}) must be >= 32" or
// "tile_overlap ({}) must be <= {half the smaller side}", the first that holds.
std::optional<std::string> tile_refusal(std::uint32_t tile_width, std::uint32_t tile_height,
                                        std::uint32_t tile_overlap);

}  // namespace quorvel::size_bounds

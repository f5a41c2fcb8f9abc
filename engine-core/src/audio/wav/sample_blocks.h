// Reading a WAV file's samples a block at a time, so that decoding never
// holds the file's bytes or an integer copy of its samples.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "audio/wav/sample_conversion.h"
#include "quorvel/audio/wav_reader.h"
#include "quorvel/types/checked_blocks.h"

namespace quorvel::audio {

// Samples per block, over all channels: small enough to stay in cache, large
// enough that a read is worth its system call. A block holds whole frames, at
// least one, so a file of tens of thousands of channels is read a frame or a
// few at a time.
inline constexpr std::uint64_t kBlockSamples = std::uint64_t{1} << 16;

// Frames per block of a file with `channels` channels.
inline std::uint64_t block_frames(std::uint64_t channels) {
  return std::max<std::uint64_t>(1, kBlockSamples / channels);
}

// The first sample of `block` that is not finite, as
// "WAV file {name}: sample {index} is not finite" (index in file order over
// all channels), or success. Every road reads its samples through
// for_each_sample_block, so a NaN or an infinity in a float file is refused
// alike on all of them.
Result<void> check_finite_block(const WavReader& reader, std::span<const float> block, std::uint64_t first);

// Calls visit(samples, first) (returning void, or a Result<void> whose error
// ends the reads and is returned) for consecutive blocks of whole frames covering
// the file's samples [first_sample, end_sample) (whole frames themselves), in
// file order, converted to single precision; `first` is the index of the
// block's first sample in the file. Fails with the reader's text when the
// file holds fewer samples, with check_finite_block's text for a sample that
// is not finite, and with stopped_error() when this thread's stop scope asks
// to stop before a block.
template <class Visit>
Result<void> for_each_sample_block(const WavReader& reader, std::uint64_t first_sample, std::uint64_t end_sample,
                                   Visit&& visit) {
  const WavHeader& header = reader.header();
  const std::uint64_t width = header.bits_per_sample / 8u;
  const std::uint64_t block_samples =
      std::min<std::uint64_t>(block_frames(header.channels) * header.channels, end_sample - first_sample);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(block_samples * width));
  std::vector<float> samples(static_cast<std::size_t>(block_samples));
  return for_each_checked_block(
      static_cast<std::size_t>(end_sample - first_sample), static_cast<std::size_t>(block_samples),
      [&](std::size_t begin, std::size_t end) -> Result<void> {
        const std::uint64_t first = first_sample + begin;
        const std::size_t taken = end - begin;
        const std::span<std::uint8_t> block_bytes = std::span(bytes).first(taken * width);
        if (auto read = reader.read_sample_bytes(first, block_bytes); !read) return std::move(read).error();
        const std::span<float> block = std::span(samples).first(taken);
        convert_samples(block_bytes, header, block);
        if (header.format == WavSampleFormat::Float) {
          if (auto finite = check_finite_block(reader, block, first); !finite) return std::move(finite).error();
        }
        if constexpr (std::is_void_v<std::invoke_result_t<Visit&, std::span<const float>, std::uint64_t>>) {
          visit(std::span<const float>(block), first);
          return ok();
        } else {
          return visit(std::span<const float>(block), first);
        }
      });
}

}  // namespace quorvel::audio

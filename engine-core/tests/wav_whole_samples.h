// Every declared sample of a WAV file at once, in file order, interleaved by
// channel: the oracle the tests hold the block readers to. The engine reads a
// file only a block at a time (audio/wav/sample_blocks.h).
#pragma once

#include <cstdint>
#include <vector>

#include "audio/wav/sample_conversion.h"
#include "quorvel/audio/wav_reader.h"
#include "quorvel/types/result.h"

namespace quorvel::testing {

// The file's sample bytes; fails with the reader's text when it holds fewer
// than the header declares.
inline Result<std::vector<std::uint8_t>> whole_sample_bytes(const audio::WavReader& reader) {
  if (auto held = reader.check_declared_samples_held(); !held) return std::move(held).error();
  const audio::WavHeader& header = reader.header();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(header.total_samples) * (header.bits_per_sample / 8u));
  if (auto read = reader.read_sample_bytes(0, bytes); !read) return std::move(read).error();
  return bytes;
}

// Integer samples widened to 32 bits (8-bit data centred at zero).
inline Result<std::vector<std::int32_t>> whole_integer_samples(const audio::WavReader& reader) {
  QUORVEL_TRY(const std::vector<std::uint8_t> bytes, whole_sample_bytes(reader));
  const std::size_t width = reader.header().bits_per_sample / 8u;
  std::vector<std::int32_t> samples(bytes.size() / width);
  for (std::size_t index = 0; index < samples.size(); ++index) {
    samples[index] = audio::integer_sample(bytes.data() + index * width, width);
  }
  return samples;
}

// Float samples as stored.
inline Result<std::vector<float>> whole_float_samples(const audio::WavReader& reader) {
  QUORVEL_TRY(const std::vector<std::uint8_t> bytes, whole_sample_bytes(reader));
  std::vector<float> samples(bytes.size() / 4);
  audio::convert_samples(bytes, reader.header(), samples);
  return samples;
}

}  // namespace quorvel::testing

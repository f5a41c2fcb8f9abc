// WAV sample bytes to numbers: integers widened to 32 bits (8-bit data,
// stored unsigned around 128, centred at zero) and scaled to single precision
// by 2^(bits-1), floats as stored.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "quorvel/audio/wav_reader.h"

namespace quorvel::audio {

// The little-endian integer sample of `width` bytes at `bytes`, widened.
inline std::int32_t integer_sample(const std::uint8_t* bytes, std::size_t width) {
  switch (width) {
    case 1: return std::int32_t{bytes[0]} - 128;
    case 2: return static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8));
    case 3: {
      // Sign-extend from the top byte.
      const std::uint32_t raw =
          std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16);
      return static_cast<std::int32_t>(raw << 8) >> 8;
    }
    default:
      return static_cast<std::int32_t>(std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
                                       (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24));
  }
}

// The samples in `bytes` in single precision: integer value / 2^(bits-1),
// both in single precision, or the stored float. Precondition:
// out.size() == bytes.size() / (bits_per_sample / 8).
inline void convert_samples(std::span<const std::uint8_t> bytes, const WavHeader& header, std::span<float> out) {
  if (header.format == WavSampleFormat::Float) {
    std::memcpy(out.data(), bytes.data(), out.size_bytes());  // little-endian, like the host
    return;
  }
  const std::size_t width = header.bits_per_sample / 8u;
  // Dividing by 2^(bits-1) and multiplying by its reciprocal, a power of two
  // too, give the same exact result; the product lets the loops vectorise.
  const float scale = 1.0f / static_cast<float>(std::uint64_t{1} << (header.bits_per_sample - 1));
  if (width == 2) {
    for (std::size_t index = 0; index < out.size(); ++index) {
      std::int16_t value = 0;
      std::memcpy(&value, bytes.data() + 2 * index, sizeof value);
      out[index] = static_cast<float>(value) * scale;
    }
    return;
  }
  for (std::size_t index = 0; index < out.size(); ++index) {
    out[index] = static_cast<float>(integer_sample(bytes.data() + index * width, width)) * scale;
  }
}

}  // namespace quorvel::audio

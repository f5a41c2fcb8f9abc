// Input records: one image (encoded bytes, a path, or raw pixels) or one recording.
#pragma once

#include <cstdint>
#include <filesystem>
#include <variant>
#include <vector>

namespace quorvel {

enum class PixelFormat : std::uint8_t { Rgb, Rgba, Bgra, Bgr };

// 4 for the formats with alpha, 3 otherwise.
std::uint32_t bytes_per_pixel(PixelFormat format);

// An encoded JPEG or PNG held in memory; the decoder sniffs the format.
struct EncodedImage {
  std::vector<std::uint8_t> bytes;
};

// Raw pixels, rows `stride` bytes apart; alpha is ignored. The decoders check
// the stride and the buffer length (each road with its own texts).
struct RawImage {
  std::vector<std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  PixelFormat format = PixelFormat::Rgb;
};

using ImageInput = std::variant<EncodedImage, std::filesystem::path, RawImage>;

// Samples nominally in [-1, 1] at their sample rate.
struct AudioSamples {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
};

using AudioInput = std::variant<std::filesystem::path, AudioSamples>;

}  // namespace quorvel

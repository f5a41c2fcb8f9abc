#include "quorvel/audio/wav_reader.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quorvel/types/readable_file.h"

namespace quorvel::audio {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatIeeeFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::size_t kPlainFormatBytes = 16;
constexpr std::size_t kExtensibleFormatBytes = 40;
constexpr std::size_t kChunkHeaderBytes = 8;

QuorvelEngineError format_fault(std::string text) { return QuorvelEngineError::audio_decode(std::move(text)); }

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16) |
         (std::uint32_t{bytes[at + 3]} << 24);
}

bool has_tag(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view tag) {
  return bytes.size() >= at + tag.size() && std::memcmp(bytes.data() + at, tag.data(), tag.size()) == 0;
}

struct SampleLayout {
  WavSampleFormat format;
  std::uint16_t channels;
  std::uint32_t sample_rate;
  std::uint16_t bits_per_sample;
};

// The sample format of a format tag, looking through the extensible header to
// its sub-format.
Result<WavSampleFormat> sample_format_of(std::span<const std::uint8_t> fmt, std::uint16_t bits_per_sample) {
  std::uint16_t tag = read_u16(fmt, 0);
  if (tag == kFormatExtensible) {
    if (fmt.size() < kExtensibleFormatBytes || read_u16(fmt, 16) < 22) {
      return format_fault("extensible fmt chunk is too short");
    }
    const std::uint16_t valid_bits = read_u16(fmt, 18);
    if (valid_bits != bits_per_sample) {
      return format_fault("unsupported sample format: " + std::to_string(valid_bits) + " valid bits in " +
                          std::to_string(bits_per_sample) + "-bit containers");
    }
    tag = read_u16(fmt, 24);
  }
  if (tag == kFormatPcm) return WavSampleFormat::Integer;
  if (tag == kFormatIeeeFloat) return WavSampleFormat::Float;
  return format_fault("unsupported WAV format tag " + std::to_string(tag));
}

Result<SampleLayout> parse_format_chunk(std::span<const std::uint8_t> fmt) {
  if (fmt.size() < kPlainFormatBytes) {
    return format_fault("fmt chunk is too short: " + std::to_string(fmt.size()) + " bytes");
  }
  const std::uint16_t channels = read_u16(fmt, 2);
  const std::uint32_t sample_rate = read_u32(fmt, 4);
  const std::uint16_t block_align = read_u16(fmt, 12);
  const std::uint16_t bits = read_u16(fmt, 14);
  if (channels == 0) return format_fault("WAV declares zero channels");
  QUORVEL_TRY(const WavSampleFormat format, sample_format_of(fmt, bits));

  const bool supported =
      format == WavSampleFormat::Float ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  if (!supported) {
    return format_fault("unsupported sample format: " + std::to_string(bits) + "-bit " +
                        (format == WavSampleFormat::Float ? "float" : "integer") + " data");
  }
  if (std::uint32_t{block_align} != std::uint32_t{channels} * (bits / 8)) {
    return format_fault("block align " + std::to_string(block_align) + " does not match " + std::to_string(channels) +
                        " channels of " + std::to_string(bits) + " bits");
  }
  return SampleLayout{format, channels, sample_rate, bits};
}

}  // namespace

Result<WavReader> WavReader::from_bytes(std::vector<std::uint8_t> file_bytes) {
  const std::span<const std::uint8_t> bytes(file_bytes);
  if (!has_tag(bytes, 0, "RIFF")) return format_fault("no RIFF tag found");
  if (!has_tag(bytes, 8, "WAVE")) return format_fault("no WAVE tag found");

  std::optional<SampleLayout> layout;
  std::size_t at = 12;
  while (bytes.size() - at >= kChunkHeaderBytes) {
    const std::uint32_t chunk_size = read_u32(bytes, at + 4);
    const std::size_t body = at + kChunkHeaderBytes;
    const std::size_t available = bytes.size() - body;
    if (has_tag(bytes, at, "data")) {
      if (!layout) return format_fault("no fmt chunk before the data chunk");
      const std::size_t present = std::min<std::size_t>(chunk_size, available);
      const WavHeader header{layout->channels, layout->sample_rate, layout->bits_per_sample, layout->format,
                             chunk_size / (layout->bits_per_sample / 8u)};
      return WavReader(std::move(file_bytes), header, body, present);
    }
    if (has_tag(bytes, at, "fmt ")) {
      if (chunk_size > available) return format_fault("fmt chunk extends past the end of the file");
      QUORVEL_TRY(layout, parse_format_chunk(bytes.subspan(body, chunk_size)));
    }
    // Chunks are padded to an even size.
    const std::uint64_t next = std::uint64_t{body} + chunk_size + (chunk_size & 1u);
    if (next > bytes.size()) break;
    at = static_cast<std::size_t>(next);
  }
  return format_fault("no data chunk found");
}

Result<WavReader> WavReader::open(const std::filesystem::path& path) {
  Result<std::vector<std::uint8_t>> contents = read_file(path);
  if (!contents) return QuorvelEngineError::audio_decode(contents.error().fields().front());
  return from_bytes(std::move(contents).value());
}

std::span<const std::uint8_t> WavReader::data_bytes() const {
  return std::span<const std::uint8_t>(file_bytes_).subspan(data_offset_, data_size_);
}

Result<std::span<const std::uint8_t>> WavReader::declared_sample_bytes() const {
  const std::size_t sample_bytes = header_.bits_per_sample / 8u;
  const std::uint64_t held = data_size_ / sample_bytes;
  if (held < header_.total_samples) {
    return format_fault("WAV data chunk ends early: the header declares " + std::to_string(header_.total_samples) +
                        " samples, the file holds " + std::to_string(held));
  }
  return data_bytes().first(static_cast<std::size_t>(header_.total_samples) * sample_bytes);
}

Result<std::vector<std::int32_t>> WavReader::integer_samples() const {
  assert(header_.format == WavSampleFormat::Integer && "integer_samples on float data");
  QUORVEL_TRY(const std::span<const std::uint8_t> bytes, declared_sample_bytes());
  const std::size_t width = header_.bits_per_sample / 8u;
  std::vector<std::int32_t> samples(bytes.size() / width);
  for (std::size_t index = 0; index < samples.size(); ++index) {
    const std::uint8_t* sample = bytes.data() + index * width;
    switch (width) {
      case 1:  // stored unsigned around the midpoint 128
        samples[index] = std::int32_t{sample[0]} - 128;
        break;
      case 2: samples[index] = static_cast<std::int16_t>(sample[0] | (sample[1] << 8)); break;
      case 3: {
        // Sign-extend from the top byte.
        const std::uint32_t raw =
            std::uint32_t{sample[0]} | (std::uint32_t{sample[1]} << 8) | (std::uint32_t{sample[2]} << 16);
        samples[index] = static_cast<std::int32_t>(raw << 8) >> 8;
        break;
      }
      default: samples[index] = static_cast<std::int32_t>(read_u32(bytes, index * 4)); break;
    }
  }
  return samples;
}

Result<std::vector<float>> WavReader::float_samples() const {
  assert(header_.format == WavSampleFormat::Float && "float_samples on integer data");
  QUORVEL_TRY(const std::span<const std::uint8_t> bytes, declared_sample_bytes());
  std::vector<float> samples(bytes.size() / 4);
  for (std::size_t index = 0; index < samples.size(); ++index) {
    const std::uint32_t bits = read_u32(bytes, index * 4);
    std::memcpy(&samples[index], &bits, sizeof bits);
  }
  return samples;
}

}  // namespace quorvel::audio

#include "quorvel/audio/wav_reader.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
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

// How far the header takes a file: its samples' layout and where the data
// chunk's bytes begin.
struct ParsedWav {
  WavHeader header;
  std::size_t data_offset;
  std::uint64_t data_present;  // bytes of the data chunk the file holds, at most the declared size
};

// Walks the chunks of a file of `file_size` bytes whose first bytes are
// `bytes`: all of them, or at least the first min(file_size, 12). Absent when
// the walk needs bytes past `bytes`.
Result<std::optional<ParsedWav>> parse_chunks(std::span<const std::uint8_t> bytes, std::uint64_t file_size) {
  if (!has_tag(bytes, 0, "RIFF")) return format_fault("no RIFF tag found");
  if (!has_tag(bytes, 8, "WAVE")) return format_fault("no WAVE tag found");

  std::optional<SampleLayout> layout;
  std::uint64_t at = 12;
  while (file_size - at >= kChunkHeaderBytes) {
    if (at + kChunkHeaderBytes > bytes.size()) return std::nullopt;
    const std::uint32_t chunk_size = read_u32(bytes, at + 4);
    const std::uint64_t body = at + kChunkHeaderBytes;
    const std::uint64_t available = file_size - body;
    if (has_tag(bytes, at, "data")) {
      if (!layout) return format_fault("no fmt chunk before the data chunk");
      const WavHeader header{layout->channels, layout->sample_rate, layout->bits_per_sample, layout->format,
                             chunk_size / (layout->bits_per_sample / 8u)};
      return ParsedWav{header, static_cast<std::size_t>(body), std::min<std::uint64_t>(chunk_size, available)};
    }
    if (has_tag(bytes, at, "fmt ")) {
      if (chunk_size > available) return format_fault("fmt chunk extends past the end of the file");
      if (body + chunk_size > bytes.size()) return std::nullopt;
      QUORVEL_TRY(layout, parse_format_chunk(bytes.subspan(body, chunk_size)));
    }
    // Chunks are padded to an even size.
    const std::uint64_t next = body + chunk_size + (chunk_size & 1u);
    if (next > file_size) break;
    at = next;
  }
  return format_fault("no data chunk found");
}

// The first bytes a header is looked for in: far more than any header takes
// unless large chunks come before the data.
constexpr std::size_t kHeaderProbeBytes = std::size_t{1} << 16;

}  // namespace

Result<WavReader> WavReader::from_bytes(std::vector<std::uint8_t> file_bytes) {
  QUORVEL_TRY(const std::optional<ParsedWav> parsed, parse_chunks(file_bytes, file_bytes.size()));
  assert(parsed && "a whole file always settles its header");
  return WavReader(std::move(file_bytes), parsed->header, parsed->data_offset,
                   static_cast<std::size_t>(parsed->data_present));
}

std::optional<WavDeclaration> WavReader::declaration(const std::filesystem::path& path) {
  const Result<ReadableFile> file = ReadableFile::open(path);
  std::error_code error;
  const std::uintmax_t file_size = std::filesystem::file_size(path, error);
  if (!file || error) return std::nullopt;
  std::vector<std::uint8_t> prefix(static_cast<std::size_t>(std::min<std::uintmax_t>(file_size, kHeaderProbeBytes)));
  for (std::size_t filled = 0; filled < prefix.size();) {
    const Result<std::size_t> read = file->read_some(std::as_writable_bytes(std::span(prefix).subspan(filled)));
    if (!read || *read == 0) return std::nullopt;
    filled += *read;
  }
  const Result<std::optional<ParsedWav>> parsed = parse_chunks(prefix, file_size);
  if (!parsed || !*parsed) return std::nullopt;
  const ParsedWav& wav = **parsed;
  return WavDeclaration{wav.header, wav.data_present / (wav.header.bits_per_sample / 8u) >= wav.header.total_samples};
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

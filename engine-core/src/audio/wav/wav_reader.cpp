#include "quorvel/audio/wav_reader.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quorvel/types/logging.h"
#include "quorvel/types/path_text.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::audio {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatIeeeFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::size_t kPlainFormatBytes = 16;
constexpr std::size_t kExtensibleFormatBytes = 40;
constexpr std::size_t kChunkHeaderBytes = 8;
constexpr std::size_t kRiffHeaderBytes = 12;
// The bytes a header is read in at once: far more than any header takes
// unless large chunks come before the data.
constexpr std::size_t kHeaderWindowBytes = std::size_t{1} << 16;
// The most chunks a file may have: real recordings carry a handful (fmt,
// data, LIST, bext, cue and the like); a walk of millions of empty chunks
// would be a file made to be walked.
constexpr std::uint64_t kMostChunks = 1024;
constexpr std::string_view kLogTarget = "quorvel_engine_core::preprocess_audio";

QuorvelEngineError format_fault(std::string text) { return QuorvelEngineError::audio_decode(std::move(text)); }

// An I/O failure under the decoding kind, with the system's text alone.
QuorvelEngineError read_failure(const QuorvelEngineError& io_error) {
  return QuorvelEngineError::audio_decode(io_error.fields().front());
}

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

// `fmt` holds the chunk's first bytes, up to the extensible header's 40.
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

Result<std::size_t> WavReader::Bytes::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (const auto* memory = std::get_if<std::vector<std::uint8_t>>(&storage_)) {
    if (offset >= memory->size()) return std::size_t{0};
    const std::size_t count = std::min<std::uint64_t>(out.size(), memory->size() - offset);
    std::copy_n(memory->begin() + static_cast<std::ptrdiff_t>(offset), count, out.begin());
    return count;
  }
  Result<std::size_t> count = std::get<ReadableFile>(storage_).read_at(offset, std::as_writable_bytes(out));
  if (!count) return read_failure(count.error());
  return *count;
}

Result<WavReader> WavReader::from_bytes(std::vector<std::uint8_t> file_bytes) {
  const std::uint64_t size = file_bytes.size();
  return parse(Bytes(std::move(file_bytes), size), "in memory");
}

Result<WavReader> WavReader::open(const std::filesystem::path& path) {
  Result<ReadableFile> file = ReadableFile::open(path);
  if (!file) return read_failure(file.error());
  const Result<std::uint64_t> size = file->size();
  if (!size) return read_failure(size.error());
  QUORVEL_TRY(WavReader reader, parse(Bytes(std::move(file).value(), *size), path_display(path)));
  reader.warn_on_data_size_mismatch();
  return reader;
}

void WavReader::warn_on_data_size_mismatch() const {
  const std::uint64_t declared = header_.total_samples * (header_.bits_per_sample / 8u);
  const std::uint64_t following = bytes_.size() - data_offset_;
  // A data chunk declared empty with bytes after it is a recorder that never
  // wrote the size back; chunks after a declared size are ordinary.
  const bool empty_before_data = declared == 0 && following > 0;
  if (!empty_before_data && declared <= following) return;
  log_event(LogLevel::Warn, kLogTarget,
            "WAV file " + name_ + ": the data chunk declares " + std::to_string(declared) + " bytes, the file holds " +
                std::to_string(following) + " bytes after its header");
}

Result<WavReader> WavReader::parse(Bytes bytes, std::string name) {
  // A window of the file serves the walk's small reads, so that a file of many
  // small chunks costs a read per window, not one per chunk.
  std::vector<std::uint8_t> window;
  std::uint64_t window_start = 0;
  const auto read_header = [&](std::uint64_t offset, std::span<std::uint8_t> out) -> Result<std::size_t> {
    if (offset < window_start || offset + out.size() > window_start + window.size()) {
      if (stop_requested()) return stopped_error();
      window.resize(kHeaderWindowBytes);
      QUORVEL_TRY(const std::size_t read, bytes.read_at(offset, window));
      window.resize(read);
      window_start = offset;
    }
    const std::size_t count = std::min<std::uint64_t>(out.size(), window_start + window.size() - offset);
    std::copy_n(window.begin() + static_cast<std::ptrdiff_t>(offset - window_start), count, out.begin());
    return count;
  };

  std::array<std::uint8_t, kRiffHeaderBytes> riff{};
  QUORVEL_TRY(const std::size_t riff_read, read_header(0, riff));
  const std::span<const std::uint8_t> riff_header(riff.data(), riff_read);
  if (!has_tag(riff_header, 0, "RIFF")) return format_fault("no RIFF tag found");
  if (!has_tag(riff_header, 8, "WAVE")) return format_fault("no WAVE tag found");

  const std::uint64_t size = bytes.size();
  std::optional<SampleLayout> layout;
  // The data chunk, once found: where its samples start and how many bytes of
  // them the file holds. The chunks after it are walked too, so that a second
  // fmt or data chunk, which readers would take in different ways, is refused.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> data;
  std::uint32_t data_declared = 0;
  std::uint64_t at = kRiffHeaderBytes;
  std::uint64_t chunks = 0;
  while (size - at >= kChunkHeaderBytes) {
    if (++chunks > kMostChunks) {
      return format_fault("WAV file " + name + " has more than " + std::to_string(kMostChunks) + " chunks");
    }
    std::array<std::uint8_t, kChunkHeaderBytes> chunk{};
    QUORVEL_TRY(const std::size_t chunk_read, read_header(at, chunk));
    if (chunk_read < chunk.size()) break;  // the file ends sooner than its size said
    const std::uint32_t chunk_size = read_u32(chunk, 4);
    const std::uint64_t body = at + kChunkHeaderBytes;
    const std::uint64_t available = size - body;
    if (has_tag(chunk, 0, "data")) {
      if (!layout) return format_fault("no fmt chunk before the data chunk");
      if (data) return format_fault("WAV file " + name + " has more than one data chunk");
      data.emplace(body, std::min<std::uint64_t>(chunk_size, available));
      data_declared = chunk_size;
      // A size the recorder never wrote back: what follows are its samples,
      // whatever they happen to spell, not chunks.
      if (chunk_size == 0) break;
    }
    if (has_tag(chunk, 0, "fmt ")) {
      if (layout) return format_fault("WAV file " + name + " has more than one fmt chunk");
      if (chunk_size > available) return format_fault("fmt chunk extends past the end of the file");
      std::array<std::uint8_t, kExtensibleFormatBytes> fmt{};
      const std::size_t wanted = std::min<std::size_t>(chunk_size, fmt.size());
      QUORVEL_TRY(const std::size_t fmt_read, read_header(body, std::span(fmt).first(wanted)));
      QUORVEL_TRY(layout, parse_format_chunk(std::span(fmt).first(fmt_read)));
    }
    // Chunks are padded to an even size.
    const std::uint64_t next = body + chunk_size + (chunk_size & 1u);
    if (next > size) break;
    at = next;
  }
  if (!data) return format_fault("no data chunk found");
  const WavHeader header{layout->channels, layout->sample_rate, layout->bits_per_sample, layout->format,
                         data_declared / (layout->bits_per_sample / 8u)};
  return WavReader(std::move(bytes), std::move(name), header, data->first, data->second);
}

std::optional<WavDeclaration> WavReader::declaration(const std::filesystem::path& path) {
  Result<ReadableFile> file = ReadableFile::open(path);
  if (!file) return std::nullopt;
  const Result<std::uint64_t> size = file->size();
  if (!size) return std::nullopt;
  // The walk `open` makes, however far the chunks reach: a header the
  // decoding refuses is never judged by what its first bytes declare.
  const Result<WavReader> reader = parse(Bytes(std::move(file).value(), *size), path_display(path));
  if (!reader) return std::nullopt;
  return WavDeclaration{reader->header(), reader->held_samples() >= reader->header().total_samples};
}

Result<void> WavReader::check_declared_samples_held() const {
  if (held_samples() < header_.total_samples) {
    return format_fault("WAV data chunk ends early: the header declares " + std::to_string(header_.total_samples) +
                        " samples, the file holds " + std::to_string(held_samples()));
  }
  return ok();
}

Result<void> WavReader::read_sample_bytes(std::uint64_t first, std::span<std::uint8_t> bytes) const {
  const std::uint64_t width = header_.bits_per_sample / 8u;
  assert(bytes.size() % width == 0 && "whole samples only");
  QUORVEL_TRY(const std::size_t read, bytes_.read_at(data_offset_ + first * width, bytes));
  if (read < bytes.size()) {
    return format_fault("WAV data chunk ends early: the header declares " + std::to_string(header_.total_samples) +
                        " samples, the file holds " + std::to_string(first + read / width));
  }
  return ok();
}

}  // namespace quorvel::audio

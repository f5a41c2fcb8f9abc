// The WAV container: RIFF/WAVE files with plain or extensible format headers,
// little-endian PCM integers of 8, 16, 24 or 32 bits or 32-bit IEEE floats.
// The reader works over the file's bytes, held in memory, and never sizes a
// buffer from a header field alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "quorvel/types/result.h"

namespace quorvel::audio {

enum class WavSampleFormat : std::uint8_t { Integer, Float };

struct WavHeader {
  std::uint16_t channels = 0;     // at least 1
  std::uint32_t sample_rate = 0;  // as written; 0 is left to the caller
  std::uint16_t bits_per_sample = 0;
  WavSampleFormat format = WavSampleFormat::Integer;
  // Samples over all channels as the data chunk's declared size gives them;
  // the file may hold fewer.
  std::uint64_t total_samples = 0;

  friend bool operator==(const WavHeader&, const WavHeader&) = default;
};

// A file's header read from its first bytes alone, and whether the file
// holds every sample the header declares.
struct WavDeclaration {
  WavHeader header;
  bool holds_declared_samples = false;
};

class WavReader {
 public:
  // Parses the header of an in-memory file. Fails with the "Failed to decode
  // audio: {}" kind naming the format fault: a missing RIFF or WAVE tag, a
  // missing or short fmt chunk, no data chunk, zero channels ("WAV declares
  // zero channels"), an unsupported sample format or a block alignment that
  // does not match it.
  static Result<WavReader> from_bytes(std::vector<std::uint8_t> file_bytes);

  // Reads the whole file, then parses it as `from_bytes` does. An I/O failure
  // gives the system's text under the same kind (read_file: regular files
  // only).
  static Result<WavReader> open(const std::filesystem::path& path);

  // The header as `open` would parse it, read from the first 64 KiB of the
  // file without its samples. Absent when the file cannot be read or parsed
  // (`open` says why) or its header does not end within those bytes.
  static std::optional<WavDeclaration> declaration(const std::filesystem::path& path);

  const WavHeader& header() const { return header_; }

  // The bytes of the data chunk that the file really holds: at most the
  // declared size, less when the file ends early.
  std::span<const std::uint8_t> data_bytes() const;

  // Every sample in file order, interleaved by channel: integers widened to
  // 32 bits (8-bit data centred at zero), floats as stored. Fails when the
  // file holds fewer samples than the header declares.
  Result<std::vector<std::int32_t>> integer_samples() const;
  Result<std::vector<float>> float_samples() const;

 private:
  WavReader(std::vector<std::uint8_t> file_bytes, WavHeader header, std::size_t data_offset, std::size_t data_size)
      : file_bytes_(std::move(file_bytes)), header_(header), data_offset_(data_offset), data_size_(data_size) {}

  Result<std::span<const std::uint8_t>> declared_sample_bytes() const;

  std::vector<std::uint8_t> file_bytes_;
  WavHeader header_;
  std::size_t data_offset_;
  std::size_t data_size_;  // bytes present, at most the declared size
};

}  // namespace quorvel::audio

// The WAV container: RIFF/WAVE files with plain or extensible format headers,
// little-endian PCM integers of 8, 16, 24 or 32 bits or 32-bit IEEE floats.
// A file is read where it lies, a header chunk or a block of samples at a
// time, so decoding an hour-long recording never holds its bytes; the reader
// never sizes a buffer from a header field alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "quorvel/types/readable_file.h"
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
  // does not match it, a second fmt or data chunk anywhere in the file
  // ("WAV file {name} has more than one fmt chunk"; the name of a file in
  // memory is "in memory"), and more than 1024 chunks ("WAV file {name} has
  // more than 1024 chunks"). Nothing after a data chunk that declares 0 bytes
  // is walked: its samples follow. stopped_error() when the thread's stop
  // scope asks, before each window of the file the walk reads.
  static Result<WavReader> from_bytes(std::vector<std::uint8_t> file_bytes);

  // Opens the file and parses its header as `from_bytes` does, reading only
  // the header chunks. An I/O failure gives the system's text under the same
  // kind (ReadableFile::open: regular files only). A data chunk that declares
  // more bytes than the file holds, or none while bytes follow it, is logged
  // as a warning naming the file.
  static Result<WavReader> open(const std::filesystem::path& path);

  // The header as `open` parses it, by the same walk of every chunk, without
  // reading the samples or logging. Absent when the file cannot be read or
  // parsed (`open` says why).
  static std::optional<WavDeclaration> declaration(const std::filesystem::path& path);

  const WavHeader& header() const { return header_; }

  // The file's display name, for the texts that name it.
  const std::string& name() const { return name_; }

  // Samples the data chunk really holds: at most the declared total, fewer
  // when the file ends early.
  std::uint64_t held_samples() const { return data_size_ / (header_.bits_per_sample / 8u); }

  // The raw little-endian bytes of samples [first, first + bytes.size() / width).
  // Fails with the reader's text when the file holds fewer.
  Result<void> read_sample_bytes(std::uint64_t first, std::span<std::uint8_t> bytes) const;

  // The reader's text when the file holds fewer samples than the header
  // declares, or success.
  Result<void> check_declared_samples_held() const;

 private:
  // Where the bytes come from: an open file read at offsets, or the first
  // bytes of a file already in memory.
  class Bytes {
   public:
    // The first bytes of a file of `size` bytes (all of them, for a whole
    // file): reads past them come back short, as at the end of a file.
    Bytes(std::vector<std::uint8_t> first_bytes, std::uint64_t size) : size_(size), storage_(std::move(first_bytes)) {}
    Bytes(ReadableFile file, std::uint64_t size) : size_(size), storage_(std::move(file)) {}

    std::uint64_t size() const { return size_; }

    // Reads from `offset` on into `out`; fewer bytes only at the end. Fails
    // with the "Failed to decode audio: {}" kind carrying the system's text.
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

   private:
    std::uint64_t size_;
    std::variant<std::vector<std::uint8_t>, ReadableFile> storage_;
  };

  WavReader(Bytes bytes, std::string name, WavHeader header, std::uint64_t data_offset, std::uint64_t data_size)
      : bytes_(std::move(bytes)),
        name_(std::move(name)),
        header_(header),
        data_offset_(data_offset),
        data_size_(data_size) {}

  static Result<WavReader> parse(Bytes bytes, std::string name);
  void warn_on_data_size_mismatch() const;

  Bytes bytes_;
  std::string name_;
  WavHeader header_;
  std::uint64_t data_offset_;
  std::uint64_t data_size_;  // bytes present, at most the declared size
};

}  // namespace quorvel::audio

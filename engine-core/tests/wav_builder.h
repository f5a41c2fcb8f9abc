// Hand-made WAV files for the decoding tests: plain or extensible headers,
// declared sizes that may lie, extra chunks before the data.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing {

struct WavSpec {
  std::uint16_t format_tag = 1;  // 1 PCM, 3 float
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 16000;
  std::uint16_t bits = 16;
  bool extensible = false;
  std::optional<std::uint16_t> valid_bits = std::nullopt;           // extensible only; default `bits`
  std::optional<std::uint16_t> block_align = std::nullopt;          // default channels * bits / 8
  std::optional<std::uint32_t> declared_data_bytes = std::nullopt;  // default the real size
  bool chunk_before_fmt = false;                                    // a LIST chunk of odd size first
};

inline void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

inline void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

inline std::string wav_file(const WavSpec& spec, std::string_view data) {
  std::string body = "WAVE";
  if (spec.chunk_before_fmt) {
    body += "LIST";
    put_u32(body, 3);
    body += "abc";
    body.push_back('\0');  // pad to even
  }
  body += "fmt ";
  put_u32(body, spec.extensible ? 40 : 16);
  put_u16(body, spec.extensible ? 0xFFFE : spec.format_tag);
  put_u16(body, spec.channels);
  put_u32(body, spec.sample_rate);
  const std::uint16_t align = spec.block_align.value_or(static_cast<std::uint16_t>(spec.channels * spec.bits / 8));
  put_u32(body, spec.sample_rate * align);
  put_u16(body, align);
  put_u16(body, spec.bits);
  if (spec.extensible) {
    put_u16(body, 22);
    put_u16(body, spec.valid_bits.value_or(spec.bits));
    put_u32(body, 0);  // channel mask
    put_u16(body, spec.format_tag);
    body += std::string_view("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  body += "data";
  put_u32(body, spec.declared_data_bytes.value_or(static_cast<std::uint32_t>(data.size())));
  body += data;
  std::string file = "RIFF";
  put_u32(file, static_cast<std::uint32_t>(body.size()));
  return file + body;
}

// A byte string literal with its embedded NULs.
template <std::size_t N>
std::string raw_bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

// Little-endian 16-bit samples as data bytes.
inline std::string pcm16(const std::vector<std::int16_t>& samples) {
  std::string out;
  for (const std::int16_t sample : samples) put_u16(out, static_cast<std::uint16_t>(sample));
  return out;
}

// Little-endian 32-bit floats as data bytes.
inline std::string float32(const std::vector<float>& samples) {
  std::string out;
  for (const float sample : samples) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &sample, sizeof bits);
    put_u32(out, bits);
  }
  return out;
}

}  // namespace quorvel::testing

// Shared helpers of the audio front-end tests.
#pragma once

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quorvel/types/result.h"

namespace quorvel::testing {

// The whole user-visible message of a failure, or "<ok>".
template <class T>
std::string failure_text(const Result<T>& result) {
  return result.has_value() ? std::string("<ok>") : result.error().display();
}

// Bit patterns, so that comparisons are exact and NaN or -0 are seen.
inline std::vector<std::uint32_t> bits_of(const std::vector<float>& values) {
  std::vector<std::uint32_t> bits;
  bits.reserve(values.size());
  for (const float value : values) bits.push_back(std::bit_cast<std::uint32_t>(value));
  return bits;
}

// Bytes this process has read from files and pipes so far (rchar of
// /proc/self/io): shows whether a call read a file's samples.
inline std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// A file of raw little-endian 32-bit floats.
inline std::vector<float> read_f32_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<float> values(bytes.size() / 4);
  for (std::size_t index = 0; index < values.size(); ++index) {
    std::uint32_t word = 0;
    for (int byte = 0; byte < 4; ++byte) {
      word |= std::uint32_t{static_cast<std::uint8_t>(bytes[index * 4 + byte])} << (8 * byte);
    }
    values[index] = std::bit_cast<float>(word);
  }
  return values;
}

}  // namespace quorvel::testing

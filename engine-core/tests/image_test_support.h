// Test support for the host image tests: the generated pictures, scratch
// folders, whole-file and PPM reads, image comparison.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quorvel/core/image/image.h"

namespace quorvel::testing {

// The pictures written at build time by tests/fixtures/gen_host_images.py.
inline std::filesystem::path host_image(const std::string& name) {
  return std::filesystem::path(QUORVEL_FIXTURES_DIR) / "host_images" / name;
}

// A private temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-images-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Reads a binary PPM (P6, maxval 255) as written by the fixture generator.
inline RgbImage read_ppm(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string magic;
  unsigned maxval = 0;
  RgbImage image;
  file >> magic >> image.width >> image.height >> maxval;
  file.get();
  EXPECT_EQ(magic, "P6") << path;
  EXPECT_EQ(maxval, 255u) << path;
  image.pixels.resize(std::size_t{image.width} * image.height * 3);
  file.read(reinterpret_cast<char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
  EXPECT_TRUE(file) << "short PPM " << path;
  return image;
}

// The largest difference between two images of the same size, in byte steps.
inline int max_channel_difference(const RgbImage& actual, const RgbImage& expected) {
  EXPECT_EQ(actual.width, expected.width);
  EXPECT_EQ(actual.height, expected.height);
  if (actual.pixels.size() != expected.pixels.size()) return 256;
  int largest = 0;
  for (std::size_t index = 0; index < actual.pixels.size(); ++index) {
    largest = std::max(largest, std::abs(int{actual.pixels[index]} - int{expected.pixels[index]}));
  }
  return largest;
}

}  // namespace quorvel::testing

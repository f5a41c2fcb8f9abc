// The JPEGs of a benchmark picture folder, in name order.
#pragma once

#include <algorithm>
#include <filesystem>
#include <vector>

namespace quorvel::bench {

inline std::vector<std::filesystem::path> jpeg_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".jpg") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace quorvel::bench

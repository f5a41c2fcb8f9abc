#include "quorvel/audio/ensemble/verified_asset.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "quorvel/core/hash.h"
#include "quorvel/types/readable_file.h"

namespace quorvel::audio {
namespace {

// The largest asset read (2 GiB): above the largest filter bank the bounds
// of a manifest allow (268,435,456 float values).
constexpr std::uint64_t kLargestAssetBytes = 2ull << 30;

}  // namespace

Result<std::string> read_verified_asset(const std::filesystem::path& path, std::string_view expected_sha256,
                                        std::string subject) {
  QUORVEL_TRY(const std::vector<std::uint8_t> contents, read_file(path, kLargestAssetBytes));
  std::string bytes(contents.begin(), contents.end());
  QUORVEL_TRY(std::string actual, hash::hash_bytes(bytes));
  if (actual != expected_sha256) {
    return QuorvelEngineError::hash_mismatch(std::move(subject), std::string(expected_sha256), std::move(actual));
  }
  return bytes;
}

}  // namespace quorvel::audio

// Model verification: one model directory entry checked against the sizes and
// SHA-256 digests its manifest declares, without loading the model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "quorvel/types/result.h"

namespace quorvel {

// The outcome of a verification; a mismatch is an outcome, not an error.
struct VerifyResult {
  // Every declared size and digest matched.
  struct Ok {
    friend bool operator==(const Ok&, const Ok&) = default;
  };
  // The model manifest declares neither a size nor a digest.
  struct NoChecksum {
    friend bool operator==(const NoChecksum&, const NoChecksum&) = default;
  };
  struct SizeMismatch {
    std::uint64_t expected = 0;  // declared
    std::uint64_t actual = 0;    // the file's size
    friend bool operator==(const SizeMismatch&, const SizeMismatch&) = default;
  };
  struct ChecksumMismatch {
    std::string expected;  // declared, as written
    std::string actual;    // computed, lowercase hex
    friend bool operator==(const ChecksumMismatch&, const ChecksumMismatch&) = default;
  };

  std::variant<Ok, NoChecksum, SizeMismatch, ChecksumMismatch> outcome;

  friend bool operator==(const VerifyResult&, const VerifyResult&) = default;
};

namespace catalog {

// Verifies the entry `model_id` of `model_dir` (its ensemble.toml assets, or
// the model file of its manifest.toml), reporting the first mismatch. Sizes
// are checked before digests, so a truncated file is not read whole; digests
// are compared as exact text. Fails with "Path traversal or absolute path
// rejected: {}" for an unsafe id, "Invalid audio frame ensemble manifest: {}"
// when the entry holds both manifest files, the manifest loaders' errors, and
// "IO error: {}" when a file cannot be tested, examined or hashed.
Result<VerifyResult> verify_model(const std::filesystem::path& model_dir, std::string_view model_id);

}  // namespace catalog
}  // namespace quorvel

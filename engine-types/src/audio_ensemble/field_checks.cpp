#include "quorvel/types/audio_ensemble/field_checks.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "quorvel/types/saturating.h"
#include "quorvel/types/white_space.h"

namespace quorvel::audio_ensemble {
namespace {

constexpr std::size_t kSha256HexLength = 64;
// Largest single-precision difference between a frame count and the frames
// its rate and window give.
constexpr float kFrameCountTolerance = 1e-4f;

bool is_ascii_hex_digit(char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F');
}

// True when a "/"-separated component climbs out of the directory. Empty
// components (doubled or trailing separators) and "." stay inside.
bool has_parent_component(std::string_view path) {
  while (!path.empty()) {
    const std::size_t separator = path.find('/');
    if (path.substr(0, separator) == "..") return true;
    if (separator == std::string_view::npos) return false;
    path.remove_prefix(separator + 1);
  }
  return false;
}

}  // namespace

QuorvelEngineError invalid(std::string_view text) {
  return QuorvelEngineError::invalid_audio_ensemble_manifest(std::string(text));
}

Result<void> validate_relative_file(std::string_view path, std::string_view name) {
  if (is_blank(path)) return invalid(std::string(name) + " must not be empty");
  // A NUL byte would cut the path short when the file is opened, so the file
  // opened would not be the one checked here.
  const bool escapes = path.starts_with('/') || path.find('\\') != std::string_view::npos ||
                       path.find('\0') != std::string_view::npos || has_parent_component(path);
  if (escapes) {
    return QuorvelEngineError::path_traversal(std::string(name) + ": '" + std::string(path) + "'");
  }
  return ok();
}

Result<void> validate_sha256(std::string_view value, std::string_view name) {
  if (value.size() != kSha256HexLength || !std::ranges::all_of(value, is_ascii_hex_digit)) {
    return invalid(std::string(name) + " must be exactly 64 hexadecimal characters");
  }
  return ok();
}

Result<void> validate_finite_positive(float value, std::string_view name) {
  if (!(std::isfinite(value) && value > 0.0f)) return invalid(std::string(name) + " must be finite and positive");
  return ok();
}

Result<void> validate_bounds(std::initializer_list<size_bounds::BoundedSize> sizes) {
  if (std::optional<std::string> refusal = size_bounds::first_exceeded(sizes)) return invalid(*refusal);
  return ok();
}

std::uint64_t frame_values_per_second(float frame_rate_hz, std::uint64_t class_count) {
  return saturating_cast<std::uint64_t>(
      std::ceil(static_cast<double>(frame_rate_hz) * static_cast<double>(class_count)));
}

bool frames_agree(std::uint64_t frames_per_window, float frame_rate_hz, float window_duration_s) {
  const float expected_frames = frame_rate_hz * window_duration_s;
  return std::fabs(expected_frames - static_cast<float>(frames_per_window)) <= kFrameCountTolerance;
}

bool is_finite_non_negative(float value) { return std::isfinite(value) && value >= 0.0f; }

}  // namespace quorvel::audio_ensemble

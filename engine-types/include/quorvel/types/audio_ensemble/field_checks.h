// Value checks shared by the tables of ensemble.toml: relative asset paths,
// SHA-256 texts, float ranges and the frames-per-window agreement.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "quorvel/types/error.h"
#include "quorvel/types/manifest/size_bounds.h"
#include "quorvel/types/result.h"

namespace quorvel::audio_ensemble {

// The "Invalid audio frame ensemble manifest: {}" error carrying `text`.
QuorvelEngineError invalid(std::string_view text);

// Accepts a non-blank path made only of plain names and "." components,
// separated by "/". A blank path is the invalid-manifest kind ("{name} must not
// be empty"); an absolute path, a backslash, a ".." component or a NUL byte is
// the path-traversal kind ("{name}: '{path}'"). Existence is not checked.
Result<void> validate_relative_file(std::string_view path, std::string_view name);

// Accepts exactly 64 ASCII hexadecimal digits of either case, untrimmed;
// otherwise the invalid-manifest kind naming `name`.
Result<void> validate_sha256(std::string_view value, std::string_view name);

// Accepts a finite value above zero (subnormals included); otherwise the
// invalid-manifest kind "{name} must be finite and positive".
Result<void> validate_finite_positive(float value, std::string_view name);

// The first of `sizes` above its bound (size_bounds.h), refused with the
// invalid-manifest kind.
Result<void> validate_bounds(std::initializer_list<size_bounds::BoundedSize> sizes);

// The frame values a second of recording adds to a frame grid of
// `class_count` classes at `frame_rate_hz` (finite, positive): their product,
// rounded up and saturated.
std::uint64_t frame_values_per_second(float frame_rate_hz, std::uint64_t class_count);

// True when `frames_per_window` matches `frame_rate_hz` × `window_duration_s`
// within 1e-4, all in single precision (the product rounded to a single, the
// frame count converted to the nearest single).
bool frames_agree(std::uint64_t frames_per_window, float frame_rate_hz, float window_duration_s);

// True for finite values that are not below zero (-0 included).
bool is_finite_non_negative(float value);

}  // namespace quorvel::audio_ensemble

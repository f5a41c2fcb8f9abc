// The load-time checks of an ensemble member's (or the auxiliary model's)
// ONNX file and of what its session declares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "quorvel/gpu/models/image_session.h"
#include "quorvel/gpu/ort/value_info.h"
#include "quorvel/types/result.h"

namespace quorvel::audio_ensemble {

// The file's size, then (only when the size is right) its SHA-256 against the
// manifest. Errors: "IO error: {}" (metadata or reading), "Invalid audio frame
// ensemble manifest: {}" with "member '{}' size mismatch: expected {}, actual
// {}", "Model hash mismatch for '{}': expected {}, actual {}"; all naming `name`.
Result<void> verify_model_asset(const std::filesystem::path& path, std::string_view expected_sha256,
                                std::uint64_t expected_size, std::string_view name);

// What a member's session must declare: a first input named `input_name` of
// shape [batch, 1, rows, columns] and an output named `output_name` of shape
// [batch, frames_per_window, class_count], both tensors of 32-bit floats.
struct MemberShape {
  std::string_view input_name;
  std::string_view output_name;
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
  std::uint64_t frames_per_window = 0;
  std::uint64_t class_count = 0;
};

// One ONNX file of an ensemble, a member or the auxiliary model, as its
// manifest entry describes it.
struct MemberAsset {
  std::string_view id;
  std::string_view file;  // relative to the directory of ensemble.toml
  std::string_view sha256;
  std::uint64_t size_bytes = 0;
  MemberShape shape;
};

// The position of the first output named `expected.output_name`. Errors:
// "Model '{}' output shape {} does not match expected postprocessing method
// '{}'." ("no inputs", or as validate_tensor_shape), "Invalid audio frame
// ensemble manifest: {}" with "member '{}' input name '{}' does not match
// manifest '{}'" or "member '{}' has no output named '{}'". Inputs after the
// first are not examined.
Result<std::size_t> validate_session(const models::SessionDeclarations& declared, std::string_view name,
                                     const MemberShape& expected);

// `declared` must be a tensor of 32-bit floats with as many axes as
// `expected`, each fixed expected axis equal to the model's or the model's
// symbolic (negative); a free expected axis (none) accepts anything. Error:
// "Model '{}' output shape {} does not match expected postprocessing method
// '{}'." with `name`, then "<kind> is not a tensor" / "<kind> dtype is
// <type>, expected Float32" and "audio_frame_ensemble", or "<kind> shape
// [-1, 1, 128, 250]" and "audio_frame_ensemble expected [None, Some(1), ...]".
Result<void> validate_tensor_shape(const ort::ValueInfo& declared, std::string_view name,
                                   std::span<const std::optional<std::int64_t>> expected, std::string_view kind);

}  // namespace quorvel::audio_ensemble

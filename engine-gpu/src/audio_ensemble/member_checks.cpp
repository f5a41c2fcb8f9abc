/*
 * Checks a model file, and then the session opened from it, against what an ensemble manifest
 * states. The file check compares size and SHA-256; the session check compares tensor names,
 * element types and shapes and returns the position of the output to use. Wrong names and sizes of
 * files are reported as manifest errors, a wrong digest as a hash mismatch, and unsuitable tensors
 * as shape mismatches.
 */
#include "quorvel/gpu/audio_ensemble/member_checks.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "quorvel/core/hash.h"

namespace quorvel::audio_ensemble {
namespace {

constexpr std::string_view kMethod = "audio_frame_ensemble";

QuorvelEngineError declared_mismatch(std::string_view name, std::string shape, std::string method) {
  return QuorvelEngineError::output_shape_mismatch(std::string(name), std::move(shape), std::move(method));
}

// "[None, Some(1), Some(128), Some(250)]".
std::string expected_text(std::span<const std::optional<std::int64_t>> expected) {
  std::string text = "[";
  for (std::size_t axis = 0; axis < expected.size(); ++axis) {
    if (axis > 0) text += ", ";
    text += expected[axis] ? "Some(" + std::to_string(*expected[axis]) + ")" : "None";
  }
  return text + "]";
}

// The rank must agree, and then an axis passes if either side leaves it open: an empty expected
// value, or a negative declared size, which is how ONNX Runtime reports a dynamic axis. Against
// [None, 1, 128, 250], a declared [-1, 1, 128, -1] matches, [4, 1, 64, 250] fails on its third
// axis, and [1, 128, 250] fails on rank.
bool axes_match(std::span<const std::int64_t> declared, std::span<const std::optional<std::int64_t>> expected) {
  if (declared.size() != expected.size()) return false;
  for (std::size_t axis = 0; axis < expected.size(); ++axis) {
    if (expected[axis] && declared[axis] >= 0 && declared[axis] != *expected[axis]) return false;
  }
  return true;
}

std::int64_t axis(std::uint64_t size) { return static_cast<std::int64_t>(size); }

}  // namespace

Result<void> verify_model_asset(const std::filesystem::path& path, std::string_view expected_sha256,
                                std::uint64_t expected_size, std::string_view name) {
  std::error_code status;
  // With an error_code, a missing or unreadable file comes back as an I/O error and does not
  // throw.
  const std::uintmax_t actual_size = std::filesystem::file_size(path, status);
  if (status) return QuorvelEngineError::io(status);
  // Checked first, so a file of the wrong size is never read.
  if (actual_size != expected_size) {
    return QuorvelEngineError::invalid_audio_ensemble_manifest(
        "member '" + std::string(name) + "' size mismatch: expected " + std::to_string(expected_size) + ", actual " +
        std::to_string(actual_size));
  }
  QUORVEL_TRY(const std::string actual_sha256, hash::hash_file(path));
  // Compared as text, so the manifest's digest must be written in the same form and letter case
  // that hash_file returns.
  if (actual_sha256 != expected_sha256) {
    return QuorvelEngineError::hash_mismatch(std::string(name), std::string(expected_sha256), actual_sha256);
  }
  return ok();
}

Result<void> validate_tensor_shape(const ort::ValueInfo& declared, std::string_view name,
                                   std::span<const std::optional<std::int64_t>> expected, std::string_view kind) {
  const std::string kind_text(kind);
  // The kind is tested before element type and dimensions, as those describe a tensor only. In the
  // errors, name is the member and kind_text says which side failed.
  if (declared.kind != ONNX_TYPE_TENSOR) {
    return declared_mismatch(name, kind_text + " is not a tensor", std::string(kMethod));
  }
  if (declared.element_type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return declared_mismatch(
        name,
        kind_text + " dtype is " + std::string(ort::element_type_name(declared.element_type)) + ", expected Float32",
        std::string(kMethod));
  }
  if (!axes_match(declared.dims, expected)) {
    return declared_mismatch(name, kind_text + " shape " + ort::dims_text(declared.dims),
                             std::string(kMethod) + " expected " + expected_text(expected));
  }
  return ok();
}

// Compares the first declared input and the output named in the manifest. The returned index
// refers to declared.outputs, so the caller must use it with the same declarations.
Result<std::size_t> validate_session(const models::SessionDeclarations& declared, std::string_view name,
                                     const MemberShape& expected) {
  if (declared.inputs.empty()) return declared_mismatch(name, "no inputs", std::string(kMethod));
  const ort::ValueInfo& input = declared.inputs.front();
  if (input.name != expected.input_name) {
    return QuorvelEngineError::invalid_audio_ensemble_manifest("member '" + std::string(name) + "' input name '" +
                                                               input.name + "' does not match manifest '" +
                                                               std::string(expected.input_name) + "'");
  }
  // The batch axis is left open because the number of windows varies from call to call.
  const std::optional<std::int64_t> input_axes[] = {std::nullopt, 1, axis(expected.rows), axis(expected.columns)};
  if (auto checked = validate_tensor_shape(input, name, input_axes, "input"); !checked)
    return std::move(checked).error();

  // Found by name and not by position, so a model may declare further outputs in any order.
  const auto output = std::find_if(declared.outputs.begin(), declared.outputs.end(),
                                   [&](const ort::ValueInfo& info) { return info.name == expected.output_name; });
  if (output == declared.outputs.end()) {
    return QuorvelEngineError::invalid_audio_ensemble_manifest(
        "member '" + std::string(name) + "' has no output named '" + std::string(expected.output_name) + "'");
  }
  // Scores are laid out as batch, frames, classes. With 100 frames and 5 classes, a declared [-1,
  // 100, 5] passes and [-1, 5, 100] does not.
  const std::optional<std::int64_t> output_axes[] = {std::nullopt, axis(expected.frames_per_window),
                                                     axis(expected.class_count)};
  if (auto checked = validate_tensor_shape(*output, name, output_axes, "output"); !checked) {
    return std::move(checked).error();
  }
  // The distance from the first output: a match on the third gives 2.
  return static_cast<std::size_t>(output - declared.outputs.begin());
}

}  // namespace quorvel::audio_ensemble

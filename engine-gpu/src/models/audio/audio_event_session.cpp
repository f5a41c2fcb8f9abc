/*
 * Compares what a session declares with the sizes the caller expects and returns the first
 * mismatch. The input list is checked before the output count, and the outputs are then looked up
 * by name, so their order in the model does not matter. Both kinds of tensor go through
 * validate_outlet, and the faults share one builder that adds the model id and method name.
 */
#include "audio_event_session.h"

#include <algorithm>
#include <string_view>

#include "quorvel/gpu/ort/value_info.h"

namespace quorvel::audio_event {
namespace {

constexpr std::string_view kMethod = "tf_event_peaks";

QuorvelEngineError shape_fault(const std::string& model_id, std::string fault) {
  return QuorvelEngineError::output_shape_mismatch(model_id, std::move(fault), std::string(kMethod));
}

// The sign is tested before the cast: a declared -2 would otherwise turn into a huge unsigned
// number. It fails here, while -1 matches whatever is expected.
bool dimension_matches(std::int64_t declared, std::uint64_t expected) {
  return declared == -1 || (declared >= 0 && static_cast<std::uint64_t>(declared) == expected);
}

// A tensor of 32-bit floats shaped [1, channels, height, width], each
// dimension possibly dynamic.
Result<void> validate_outlet(const ort::ValueInfo& outlet, const std::string& model_id, std::uint64_t channels,
                             std::uint64_t height, std::uint64_t width) {
  if (outlet.kind != ONNX_TYPE_TENSOR || outlet.element_type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return shape_fault(model_id, outlet.name + " has dtype " + ort::describe_value_type(outlet));
  }
  const auto& dims = outlet.dims;
  // The rank test has to stay first, since it keeps dims[0] to dims[3] from being read on a
  // shorter shape.
  const bool matches = dims.size() == 4 && dimension_matches(dims[0], 1) && dimension_matches(dims[1], channels) &&
                       dimension_matches(dims[2], height) && dimension_matches(dims[3], width);
  if (!matches) return shape_fault(model_id, outlet.name + " " + ort::dims_text(dims));
  return ok();
}

}  // namespace

Result<void> validate_session(const models::SessionDeclarations& declared, const std::string& model_id,
                              std::uint64_t height, std::uint64_t width, std::uint64_t classes) {
  if (declared.inputs.size() != 1 || declared.inputs.front().name != "spec") {
    std::string names;
    // Two inputs a and b are reported as "inputs [a, b]", and an empty list as "inputs []".
    for (const ort::ValueInfo& input : declared.inputs) names += (names.empty() ? "" : ", ") + input.name;
    return shape_fault(model_id, "inputs [" + names + "]");
  }
  if (auto input = validate_outlet(declared.inputs.front(), model_id, 1, height, width); !input) {
    return std::move(input).error();
  }
  if (declared.outputs.size() != 3) return shape_fault(model_id, std::to_string(declared.outputs.size()) + " outputs");

  // Paired by index with kOutputNames, so the two must keep the same order. With 17 classes, the
  // third output has to declare 17 channels or -1.
  const std::array<std::uint64_t, 3> channels = {1, 2, classes};
  for (std::size_t which = 0; which < kOutputNames.size(); ++which) {
    const auto found = std::find_if(declared.outputs.begin(), declared.outputs.end(),
                                    [&](const ort::ValueInfo& output) { return output.name == kOutputNames[which]; });
    if (found == declared.outputs.end()) {
      return shape_fault(model_id, "missing output '" + std::string(kOutputNames[which]) + "'");
    }
    if (auto outlet = validate_outlet(*found, model_id, channels[which], height, width); !outlet) {
      return std::move(outlet).error();
    }
  }
  return ok();
}

}  // namespace quorvel::audio_event

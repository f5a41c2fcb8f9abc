/*
 * Checks how a member session's declared inputs and outputs are matched against the shape its
 * ensemble expects. Each table row goes through validate_session, and outcome() flattens the
 * result to one string, either the selected output's index or the error text, so accepted and
 * refused declarations share one comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/gpu/audio_ensemble/member_checks.h"

namespace quorvel::audio_ensemble {
namespace {

// Builds a tensor declaration that is Float32 unless a row asks for another element type;
// non-tensor rows construct their ValueInfo directly.
ort::ValueInfo tensor(std::string name, std::vector<std::int64_t> dims,
                      ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
  return ort::ValueInfo{std::move(name), ONNX_TYPE_TENSOR, type, std::move(dims)};
}

// Together with the rows below this means an input "spec" of [batch, 1, 128, 250] and an output
// "frames" of [batch, 24, 5].
const MemberShape kShape{"spec", "frames", 128, 250, 24, 5};

std::string outcome(const models::SessionDeclarations& declared) {
  const Result<std::size_t> index = validate_session(declared, "m1", kShape);
  return index ? "output " + std::to_string(*index) : index.error().display();
}

// Input problems use the same sentence, so the shape argument may be a phrase: "no inputs" yields
// "Model 'm1' output shape no inputs does not match ...".
std::string mismatch(const std::string& shape, const std::string& method) {
  return "Model 'm1' output shape " + shape + " does not match expected postprocessing method '" + method + "'.";
}

TEST(AudioEnsembleMemberChecks, SessionDeclarations) {
  // -1 stands for a symbolic axis. The batch axis is free, so a fixed 1 on the input or 7 on the
  // output is accepted as well.
  const ort::ValueInfo input = tensor("spec", {-1, 1, 128, 250});
  const ort::ValueInfo output = tensor("frames", {-1, 24, 5});
  // None is the unconstrained batch axis in the error text, while Some(n) is a size that has to
  // match.
  const std::string output_expected = "audio_frame_ensemble expected [None, Some(24), Some(5)]";
  // In the row with a decoy the output list is decoy, frames, frames, so the expected index 1
  // shows both that selection goes by name and that the first of two equal names wins.
  const struct {
    const char* name;
    models::SessionDeclarations declared;
    std::string outcome;
    // clang-format off
  } cases[] = {
      {"symbolic axes", {{input}, {output}}, "output 0"},
      {"fixed axes", {{tensor("spec", {1, 1, 128, 250})}, {tensor("frames", {7, 24, 5})}}, "output 0"},
      {"named output found after others, further inputs ignored",
       {{input, tensor("extra", {3}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64)}, {tensor("decoy", {2}), output, output}},
       "output 1"},
      {"no inputs", {{}, {output}}, mismatch("no inputs", "audio_frame_ensemble")},
      {"input not a tensor",
       {{ort::ValueInfo{"spec", ONNX_TYPE_SEQUENCE, ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED, {}}}, {output}},
       mismatch("input is not a tensor", "audio_frame_ensemble")},
      {"bfloat16 input", {{tensor("spec", {-1, 1, 128, 250}, ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16)}, {output}},
       mismatch("input dtype is Bfloat16, expected Float32", "audio_frame_ensemble")},
      {"input rows", {{tensor("spec", {-1, 1, 64, 250})}, {output}},
       mismatch("input shape [-1, 1, 64, 250]",
                "audio_frame_ensemble expected [None, Some(1), Some(128), Some(250)]")},
      {"output frames", {{input}, {tensor("frames", {-1, 12, 5})}},
       mismatch("output shape [-1, 12, 5]", output_expected)},
      {"output rank", {{input}, {tensor("frames", {-1, 24, 5, 1})}},
       mismatch("output shape [-1, 24, 5, 1]", output_expected)},
      {"output dtype", {{input}, {tensor("frames", {-1, 24, 5}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E5M2)}},
       mismatch("output dtype is Float8E5M2, expected Float32", "audio_frame_ensemble")},
      {"input name", {{tensor("mel", {-1, 1, 128, 250})}, {output}},
       "Invalid audio frame ensemble manifest: member 'm1' input name 'mel' does not match manifest 'spec'"},
      {"output name", {{input}, {tensor("scores", {-1, 24, 5})}},
       "Invalid audio frame ensemble manifest: member 'm1' has no output named 'frames'"},
  };
  // clang-format on
  for (const auto& check : cases) EXPECT_EQ(outcome(check.declared), check.outcome) << check.name;
}

}  // namespace
}  // namespace quorvel::audio_ensemble

/*
 * Runs the admission check for warm-up requests over a table of cases. Each case supplies a
 * manifest, a GPU, a runtime lookup result and the disable flag as plain values, so neither
 * hardware nor environment is involved. Admission is an empty success; a rejection has to match in
 * error kind, full text and rejection kind.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvel/gpu/trt/warmup/warmup_gate.h"

namespace quorvel::trt {
namespace {

// An empty trt means the manifest has no table at all. For the "onnx" format that still admits the
// model, while "tflite" without a table is not eligible.
ModelManifest onnx_manifest(std::optional<TrtConfig> trt, std::string format = "onnx") {
  ModelManifest manifest;
  manifest.id = "detector";
  manifest.format = std::move(format);
  manifest.trt = std::move(trt);
  return manifest;
}

// mode decides when it is set, and enabled counts only when mode is empty. OnDemand with enabled =
// false is therefore admitted, and an empty mode with false is not.
TrtConfig with_mode(std::optional<TrtMode> mode, bool enabled = true) {
  TrtConfig config;
  config.mode = mode;
  config.enabled = enabled;
  return config;
}

// rejection and kind go together: both are empty for an admitted case, both set for a rejected
// one, since the loop reads kind whenever rejection is present.
struct GateCase {
  std::string name;
  ModelManifest manifest;
  GpuIdentity gpu;
  bool runtime_found;
  bool disabled;
  std::optional<std::string> rejection;  // the whole message; none when admitted
  std::optional<TrtWarmupRejection::Kind> kind;
};

// The order is disable flag, eligibility, capability, runtime, and cases that fail several checks
// prove it: with mode Off, SM 7.4 and no runtime, the answer is "not eligible". Eligibility comes
// before capability here, whereas tensorrt_registration checks them the other way round.
TEST(TrtWarmupGateTest, ChecksInOrderAndRejectsWithTheKindAndText) {
  const GpuIdentity ampere{"Stand-in GPU", 8, 6};
  const GpuIdentity turing_low{"Old GPU", 7, 4};
  const std::string not_eligible =
      "model is not eligible for TensorRT warm-up: model 'detector' does not enable [inference.trt] warm-up";
  // clang-format off
  const std::vector<GateCase> cases = {
      {"admitted without a table", onnx_manifest(std::nullopt), ampere, true, false, std::nullopt, std::nullopt},
      {"admitted with mode always", onnx_manifest(with_mode(TrtMode::Always)), {"G", 7, 5}, true, false,
       std::nullopt, std::nullopt},
      {"legacy flag on", onnx_manifest(with_mode(std::nullopt, true)), ampere, true, false, std::nullopt,
       std::nullopt},
      {"disabled before eligibility", onnx_manifest(with_mode(TrtMode::Off)), turing_low, false, true,
       "TensorRT warm-up is disabled", TrtWarmupRejection::Kind::TrtDisabled},
      {"mode off before capability", onnx_manifest(with_mode(TrtMode::Off)), turing_low, false, false, not_eligible,
       TrtWarmupRejection::Kind::TrtNotEligible},
      {"legacy flag off", onnx_manifest(with_mode(std::nullopt, false)), ampere, true, false, not_eligible,
       TrtWarmupRejection::Kind::TrtNotEligible},
      {"mode wins over the legacy flag", onnx_manifest(with_mode(TrtMode::OnDemand, false)), ampere, true, false,
       std::nullopt, std::nullopt},
      {"another format without a table", onnx_manifest(std::nullopt, "tflite"), ampere, true, false, not_eligible,
       TrtWarmupRejection::Kind::TrtNotEligible},
      {"capability before runtime", onnx_manifest(std::nullopt), turing_low, false, false,
       "hardware does not support TensorRT warm-up: SM 7.4 is below TensorRT warm-up minimum SM 7.5",
       TrtWarmupRejection::Kind::HardwareUnsupportedSm},
      {"runtime missing", onnx_manifest(std::nullopt), ampere, false, false,
       "TensorRT runtime is unavailable for warm-up: libnvinfer, libnvinfer_plugin, or libnvonnxparser was not "
       "found on LD_LIBRARY_PATH/system library paths",
       TrtWarmupRejection::Kind::TrtRuntimeMissing},
  };
  // clang-format on
  for (const GateCase& gate_case : cases) {
    // A version is given only when the runtime was found. The typed empty optional gives both
    // branches of the conditional a common type.
    const TensorRtRuntime runtime{gate_case.runtime_found,
                                  gate_case.runtime_found ? "10" : std::optional<std::string>()};
    const Result<void> gate =
        trt_warmup_gate("detector", gate_case.manifest, gate_case.gpu, runtime, gate_case.disabled);
    if (!gate_case.rejection) {
      // The streamed text is evaluated only if the expectation fails, so error() is not called on
      // an admitted result.
      EXPECT_TRUE(gate) << gate_case.name << ": " << gate.error().display();
      continue;
    }
    // ASSERT leaves the test here, because the lines below read the error, which a success does
    // not have.
    ASSERT_FALSE(gate) << gate_case.name;
    EXPECT_EQ(gate.error().kind(), ErrorKind::TrtWarmupRejected) << gate_case.name;
    EXPECT_EQ(gate.error().display(), *gate_case.rejection) << gate_case.name;
    ASSERT_TRUE(gate.error().trt_rejection()) << gate_case.name;
    EXPECT_EQ(gate.error().trt_rejection()->kind(), *gate_case.kind) << gate_case.name;
  }
}

}  // namespace
}  // namespace quorvel::trt

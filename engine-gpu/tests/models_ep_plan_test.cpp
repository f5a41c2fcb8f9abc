// The provider plan of an ordinary load: CUDA then CPU whatever the
// manifest's TensorRT table says, CUDA's TF32 and convolution search from the
// table and the caller, and the INFO event naming the model.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvel/gpu/trt/ep.h"
#include "quorvel/types/logging.h"

namespace quorvel::trt {
namespace {

// Checks which execution providers TrtEpBuilder plans for an ordinary model load, and with which
// options. Each case varies the manifest's settings table, the caller's TF32 override and the
// convolution search, then reads the plan and the log captured while it was made. This helper
// flattens a registration's options into key and value pairs in their given order, so comparing
// them checks the order too.
std::vector<std::pair<std::string, std::string>> option_pairs(const ProviderRegistration& registration) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const ort::ProviderOption& option : registration.options) pairs.emplace_back(option.key, option.value);
  return pairs;
}

TEST(ModelsEpPlanTest, OrdinaryLoadsGetCudaThenCpu) {
  const GpuIdentity identity{"Stand-in GPU", 8, 6};
  const std::filesystem::path onnx = "model.onnx";
  TrtConfig always;
  // Asks for TensorRT as strongly as the table can, yet the plan below must still hold only CUDA
  // and CPU. The TF32 setting keeps its default, which comes out as "1".
  always.mode = TrtMode::Always;
  TrtConfig no_tf32;
  no_tf32.cuda_tf32 = false;
  struct Case {
    const char* name;
    std::optional<TrtConfig> settings;
    std::optional<bool> tf32_override;
    // With no search given, the cudnn_conv_algo_search option is left out altogether rather than
    // set to a default, as the first case shows.
    std::optional<ConvolutionSearch> search;
    std::vector<std::pair<std::string, std::string>> cuda_options;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"no table", std::nullopt, std::nullopt, std::nullopt, {{"device_id", "0"}, {"use_tf32", "1"}}},
      {"mode always", always, std::nullopt, ConvolutionSearch::Exhaustive,
       {{"device_id", "0"}, {"use_tf32", "1"}, {"cudnn_conv_algo_search", "EXHAUSTIVE"}}},
      {"table without tf32", no_tf32, std::nullopt, ConvolutionSearch::Heuristic,
       {{"device_id", "0"}, {"use_tf32", "0"}, {"cudnn_conv_algo_search", "HEURISTIC"}}},
      {"override off", std::nullopt, false, ConvolutionSearch::Default,
       {{"device_id", "0"}, {"use_tf32", "0"}, {"cudnn_conv_algo_search", "DEFAULT"}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened before the plan is made and anew for each case, so it holds the events of this one
    // call.
    ScopedLogCapture capture;
    // The builder takes the identity, path and settings by address, so they must outlive it. A
    // case without a table still passes a valid pointer, to an empty optional.
    const TrtEpBuilder builder{.compute_stream = std::nullopt,
                               .device_ordinal = 0,
                               .tf32_override = c.tf32_override,
                               .convolution_search = c.search,
                               .model_id = "bird-detector",
                               .gpu_identity = &identity,
                               .onnx_path = &onnx,
                               .descriptor = "preprocess=Letterbox;postprocess=YoloE2e;precision=Fp32",
                               .trt_settings = &c.settings};
    auto plan = builder.execution_providers();
    ASSERT_TRUE(plan) << plan.error().display();
    // Fatal, because the checks below index both entries.
    ASSERT_EQ(plan->size(), 2u);
    EXPECT_EQ((*plan)[0].kind, ProviderKind::Cuda);
    EXPECT_EQ(option_pairs((*plan)[0]), c.cuda_options);
    EXPECT_EQ((*plan)[1].kind, ProviderKind::Cpu);
    EXPECT_TRUE((*plan)[1].options.empty());
    // Comparing the whole list also proves that nothing else was logged, even when the table's
    // mode is Always.
    EXPECT_EQ(capture.events(),
              (std::vector<LogEvent>{{LogLevel::Info,
                                      "quorvel_engine::trt::ep",
                                      "CUDA EP selected for serving load; normal loads do not build TensorRT engines",
                                      {{"model_id", "bird-detector"}}}}));
  }
}

TEST(ModelsEpPlanTest, IdentityTextNamesDeviceAndCapability) {
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ((GpuIdentity{"X", 8, 6}.identity_text()), "X-sm8.6");
}

}  // namespace
}  // namespace quorvel::trt

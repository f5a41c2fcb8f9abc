// What the image runners share about building their ONNX Runtime session: the
// file it is built from, how it is built (all graph optimisations, the
// provider plan) and the load-time checks of declared inputs and outputs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/gpu/cuda/context.h"
#include "quorvel/gpu/ort/memory_info.h"
#include "quorvel/gpu/ort/session.h"
#include "quorvel/gpu/ort/value_info.h"
#include "quorvel/gpu/trt/ep.h"
#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"

namespace quorvel::models {

// "preprocess={};postprocess={};precision={}" with the debug renderings of the
// manifest's methods and precision, e.g. preprocess=Letterbox;postprocess=YoloE2e;precision=Fp32.
std::string session_descriptor(const ModelManifest& manifest);

// The model directory joined with file_fp16 for precision fp16, else with
// file; none when fp16 is asked for without file_fp16 (each runner words
// that refusal itself).
std::optional<std::filesystem::path> onnx_file_path(const ModelManifest& manifest,
                                                    const std::filesystem::path& model_dir);

struct ImageSessionSettings {
  // Intra-op then inter-op thread count; ONNX Runtime's defaults when absent.
  std::optional<int> thread_count;
  std::optional<trt::ConvolutionSearch> convolution_search;
  // Name each failing step before ONNX Runtime's message ("create session
  // builder: ..."); otherwise the message alone, except for the commit.
  bool name_steps = true;
};

// Opens the session from `onnx_path` with graph optimisation level "all", the
// settings' thread counts and `providers` registered in plan order. Errors
// ("ONNX Runtime error: {}"), each step named as the settings say, with
// `step_suffix` after the name (" (retain)"): "create session builder", "set
// graph optimization level", "set intra-op threads", "set inter-op threads",
// "register execution providers", and always "commit session from
// '<path>'", then ONNX Runtime's message.
Result<ort::Session> open_session_with_providers(std::span<const trt::ProviderRegistration> providers,
                                                 const std::filesystem::path& onnx_path,
                                                 const ImageSessionSettings& settings,
                                                 std::string_view step_suffix = {});

// Reads the GPU identity, plans the providers (model id, ordinal, descriptor,
// the manifest's [inference.trt] table) and opens the session with graph
// optimisation level "all". Errors: the identity's and the plan's unchanged;
// ONNX Runtime failures of the kind "ONNX Runtime error: {}", the commit
// always as "commit session from '<path>': <message>".
Result<ort::Session> build_image_session(const cuda::CudaContext& context, const ModelManifest& manifest,
                                         const std::filesystem::path& onnx_path, const ImageSessionSettings& settings,
                                         std::string_view step_suffix = {});

// The session and what it declares, read once at load.
struct SessionDeclarations {
  std::vector<ort::ValueInfo> inputs;
  std::vector<ort::ValueInfo> outputs;
};
Result<SessionDeclarations> read_declarations(const ort::Session& session);

// The load-time check that the first declared input (or output) is a tensor of
// 32-bit floats. "Invalid manifest: {}" with "model '{}' has no inputs" /
// "model '{}' has no outputs", or "model '{}' input dtype must be Float32
// <hint>, got {}" where the hint, when asked for, is "(FP16 ONNX must be
// converted with keep_io_types=True so I/O remains FP32)".
enum class DeclaredSide : std::uint8_t { Input, Output };
enum class Fp16Hint : std::uint8_t { Shown, Omitted };
Result<void> validate_first_fp32(std::span<const ort::ValueInfo> declared, std::string_view model_id, DeclaredSide side,
                                 Fp16Hint hint);

// The session with its declarations, once the first input is known to be a
// tensor of 32-bit floats: the opening steps the runners share.
struct OpenedSession {
  ort::Session session;
  SessionDeclarations declared;
};
Result<OpenedSession> open_fp32_input_session(const cuda::CudaContext& context, const ModelManifest& manifest,
                                              const std::filesystem::path& onnx_path,
                                              const ImageSessionSettings& settings, Fp16Hint hint);

// The ONNX Runtime error's own text with `step` in front: "<step>: <text>";
// an out-of-memory error (is_out_of_memory) as it is.
QuorvelEngineError ort_step_error(std::string_view step, const QuorvelEngineError& error);

// Memory information for device memory on the context's device, the binding
// target of the runners' inputs. Error: "ONNX Runtime error: CUDA memory info: {}".
Result<ort::MemoryInfo> cuda_memory_info(const cuda::CudaContext& context);

}  // namespace quorvel::models

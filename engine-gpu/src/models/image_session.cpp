/*
 * Opens ONNX Runtime sessions for image models on a CUDA device and checks what they declare. The
 * full path builds a provider plan from the GPU identity and the manifest, sets the session
 * options, registers the providers, opens the model file, then reads the declared inputs and
 * outputs and requires the first input to be FP32. The two inner builders can also be called
 * alone, and then the caller has to read and check the declarations. Failures from the runtime
 * pass through one helper that adds the step's name but keeps out-of-memory errors recognizable.
 */
#include "quorvel/gpu/models/image_session.h"

#include "quorvel/gpu/models/ort_runtime.h"
#include "quorvel/gpu/ort/session_options.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/path_text.h"

namespace quorvel::models {
namespace {

// What a failing session step says: ONNX Runtime's text alone, or with the
// step's name (and its suffix) in front.
struct StepNaming {
  bool name_steps;
  std::string_view suffix;
};

// Success passes through untouched, as does a failure when naming is off. Otherwise the name and
// suffix go in front of the text.
Result<void> step(Result<void> done, std::string_view name, StepNaming naming) {
  if (done || !naming.name_steps) return done;
  return ort_step_error(std::string(name) + std::string(naming.suffix), done.error());
}

}  // namespace

// The session is returned only after its declarations were read and its first input passed, so
// callers may feed float32 data without testing the type again.
Result<OpenedSession> open_fp32_input_session(const cuda::CudaContext& context, const ModelManifest& manifest,
                                              const std::filesystem::path& onnx_path,
                                              const ImageSessionSettings& settings, Fp16Hint hint) {
  QUORVEL_TRY(ort::Session session, build_image_session(context, manifest, onnx_path, settings));
  QUORVEL_TRY(SessionDeclarations declared, read_declarations(session));
  if (auto done = validate_first_fp32(declared.inputs, manifest.id, DeclaredSide::Input, hint); !done) {
    return std::move(done).error();
  }
  return OpenedSession{std::move(session), std::move(declared)};
}

// Step "session.run" with text "bad shape" becomes "session.run: bad shape". An out-of-memory
// error is returned unchanged, because wrapping it as a plain runtime error would hide its kind
// from callers that test for it. The first field is preferred over the display text, which serves
// only when there are no fields.
QuorvelEngineError ort_step_error(std::string_view step, const QuorvelEngineError& error) {
  if (is_out_of_memory(error)) return error;
  const std::string text = error.fields().empty() ? error.display() : error.fields().front();
  return QuorvelEngineError::ort(std::string(step) + ": " + text);
}

Result<ort::MemoryInfo> cuda_memory_info(const cuda::CudaContext& context) {
  QUORVEL_TRY(const OrtRuntime* runtime, ort_runtime());
  auto memory_info = ort::MemoryInfo::cuda_device(runtime->library, context.ordinal());
  if (!memory_info) return ort_step_error("CUDA memory info", memory_info.error());
  return std::move(*memory_info);
}

// Joins preprocessing, postprocessing and precision into one text for the provider plan, so a
// change in any of the three forms used here changes the descriptor.
std::string session_descriptor(const ModelManifest& manifest) {
  return "preprocess=" + manifest.preprocess_method.debug_form() +
         ";postprocess=" + manifest.postprocess_method.debug_form() +
         ";precision=" + std::string(debug_name(manifest.precision));
}

// Empty only for FP16 precision without an FP16 file; it does not fall back to the standard file.
// Whether the file exists is not checked.
std::optional<std::filesystem::path> onnx_file_path(const ModelManifest& manifest,
                                                    const std::filesystem::path& model_dir) {
  if (manifest.precision != Precision::Fp16) return model_dir / manifest.model_file;
  if (!manifest.model_file_fp16) return std::nullopt;
  return model_dir / *manifest.model_file_fp16;
}

Result<ort::Session> build_image_session(const cuda::CudaContext& context, const ModelManifest& manifest,
                                         const std::filesystem::path& onnx_path, const ImageSessionSettings& settings,
                                         std::string_view step_suffix) {
  QUORVEL_TRY(const trt::GpuIdentity identity, trt::GpuIdentity::from_context(context));
  const std::string descriptor = session_descriptor(manifest);
  // The plan points at identity, onnx_path and the manifest's trt settings without owning them, so
  // all three must stay alive until the providers have been made.
  const trt::TrtEpBuilder plan{
      .compute_stream = std::nullopt,
      .device_ordinal = context.ordinal(),
      .tf32_override = std::nullopt,
      .convolution_search = settings.convolution_search,
      .model_id = manifest.id,
      .gpu_identity = &identity,
      .onnx_path = &onnx_path,
      .descriptor = descriptor,
      .trt_settings = &manifest.trt,
  };
  QUORVEL_TRY(const std::vector<trt::ProviderRegistration> providers, plan.execution_providers());
  return open_session_with_providers(providers, onnx_path, settings, step_suffix);
}

// Options have to be complete before the open call, which reads them, so threads and providers are
// set first. Any failing step ends the attempt.
Result<ort::Session> open_session_with_providers(std::span<const trt::ProviderRegistration> providers,
                                                 const std::filesystem::path& onnx_path,
                                                 const ImageSessionSettings& settings, std::string_view step_suffix) {
  QUORVEL_TRY(const OrtRuntime* runtime, ort_runtime());
  const StepNaming naming{settings.name_steps, step_suffix};
  auto created = ort::SessionOptions::create(runtime->library);
  // The step is given a failure here, so the result it returns holds an error that can be taken at
  // once.
  if (!created) return step(std::move(created).error(), "create session builder", naming).error();
  ort::SessionOptions options = std::move(*created);
  if (auto done = step(options.set_graph_optimization_level(ORT_ENABLE_ALL), "set graph optimization level", naming);
      !done) {
    return std::move(done).error();
  }
  // One number sets both thread pools; when it is absent, ONNX Runtime keeps its own defaults.
  if (settings.thread_count) {
    if (auto done = step(options.set_intra_op_threads(*settings.thread_count), "set intra-op threads", naming); !done) {
      return std::move(done).error();
    }
    if (auto done = step(options.set_inter_op_threads(*settings.thread_count), "set inter-op threads", naming); !done) {
      return std::move(done).error();
    }
  }
  if (auto done =
          step(trt::register_providers(runtime->library, options, providers), "register execution providers", naming);
      !done) {
    return std::move(done).error();
  }
  auto session = ort::Session::open(runtime->library, *runtime->environment.get(), options, onnx_path);
  if (!session) {
    // This failure names its step and the model path even when step naming is turned off.
    return ort_step_error("commit session from '" + path_display(onnx_path) + "'" + std::string(step_suffix),
                          session.error());
  }
  // Whatever a provider holds is handed to the session, since the providers list may be gone while
  // the session is still in use.
  for (const trt::ProviderRegistration& provider : providers) {
    if (provider.held) session->hold(provider.held);
  }
  return std::move(*session);
}

Result<SessionDeclarations> read_declarations(const ort::Session& session) {
  auto inputs = session.inputs();
  if (!inputs) return ort_step_error("session inputs", inputs.error());
  auto outputs = session.outputs();
  if (!outputs) return ort_step_error("session outputs", outputs.error());
  return SessionDeclarations{std::move(*inputs), std::move(*outputs)};
}

// Looks at the first declared value only; further ones may have another type. An empty list is
// refused before front() is called.
Result<void> validate_first_fp32(std::span<const ort::ValueInfo> declared, std::string_view model_id, DeclaredSide side,
                                 Fp16Hint hint) {
  const std::string side_name = side == DeclaredSide::Input ? "input" : "output";
  if (declared.empty()) {
    return QuorvelEngineError::invalid_manifest("model '" + std::string(model_id) + "' has no " + side_name + "s");
  }
  const ort::ValueInfo& first = declared.front();
  if (first.kind == ONNX_TYPE_TENSOR && first.element_type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return ok();
  // The conversion hint is added on request and changes only the message: an FP16 input is refused
  // with or without it.
  const std::string hint_text =
      hint == Fp16Hint::Shown ? " (FP16 ONNX must be converted with keep_io_types=True so I/O remains FP32)" : "";
  return QuorvelEngineError::invalid_manifest("model '" + std::string(model_id) + "' " + side_name +
                                              " dtype must be Float32" + hint_text + ", got " +
                                              ort::describe_value_type(first));
}

}  // namespace quorvel::models

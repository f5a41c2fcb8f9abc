/*
 * Runs an audio model with ONNX Runtime on mel data that already lies in GPU memory. Loading plans
 * the execution providers around the caller's stream, opens the session, and keeps its first input
 * name, its output names and a CUDA memory description. A run first proves that the requested
 * chunk lies inside the buffer, then wraps that range as a tensor without copying it and returns
 * the first output as floats. Loading refuses a session with no inputs or outputs, and the run
 * relies on that.
 */
#include "quorvel/gpu/audio/ort_io.h"

#include "quorvel/gpu/kernels/launch_limits.h"
#include "quorvel/gpu/models/ort_runtime.h"
#include "quorvel/gpu/trt/ep.h"

namespace quorvel::audio {
namespace {

// Names the session after the file: "models/tagger.onnx" gives "tagger". A path with no stem, such
// as an empty one, gives "audio-ort". The bytes are copied one by one because a u8string does not
// convert to a std::string.
std::string session_model_id(const std::filesystem::path& onnx_path) {
  const std::u8string stem = onnx_path.stem().u8string();
  if (stem.empty()) return "audio-ort";
  return std::string(stem.begin(), stem.end());
}

Result<std::vector<trt::ProviderRegistration>> plan_providers(const cuda::CudaContext& context,
                                                              const cuda::CudaStream& stream,
                                                              const std::filesystem::path& onnx_path) {
  QUORVEL_TRY(const trt::GpuIdentity identity, trt::GpuIdentity::from_context(context));
  const std::string model_id = session_model_id(onnx_path);
  const std::optional<TrtConfig> no_trt_settings;
  // The plan borrows the identity, the path and the empty settings by address, so these must
  // outlive the execution_providers() call. That is why the providers are returned and not the
  // plan.
  const trt::TrtEpBuilder plan{
      .compute_stream = stream.handle(),
      .device_ordinal = context.ordinal(),
      .tf32_override = std::nullopt,
      .convolution_search = std::nullopt,
      .model_id = model_id,
      .gpu_identity = &identity,
      .onnx_path = &onnx_path,
      .descriptor = "audio-ort-io-no-manifest",
      .trt_settings = &no_trt_settings,
  };
  return plan.execution_providers();
}

}  // namespace

// Returns the index one past the chunk's last float; offset and buffer_len count floats too, not
// bytes. With offset 1000, batch 2, n_mels 128 and time_steps 100, the chunk has 25600 elements
// and ends at 26600. A buffer of 26600 floats is accepted, one of 26599 is refused.
Result<std::uint64_t> checked_audio_chunk_end(std::uint64_t offset, std::uint64_t batch, std::uint64_t n_mels,
                                              std::uint64_t time_steps, std::uint64_t buffer_len) {
  const auto per_segment = kernels::checked_mul(batch, n_mels);
  // The second product is tried only if the first did not overflow, so a wrapped count can't pass
  // for a small chunk.
  const auto chunk_len = per_segment ? kernels::checked_mul(*per_segment, time_steps) : std::nullopt;
  if (!chunk_len) {
    return QuorvelEngineError::ort("audio chunk element count overflow: batch=" + std::to_string(batch) +
                                   ", n_mels=" + std::to_string(n_mels) + ", time_steps=" + std::to_string(time_steps));
  }
  std::uint64_t end = 0;
  // Offset and length may each fit while their sum wraps. A wrapped end would look small and get
  // past the bounds check below.
  if (__builtin_add_overflow(offset, *chunk_len, &end)) {
    return QuorvelEngineError::ort("audio chunk offset overflow: offset=" + std::to_string(offset) +
                                   ", chunk_len=" + std::to_string(*chunk_len));
  }
  if (end > buffer_len) {
    return QuorvelEngineError::ort("audio chunk offset OOB: offset=" + std::to_string(offset) +
                                   ", batch=" + std::to_string(batch) + ", n_mels=" + std::to_string(n_mels) +
                                   ", time_steps=" + std::to_string(time_steps) +
                                   ", mel_d.len()=" + std::to_string(buffer_len));
  }
  return end;
}

Result<std::unique_ptr<AudioOrtSession>> AudioOrtSession::load(const std::shared_ptr<const cuda::CudaContext>& context,
                                                               std::shared_ptr<const cuda::CudaStream> stream,
                                                               const std::filesystem::path& onnx_path) {
  // The stream is used here before it is moved into the session object at the end of the function;
  // that order must stay.
  QUORVEL_TRY(const std::vector<trt::ProviderRegistration> providers, plan_providers(*context, *stream, onnx_path));
  QUORVEL_TRY(ort::Session session, models::open_session_with_providers(providers, onnx_path, {}));
  QUORVEL_TRY(const models::SessionDeclarations declared, models::read_declarations(session));
  // Both lists must have an entry: the first input's name is read below, and the first output is
  // the one a run returns.
  if (declared.inputs.empty()) return QuorvelEngineError::ort("audio session has no inputs");
  if (declared.outputs.empty()) return QuorvelEngineError::ort("audio session has no outputs");
  std::vector<std::string> output_names;
  for (const ort::ValueInfo& output : declared.outputs) output_names.push_back(output.name);
  QUORVEL_TRY(ort::MemoryInfo device_memory, models::cuda_memory_info(*context));
  // The providers were planned with the stream's raw handle, so the object takes a share of the
  // stream itself along with the session.
  return std::make_unique<AudioOrtSession>(std::move(session), session_model_id(onnx_path),
                                           declared.inputs.front().name, std::move(output_names),
                                           std::move(device_memory), std::move(stream));
}

Result<std::vector<float>> AudioOrtSession::run_iobinding_at_offset(const cuda::DeviceBuffer& mel, std::uint64_t offset,
                                                                    std::uint64_t batch, std::uint64_t n_mels,
                                                                    std::uint64_t time_steps) const {
  // The buffer knows its size in bytes; dividing by sizeof(float) gives the unit the check works
  // in.
  QUORVEL_TRY(const std::uint64_t end,
              checked_audio_chunk_end(offset, batch, n_mels, time_steps, mel.size_bytes() / sizeof(float)));
  QUORVEL_TRY(const models::OrtRuntime* runtime, models::ort_runtime());
  // Every dimension is at most the chunk's length, which fits the buffer, so
  // each fits a signed 64-bit integer.
  const std::int64_t shape[] = {static_cast<std::int64_t>(batch), 1, static_cast<std::int64_t>(n_mels),
                                static_cast<std::int64_t>(time_steps)};
  // The tensor borrows the buffer's memory, so mel must stay alive until the run ends. Offsets
  // become bytes here: float 1000 starts 4000 bytes in. The length comes from end - offset, which
  // the check has already shown not to overflow.
  auto view = ort::Value::tensor_over(runtime->library.api(), device_memory_,
                                      reinterpret_cast<void*>(mel.device_pointer() + offset * sizeof(float)),
                                      (end - offset) * sizeof(float), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  if (!view) return models::ort_step_error("audio chunk tensor view", view.error());

  const char* input_names[] = {input_name_.c_str()};
  std::vector<const char*> output_names;
  // These pointers borrow from output_names_, and their order decides the order of the results.
  for (const std::string& name : output_names_) output_names.push_back(name.c_str());
  auto outputs = session_.with_session("AudioOrtSession session lock poisoned", [&](ort::Session& session) {
    return session.run(input_names, std::span<const ort::Value>(&*view, 1), output_names);
  });
  if (!outputs) return models::ort_step_error("run audio chunk", outputs.error());
  // The outputs come back in the order asked for, the first declared first.
  if (outputs->empty()) return QuorvelEngineError::ort("audio output '" + output_names_.front() + "' not found");
  auto values = outputs->front().float32_values();
  if (!values) return models::ort_step_error("extract audio chunk output", values.error());
  return std::move(*values);
}

}  // namespace quorvel::audio

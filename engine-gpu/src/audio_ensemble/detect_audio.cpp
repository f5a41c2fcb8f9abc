/*
 * Runs an ensemble request in two stages. The first checks the handle and turns the recording into
 * prepared input; the second wraps each member's session in a scorer and passes the scorers to the
 * ensemble detection, which calls them with batches of windows. The stages may run apart, so the
 * request between them shares ownership of the runtime. It only points to the AudioInput, however,
 * which the caller must keep alive until the second stage ends.
 */
#include "quorvel/gpu/audio_ensemble/detect_audio.h"

#include <string>
#include <vector>

#include "quorvel/audio_ensemble/detect_audio_ensemble.h"
#include "quorvel/gpu/models/image_session.h"
#include "quorvel/gpu/models/ort_runtime.h"
#include "quorvel/gpu/models/runner_support.h"

namespace quorvel::audio_ensemble {
namespace {

// The member's selected output for one batch of windows, flattened. The
// input tensor refers to the batch's values without copying them.
Result<std::vector<float>> run_session(const MemberSession& member, const WindowBatchView& batch) {
  // The tensor below claims this many floats at the borrowed address, so a shorter batch would be
  // read past its end. Two windows of 128 rows and 250 columns need exactly 64000 values.
  if (batch.values.size() != batch.count * batch.rows * batch.window_columns) {
    return QuorvelEngineError::ort(
        "audio ensemble input reshape failed: ShapeError/IncompatibleShape: "
        "incompatible shapes");
  }
  QUORVEL_TRY(const models::OrtRuntime* runtime, models::ort_runtime());
  auto host = ort::MemoryInfo::host(runtime->library);
  if (!host) return models::ort_step_error("audio ensemble TensorRef", host.error());
  // The same layout validate_session demands at load: any batch size, one channel, rows, columns.
  const std::int64_t shape[] = {static_cast<std::int64_t>(batch.count), 1, static_cast<std::int64_t>(batch.rows),
                                static_cast<std::int64_t>(batch.window_columns)};
  // ONNX Runtime only reads an input tensor; its C interface takes the data as mutable.
  auto input = ort::Value::tensor_over(runtime->library.api(), *host, const_cast<float*>(batch.values.data()),
                                       batch.values.size_bytes(), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  if (!input) return models::ort_step_error("audio ensemble TensorRef", input.error());

  const char* input_names[] = {member.input_name.c_str()};
  const ort::Value* inputs[] = {&*input};
  const char* output_names[] = {member.output_name.c_str()};
  auto outputs = member.session->with_session("audio ensemble session lock poisoned", [&](ort::Session& session) {
    return session.run(input_names, inputs, output_names);
  });
  if (!outputs) return models::ort_step_error("audio ensemble session.run", outputs.error());
  // Only one output name was asked for, so the first value is the member's selected output.
  auto values = outputs->front().float32_values();
  if (!values) return models::ort_step_error("audio ensemble output extraction", values.error());
  return std::move(*values);
}

// The scorer refers to the member without owning it and must not outlive the runtime. In
// detect_prepared the request holds the runtime for the whole call.
WindowScorer scorer_for(const MemberSession& member) {
  return [&member](const WindowBatchView& batch) { return run_session(member, batch); };
}

}  // namespace

Result<AudioDetectResult> detect_audio(const AudioEnsembleHandle& handle, const AudioInput& input,
                                       const AudioDetectOverrides& overrides) {
  QUORVEL_TRY(PreparedEnsembleRequest request, prepare_detect_audio(handle, input, overrides));
  return detect_prepared(std::move(request));
}

Result<PreparedEnsembleRequest> prepare_detect_audio(const AudioEnsembleHandle& handle, const AudioInput& input,
                                                     const AudioDetectOverrides& overrides) {
  // Liveness is checked in this stage only. If the ensemble is unloaded before the second stage,
  // the request still completes on the runtime it holds.
  if (auto usable = handle.ensure_usable(); !usable) return std::move(usable).error();
  const AudioEnsembleRuntime& runtime = *handle.runtime;
  const models::Clock::time_point start = models::Clock::now();
  QUORVEL_TRY(PreparedEnsembleInput prepared,
              prepare_ensemble_input(*runtime.manifest, runtime.assets, input, overrides));
  // The input is stored by address and not copied. The two clock readings mark this stage's span
  // for the final timing.
  return PreparedEnsembleRequest{handle.runtime, &input, std::move(prepared), {start, models::Clock::now()}};
}

// Takes the request by value because the prepared input is moved into the detection, so a request
// can be run once.
Result<AudioDetectResult> detect_prepared(PreparedEnsembleRequest request) {
  const AudioEnsembleRuntime& runtime = *request.runtime;
  std::vector<WindowScorer> members;
  members.reserve(runtime.members.size());
  for (const MemberSession& member : runtime.members) members.push_back(scorer_for(member));
  std::optional<WindowScorer> auxiliary;
  if (runtime.auxiliary) auxiliary = scorer_for(*runtime.auxiliary);

  const models::Clock::time_point start = models::Clock::now();
  // A null auxiliary scorer stands for an ensemble without an auxiliary model. The optional that
  // holds the scorer lives in this function, so the pointer stays valid through the call.
  QUORVEL_TRY(AudioDetectResult result,
              detect_prepared_ensemble(*runtime.manifest, runtime.assets,
                                       EnsembleScorers{members, auxiliary ? &*auxiliary : nullptr},
                                       std::move(request.prepared), *request.input));
  // Combines the first stage's recorded span with this stage's start, since the two need not run
  // back to back.
  result.processing_time_ms = request.first_stage.processing_ms(start);
  return result;
}

}  // namespace quorvel::audio_ensemble

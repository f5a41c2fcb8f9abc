/*
 * Carries a waveform batch into an ONNX Runtime session and brings one output back as host floats
 * with their shape. The caller builds the input tensor first and then passes it to the run, which
 * binds one input or two depending on whether a sample rate is given. The role affects the wording
 * of errors and nothing else.
 */
#include "raw_audio_run.h"

#include "quorvel/gpu/models/image_session.h"
#include "quorvel/gpu/models/ort_runtime.h"

namespace quorvel::raw_audio {
namespace {

std::string step_name(RunRole role, std::string_view step) {
  return role == RunRole::Probe ? "probe " + std::string(step) : std::string(step);
}

// The two roles word the same condition differently: for scores at index 2 the probe names index
// 2, while detection asks for at least 3 outputs.
QuorvelEngineError too_few_outputs(RunRole role, std::size_t count, std::size_t scores_index) {
  if (role == RunRole::Probe) {
    return QuorvelEngineError::ort("raw-audio probe: model has " + std::to_string(count) +
                                   " outputs, expected logits at index " + std::to_string(scores_index));
  }
  return QuorvelEngineError::ort("raw-audio classifier returned " + std::to_string(count) +
                                 " outputs; expected at least " + std::to_string(scores_index + 1));
}

}  // namespace

Result<models::SessionInput> waveform_tensor(std::vector<float> samples, std::uint64_t rows,
                                             std::uint64_t window_samples, RunRole role) {
  // `samples` has to hold the rows one after another to fit this shape: 2 rows of 16000 samples
  // are 32000 values.
  const std::int64_t shape[] = {static_cast<std::int64_t>(rows), static_cast<std::int64_t>(window_samples)};
  auto tensor = models::SessionInput::over_host_copy(std::move(samples), shape);
  if (!tensor) return models::ort_step_error(step_name(role, "waveform tensor"), tensor.error());
  return std::move(*tensor);
}

Result<ScoresOutput> run_waveform(ort::Session& session, const std::string& first_input,
                                  std::span<const std::string> output_names, std::size_t scores_index,
                                  const models::SessionInput& waveform, std::optional<std::uint32_t> orig_sample_rate,
                                  RunRole role) {
  // These pointers borrow from `output_names`, which must stay unchanged until the run ends. Every
  // name is requested, in order, so that `scores_index` fits the returned list.
  std::vector<const char*> requested;
  for (const std::string& name : output_names) requested.push_back(name.c_str());

  // A placeholder, since the result has to start as something; both branches overwrite it before
  // it is read.
  Result<std::vector<ort::Value>> outputs = QuorvelEngineError::ort("no run");
  if (orig_sample_rate) {
    QUORVEL_TRY(const models::OrtRuntime* runtime, models::ort_runtime());
    auto host = ort::MemoryInfo::host(runtime->library);
    if (!host) return models::ort_step_error(step_name(role, "sample-rate tensor"), host.error());
    // Widened because the model input is int64. The tensor is built over the address of this
    // local, so the run has to stay inside the same block.
    std::int64_t rate = *orig_sample_rate;
    const std::int64_t shape[] = {1};
    auto rate_tensor = ort::Value::tensor_over(runtime->library.api(), *host, &rate, sizeof(rate), shape,
                                               ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
    if (!rate_tensor) return models::ort_step_error(step_name(role, "sample-rate tensor"), rate_tensor.error());
    // Names and values are matched by position, so both arrays must keep the same order.
    // `first_input` plays no part in this branch.
    const char* input_names[] = {"audio", "orig_sample_rate"};
    const ort::Value* inputs[] = {&waveform.value(), &*rate_tensor};
    outputs = session.run(input_names, inputs, requested);
    if (!outputs) return models::ort_step_error(step_name(role, "run (two inputs)"), outputs.error());
  } else {
    const char* input_names[] = {first_input.c_str()};
    const ort::Value* inputs[] = {&waveform.value()};
    outputs = session.run(input_names, inputs, requested);
    if (!outputs) return models::ort_step_error(step_name(role, "run (one input)"), outputs.error());
  }
  // Guards the indexing below: index 1 needs at least two outputs.
  if (outputs->size() <= scores_index) return too_few_outputs(role, outputs->size(), scores_index);
  const ort::Value& scores = (*outputs)[scores_index];
  const std::string extract = role == RunRole::Probe ? "probe extract" : "output extract";
  auto values = scores.float32_values();
  if (!values) return models::ort_step_error(extract, values.error());
  auto shape = scores.shape();
  if (!shape) return models::ort_step_error(extract, shape.error());
  // The result owns its floats and shape, so the caller can use them after `outputs` is destroyed
  // here.
  return ScoresOutput{std::move(*values), std::move(*shape)};
}

}  // namespace quorvel::raw_audio

/*
 * Turns a manifest into a ready raw-waveform model by trying the network once before keeping it.
 * `load` first settles what the manifest alone can answer, then opens a session, runs one window
 * of silence through it, and reads the class count from the shape that comes back. That session
 * ends with its block, and a second one, opened from the same path, is handed to the model behind
 * a guard. The same size bound is applied to the declared class count before the probe runs and to
 * the measured one after it.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "quorvel/audio/segment_windows.h"
#include "quorvel/gpu/models/audio/raw_audio_model.h"
#include "quorvel/gpu/ort/value_info.h"
#include "quorvel/types/manifest/size_bounds.h"
#include "quorvel/types/path_text.h"
#include "quorvel/types/saturating.h"
#include "raw_audio_run.h"

namespace quorvel {
namespace {

// The session's declared output names, and where the scores are: the first
// output named "label", else the first output.
struct OutputLayout {
  // Stays empty when the session declares no inputs. `run_waveform` reads it only when no sample
  // rate goes with the waveform.
  std::string first_input;
  std::vector<std::string> names;
  // An index into `names`. Runs request the outputs in that same order, so it also indexes the
  // values a run returns.
  std::size_t scores_index = 0;
  // The class count the scores output declares, when it declares one.
  std::optional<std::uint64_t> declared_classes;
};

// Called once for the probe and again for the session that is kept. Declared outputs "embedding",
// "label" give index 1; "logits", "embedding" give index 0, since nothing matches "label".
Result<OutputLayout> output_layout(const ort::Session& session) {
  QUORVEL_TRY(const models::SessionDeclarations declared, models::read_declarations(session));
  OutputLayout layout;
  if (!declared.inputs.empty()) layout.first_input = declared.inputs.front().name;
  for (const ort::ValueInfo& output : declared.outputs) layout.names.push_back(output.name);
  const auto label = std::find(layout.names.begin(), layout.names.end(), "label");
  layout.scores_index = label == layout.names.end() ? 0 : static_cast<std::size_t>(label - layout.names.begin());
  // Index 0 is also what a session without outputs gets, so this test keeps the access in range.
  // Such a session is then refused by `run_waveform`, which counts the returned outputs.
  if (layout.scores_index < declared.outputs.size()) {
    const std::vector<std::int64_t>& dims = declared.outputs[layout.scores_index].dims;
    // A last dimension that is open is negative, and zero is no usable count, so both leave
    // `declared_classes` empty and the probe has to supply the number.
    if (!dims.empty() && dims.back() > 0) layout.declared_classes = static_cast<std::uint64_t>(dims.back());
  }
  return layout;
}

// One window's scores are held for every window of a run, so frames × classes
// is bounded: from the class count the model declares before it runs at all,
// and from the probe's for a model that leaves it open.
Result<void> check_window_scores(const ModelManifest& manifest, std::uint64_t frames, std::uint64_t classes) {
  // The product saturates because a wrapped one could come out small and pass the bound. At the
  // maximum it still counts as too large.
  if (std::optional<std::string> refusal =
          size_bounds::first_exceeded({{"frames_per_window × class count", saturating_multiply(frames, classes),
                                        size_bounds::kSpectrogramValues}})) {
    return QuorvelEngineError::invalid_manifest("manifest '" + manifest.id + "': " + *refusal);
  }
  return ok();
}

// The class count C from the probe's scores shape: [1, C] or [1, 1, C] for
// softmax; [1, F, C], or [1, C] when F = 1, for multi-label.
Result<std::uint64_t> raw_audio_class_count(const std::vector<std::int64_t>& shape,
                                            std::optional<std::uint64_t> frames_per_window) {
  // An empty shape has neither a first nor a last dimension, so it gives false and 0 here and
  // falls through to the shape error below.
  const bool leading_one = !shape.empty() && shape.front() == 1;
  const std::int64_t classes = shape.empty() ? 0 : shape.back();
  bool accepted = false;
  if (!frames_per_window) {
    // Without a frame count, [1, 527] and [1, 1, 527] both give 527, while [1, 10, 527] is refused
    // because it would hold ten score rows for one window.
    accepted = leading_one && (shape.size() == 2 || (shape.size() == 3 && shape[1] == 1));
  } else {
    const auto frames = static_cast<std::int64_t>(*frames_per_window);
    // With 10 frames, [1, 10, 527] gives 527 and [1, 527] is refused. The rank-2 form is accepted
    // for a single frame, where the frame axis may have been dropped.
    accepted = leading_one && ((shape.size() == 3 && shape[1] == frames) || (shape.size() == 2 && frames == 1));
  }
  // Requiring at least one class also keeps a negative dimension from turning into a huge unsigned
  // count.
  if (accepted && classes >= 1) return static_cast<std::uint64_t>(classes);
  if (!frames_per_window) {
    return QuorvelEngineError::ort("raw-audio probe output has shape " + ort::dims_text(shape) +
                                   "; expected [1, num_classes] or [1, 1, num_classes]");
  }
  return QuorvelEngineError::ort("multi-label raw-audio probe output has shape " + ort::dims_text(shape) +
                                 "; expected [1, num_classes] for frames_per_window=1 or [1, " +
                                 std::to_string(*frames_per_window) + ", num_classes]");
}

}  // namespace

// Repeats none of the checks: `load` has already tested the stride, the class count and the
// postprocess settings. Three values are taken out of `settings`, and the session, names and input
// name are moved in.
RawAudioModel::RawAudioModel(std::unique_ptr<models::GuardedSession> session, std::vector<std::string> output_names,
                             std::string first_input, std::size_t scores_index, std::uint64_t class_count,
                             const preprocess::RawAudio& settings, std::uint64_t default_stride,
                             float confidence_threshold, std::optional<MultiLabelSettings> multi_label)
    : session_(std::move(session)),
      output_names_(std::move(output_names)),
      first_input_(std::move(first_input)),
      scores_index_(scores_index),
      class_count_(class_count),
      sample_rate_(settings.sample_rate),
      window_samples_(settings.window_samples),
      default_stride_(default_stride),
      confidence_threshold_(confidence_threshold),
      pass_orig_sample_rate_(settings.pass_orig_sample_rate),
      multi_label_(multi_label) {}

Result<std::shared_ptr<RawAudioModel>> RawAudioModel::load(const std::shared_ptr<const cuda::CudaContext>& context,
                                                           const ModelManifest& manifest,
                                                           const std::filesystem::path& model_dir) {
  // The settings variant decides whether this is a raw-audio manifest at all, so a null pointer
  // ends the load before any field is read.
  const auto* settings = std::get_if<preprocess::RawAudio>(&manifest.preprocess_method.settings);
  if (settings == nullptr) {
    return QuorvelEngineError::not_audio_model(manifest.id, std::string(manifest.preprocess_method.spelling()));
  }
  // `std::get` throws std::bad_variant_access for another alternative, so a raw-audio manifest has
  // to arrive here with a sliding-window strategy.
  const auto& window = std::get<strategy::SlidingWindow>(manifest.strategy.settings);
  // Converts the stride from seconds to samples: 0.5 s at 16000 samples per second gives 8000.
  const std::uint64_t default_stride =
      audio::rounded_sample_count(window.segment_stride_s * static_cast<float>(settings->sample_rate));
  // With a stride of zero a sliding window would never move past its first position.
  if (default_stride == 0) {
    return QuorvelEngineError::invalid_manifest("manifest '" + manifest.id +
                                                "': default stride_s × sample_rate rounded down to zero");
  }
  // Stays empty for softmax, and that emptiness later selects the softmax shape rule for the
  // probe. The threshold likewise stays 0 unless the manifest uses multi-label.
  std::optional<MultiLabelSettings> multi_label;
  float confidence_threshold = 0.0f;
  if (const auto* labels = std::get_if<postprocess::MultiLabel>(&manifest.postprocess_method.settings)) {
    multi_label = MultiLabelSettings{labels->activation, labels->max_classes, labels->frames_per_window};
    confidence_threshold = labels->confidence_threshold;
  } else if (!std::holds_alternative<postprocess::Softmax>(manifest.postprocess_method.settings)) {
    return QuorvelEngineError::invalid_manifest("RawAudioModel supports only softmax or multi_label postprocess, got " +
                                                std::string(manifest.postprocess_method.spelling()));
  }
  const std::optional<std::filesystem::path> onnx_path = models::onnx_file_path(manifest, model_dir);
  if (!onnx_path) {
    return QuorvelEngineError::invalid_manifest("manifest '" + manifest.id +
                                                "': precision = fp16 requires [model] file_fp16");
  }
  // The overload with an error code does not throw, so a failed lookup becomes an ordinary load
  // error before a session is built. The status value itself is not needed.
  std::error_code status_error;
  static_cast<void>(std::filesystem::status(*onnx_path, status_error));
  if (status_error) return QuorvelEngineError::ort("raw-audio ONNX file does not exist: " + path_debug(*onnx_path));

  std::uint64_t class_count = 0;
  {
    // The probe session is local to this block, so it is destroyed before the retained session is
    // built and the two are never alive together.
    QUORVEL_TRY(ort::Session probe, models::build_image_session(*context, manifest, *onnx_path, {}));
    QUORVEL_TRY(const OutputLayout layout, output_layout(probe));
    const std::optional<std::uint64_t> frames =
        multi_label ? std::optional(multi_label->frames_per_window) : std::nullopt;
    // Refuses an oversized model without running it. Softmax counts as one frame per window, so
    // its product is just the class count.
    if (layout.declared_classes) {
      if (auto bounded = check_window_scores(manifest, frames.value_or(1), *layout.declared_classes); !bounded) {
        return std::move(bounded).error();
      }
    }
    // One row of zeros with the full window length, built by the same function that detection
    // uses, so the model sees the input shape it will meet later.
    QUORVEL_TRY(models::SessionInput silence,
                raw_audio::waveform_tensor(std::vector<float>(settings->window_samples, 0.0f), 1,
                                           settings->window_samples, raw_audio::RunRole::Probe));
    // The presence of a rate picks the two-input call, so the probe must follow the manifest's
    // setting to bind the same inputs as later runs.
    const std::optional<std::uint32_t> probe_rate =
        settings->pass_orig_sample_rate ? std::optional(settings->sample_rate) : std::nullopt;
    QUORVEL_TRY(const raw_audio::ScoresOutput scores,
                raw_audio::run_waveform(probe, layout.first_input, layout.names, layout.scores_index, silence,
                                        probe_rate, raw_audio::RunRole::Probe));
    QUORVEL_TRY(class_count, raw_audio_class_count(scores.shape, frames));
    // Covers a model that left its class count open, and checks the measured count even where one
    // was declared.
    if (auto bounded = check_window_scores(manifest, frames.value_or(1), class_count); !bounded) {
      return std::move(bounded).error();
    }
  }
  // Equality is allowed: with 527 classes a `max_classes` of 527 loads and 528 is refused.
  if (multi_label && multi_label->max_classes > class_count) {
    return QuorvelEngineError::invalid_manifest("multi_label max_classes (" + std::to_string(multi_label->max_classes) +
                                                ") exceeds model class count (" + std::to_string(class_count) + ")");
  }
  QUORVEL_TRY(ort::Session retained, models::build_image_session(*context, manifest, *onnx_path, {}, " (retain)"));
  // The probe's layout ended with its block, so names and index are read afresh from the session
  // that will use them.
  QUORVEL_TRY(OutputLayout layout, output_layout(retained));
  return std::make_shared<RawAudioModel>(std::make_unique<models::GuardedSession>(std::move(retained), manifest.id),
                                         std::move(layout.names), std::move(layout.first_input), layout.scores_index,
                                         class_count, *settings, default_stride, confidence_threshold, multi_label);
}

}  // namespace quorvel

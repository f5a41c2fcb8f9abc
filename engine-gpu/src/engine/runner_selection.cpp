#include "quorvel/gpu/engine/runner_selection.h"

#include <string>
#include <string_view>

#include "quorvel/gpu/models/audio/audio_model.h"
#include "quorvel/gpu/models/audio/raw_audio_model.h"
#include "quorvel/gpu/models/classifier.h"
#include "quorvel/gpu/models/encoder.h"
#include "quorvel/gpu/models/tiled.h"
#include "quorvel/gpu/models/yolo.h"
#include "quorvel/types/manifest/model_kind.h"

namespace quorvel {
namespace {

bool is_classifier_output(PostprocessKind kind) {
  return kind == PostprocessKind::Softmax || kind == PostprocessKind::Sigmoid;
}

// The runners chosen by the pair of methods alone; the rest go by strategy.
std::optional<RunnerKind> runner_for_method_pair(PreprocessKind preprocessing, PostprocessKind postprocessing) {
  if (is_image_method(preprocessing)) {
    if (is_classifier_output(postprocessing)) return RunnerKind::Classifier;
    if (postprocessing == PostprocessKind::Embedding) return RunnerKind::Encoder;
    return std::nullopt;
  }
  switch (preprocessing) {
    case PreprocessKind::MelSpectrogram:
      if (is_classifier_output(postprocessing)) return RunnerKind::Audio;
      return std::nullopt;
    case PreprocessKind::RawAudio:
      if (postprocessing == PostprocessKind::Softmax || postprocessing == PostprocessKind::MultiLabel) {
        return RunnerKind::RawAudio;
      }
      return std::nullopt;
    case PreprocessKind::PcenSpectrogram:
      if (postprocessing == PostprocessKind::TfEventPeaks) return RunnerKind::AudioEvent;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::string_view runner_name(RunnerKind kind) {
  switch (kind) {
    case RunnerKind::Yolo:
      return "single-pass detector";
    case RunnerKind::Classifier:
      return "image classifier";
    case RunnerKind::Encoder:
      return "image encoder";
    case RunnerKind::Tiled:
      return "tiled detector";
    case RunnerKind::Audio:
      return "mel-spectrogram audio";
    case RunnerKind::AudioEvent:
      return "audio event";
    case RunnerKind::RawAudio:
      return "raw-waveform audio";
  }
  return "";
}

// A manifest whose runner this build does not hold is refused by name rather
// than loaded into something that cannot run it.
QuorvelEngineError runner_not_built(RunnerKind kind, const ModelManifest& manifest) {
  return QuorvelEngineError::message("Model '" + manifest.id + "' needs the " + std::string(runner_name(kind)) +
                                     " runner (preprocessing: " + std::string(manifest.preprocess_method.spelling()) +
                                     ", postprocessing: " + std::string(manifest.postprocess_method.spelling()) +
                                     "), which this engine build does not include");
}

// Every runner loads from the same three arguments; its error passes unchanged.
template <class Runner>
Result<LoadedModelInner> load_runner(const std::shared_ptr<const cuda::CudaContext>& context,
                                     const ModelManifest& manifest, const std::filesystem::path& model_dir) {
  QUORVEL_TRY(std::shared_ptr<Runner> runner, Runner::load(context, manifest, model_dir));
  return LoadedModelInner(std::move(runner));
}

}  // namespace

Result<RunnerKind> select_runner(const ModelManifest& manifest) {
  const PreprocessKind preprocessing = manifest.preprocess_method.kind();
  if (auto kind = runner_for_method_pair(preprocessing, manifest.postprocess_method.kind())) return *kind;
  switch (manifest.strategy.kind()) {
    case StrategyKind::Single:
      return RunnerKind::Yolo;
    case StrategyKind::Tiled:
      return RunnerKind::Tiled;
    case StrategyKind::SlidingWindow:
      break;
  }
  const ModelType model_type =
      is_image_method(preprocessing) && manifest.overhead ? ModelType::OverheadDetector : ModelType::Detector;
  return QuorvelEngineError::invalid_manifest("manifest '" + manifest.id +
                                              "': sliding_window strategy is reserved for audio models, but "
                                              "model_type = " +
                                              std::string(debug_name(model_type)));
}

Result<LoadedModelInner> build_loaded_model_inner(const std::shared_ptr<const cuda::CudaContext>& context,
                                                  const ModelManifest& manifest,
                                                  const std::filesystem::path& model_dir) {
  QUORVEL_TRY(const RunnerKind kind, select_runner(manifest));
  switch (kind) {
    case RunnerKind::Yolo: return load_runner<YoloModel>(context, manifest, model_dir);
    case RunnerKind::Classifier: return load_runner<ClassifierModel>(context, manifest, model_dir);
    case RunnerKind::Encoder: return load_runner<EncoderModel>(context, manifest, model_dir);
    case RunnerKind::Tiled: return load_runner<TiledModel>(context, manifest, model_dir);
    case RunnerKind::Audio: return load_runner<AudioModel>(context, manifest, model_dir);
    case RunnerKind::RawAudio: return load_runner<RawAudioModel>(context, manifest, model_dir);
    case RunnerKind::AudioEvent:
      return runner_not_built(kind, manifest);
  }
  return runner_not_built(kind, manifest);
}

}  // namespace quorvel

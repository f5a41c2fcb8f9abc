/*
 * Assembles a mel-spectrogram classifier from its manifest. Settings, labels, output mode and file
 * path are settled first and GPU resources created afterwards, so a manifest that cannot be served
 * is refused before a stream or session exists. One stream is then shared by the session, the
 * uploads, the frontend and the FFT plans. The constructor receives finished parts and works out
 * just the class count itself.
 */
#include <filesystem>
#include <system_error>

#include "quorvel/gpu/audio/mel_uploads.h"
#include "quorvel/gpu/cuda/step_error.h"
#include "quorvel/gpu/models/audio/audio_model.h"
#include "quorvel/gpu/models/image_session.h"
#include "quorvel/gpu/models/runner_support.h"
#include "quorvel/types/path_text.h"

namespace quorvel {
namespace {

// Stands in when a softmax manifest names no threshold. Softmax segments are not filtered by it,
// but it still goes through the parameter check in load_request.
constexpr float kSoftmaxDefaultThreshold = 0.5f;

// The returned pointer points into the manifest, so it is valid no longer than the manifest is.
// Raw-audio settings get their own error because they name a model that belongs to another runner,
// not one that is no audio model.
Result<const preprocess::MelSpectrogram*> mel_settings(const ModelManifest& manifest) {
  if (const auto* settings = std::get_if<preprocess::MelSpectrogram>(&manifest.preprocess_method.settings)) {
    return settings;
  }
  if (manifest.preprocess_method.kind() == PreprocessKind::RawAudio) {
    return QuorvelEngineError::ort("raw-audio manifest '" + manifest.id +
                                   "' reached the mel-spectrogram runner; it belongs to the raw-waveform runner");
  }
  return QuorvelEngineError::not_audio_model(manifest.id, std::string(manifest.preprocess_method.spelling()));
}

}  // namespace

// Members are initialised in the order they are declared, whatever the order here. labels_ must
// therefore be declared before n_classes_, which reads its size, and stream_ before plans_, which
// moves the stream parameter away. A sigmoid model counts one class however many labels it has.
AudioModel::AudioModel(std::shared_ptr<const cuda::CudaStream> stream, OutputMode mode, std::vector<std::string> labels,
                       const audio::AudioPreprocessConfig& config, Defaults defaults,
                       std::unique_ptr<audio::AudioOrtSession> session, audio::MelFrontend frontend,
                       std::shared_ptr<const cuda::Cufft> cufft, const audio::ChunkBudget& chunk_budget)
    : stream_(stream),
      mode_(mode),
      labels_(std::move(labels)),
      n_classes_(mode == OutputMode::Softmax ? labels_.size() : 1),
      config_(config),
      defaults_(defaults),
      session_(std::move(session)),
      frontend_(std::move(frontend)),
      chunk_budget_(chunk_budget),
      plans_(std::move(cufft), std::move(stream), config.n_fft) {}

Result<std::shared_ptr<AudioModel>> AudioModel::load(const std::shared_ptr<const cuda::CudaContext>& context,
                                                     const ModelManifest& manifest,
                                                     const std::filesystem::path& model_dir,
                                                     const audio::ChunkBudget& chunk_budget) {
  QUORVEL_TRY(const preprocess::MelSpectrogram* settings, mel_settings(manifest));
  // Unlike the get_if calls around it, std::get throws when the alternative is another one, so the
  // manifest must hold a sliding-window strategy by now.
  const auto& window = std::get<strategy::SlidingWindow>(manifest.strategy.settings);
  const auto* sigmoid = std::get_if<postprocess::Sigmoid>(&manifest.postprocess_method.settings);
  // A sigmoid manifest brings its threshold in the postprocess settings; otherwise the
  // manifest-wide value is used, then the constant.
  Defaults defaults{
      .threshold =
          sigmoid ? sigmoid->confidence_threshold : manifest.confidence_threshold.value_or(kSoftmaxDefaultThreshold),
      .segment_duration_s = window.segment_duration_s,
      .stride_s = window.segment_stride_s,
  };
  QUORVEL_TRY(std::vector<std::string> labels, models::load_manifest_labels(manifest, model_dir));
  OutputMode mode = OutputMode::Sigmoid;
  if (std::holds_alternative<postprocess::Softmax>(manifest.postprocess_method.settings)) {
    // The softmax class count is taken from the labels, so an empty list would leave the model
    // with zero classes per segment.
    if (labels.empty()) {
      return QuorvelEngineError::invalid_manifest(
          "mel-input softmax audio classifiers require a labels file so the GPU flavor can resolve class count at "
          "load time");
    }
    mode = OutputMode::Softmax;
  } else if (sigmoid == nullptr) {
    return QuorvelEngineError::invalid_manifest("AudioModel supports only sigmoid or softmax postprocess, got " +
                                                manifest.postprocess_method.debug_form());
  }
  const audio::AudioPreprocessConfig config = audio::config_of(*settings);
  const std::optional<std::filesystem::path> onnx_path = models::onnx_file_path(manifest, model_dir);
  if (!onnx_path) {
    return QuorvelEngineError::invalid_manifest("AudioModel: precision = fp16 requires [model] file_fp16 in manifest");
  }
  std::error_code status_error;
  // Just the error code is used, and the non-throwing overload lets a failed lookup become an
  // ordinary error with the path in it.
  static_cast<void>(std::filesystem::status(*onnx_path, status_error));
  if (status_error) return QuorvelEngineError::ort("audio ONNX file does not exist: " + path_debug(*onnx_path));

  QUORVEL_TRY(cuda::CudaStream created, cuda::CudaStream::create(context, "create audio stream"));
  auto stream = std::make_shared<const cuda::CudaStream>(std::move(created));
  QUORVEL_TRY(std::unique_ptr<audio::AudioOrtSession> session,
              audio::AudioOrtSession::load(context, stream, *onnx_path));
  QUORVEL_TRY(cuda::DeviceBuffer hann, audio::upload_hann_window(*stream, config.n_fft));
  QUORVEL_TRY(audio::DeviceFilterbank filterbank, audio::upload_mel_filterbank(*stream, config));
  QUORVEL_TRY(kernels::AudioKernels kernels, kernels::AudioKernels::compile(context));
  // The matrix sizes come from the uploaded filterbank, before its weights are moved into the
  // frontend below.
  QUORVEL_TRY(audio::MelGemm gemm, audio::MelGemm::create(stream, filterbank.n_mels, filterbank.n_freqs));
  auto cufft = cuda::Cufft::load();
  // Checked by hand because the failing step's name is added to the error before it is returned.
  if (!cufft) return cuda::with_step("cuFFT plan1d r2c", cufft.error());
  audio::MelFrontend frontend{
      .stream = stream,
      .n_fft = config.n_fft,
      .n_mels = filterbank.n_mels,
      .top_db = config.top_db,
      .hann = std::move(hann),
      .filterbank = std::move(filterbank.weights),
      .kernels = std::move(kernels),
      .gemm = std::move(gemm),
  };
  // The frontend already holds its own reference to the stream, so the last local one can be moved
  // into the model.
  return std::make_shared<AudioModel>(std::move(stream), mode, std::move(labels), config, defaults, std::move(session),
                                      std::move(frontend), std::move(*cufft), chunk_budget);
}

}  // namespace quorvel

/*
 * Turns a manifest and a model directory into a ready event detector, or into an error for the
 * first thing that does not fit. The manifest's settings are looked at first because they supply
 * the sizes used later: sample rate and segment length give the frontend its clip size, while
 * spectrogram height, frame count and class limit are compared with what the ONNX session
 * declares. The constructor checks nothing and just takes over what load has built.
 */
#include <cmath>
#include <filesystem>
#include <system_error>

#include "audio_event_session.h"
#include "quorvel/gpu/models/audio/audio_event_model.h"
#include "quorvel/gpu/models/image_session.h"
#include "quorvel/types/path_text.h"
#include "quorvel/types/saturating.h"

namespace quorvel {

AudioEventModel::AudioEventModel(audio::PcenFrontend frontend, std::string model_id, PcenSpectrogramConfig config,
                                 std::unique_ptr<models::GuardedSession> session, TfEventPeaksConfig postprocessing,
                                 float clip_duration_s, float clip_stride_s)
    : frontend_(std::move(frontend)),
      model_id_(std::move(model_id)),
      config_(std::move(config)),
      session_(std::move(session)),
      postprocessing_(postprocessing),
      clip_duration_s_(clip_duration_s),
      clip_stride_s_(clip_stride_s) {}

Result<std::shared_ptr<AudioEventModel>> AudioEventModel::load(const std::shared_ptr<const cuda::CudaContext>& context,
                                                               const ModelManifest& manifest,
                                                               const std::filesystem::path& model_dir) {
  // Each get_if gives null when the manifest holds another kind of settings, and one null is
  // enough to refuse the model.
  const auto* pcen = std::get_if<preprocess::PcenSpectrogram>(&manifest.preprocess_method.settings);
  const auto* peaks = std::get_if<postprocess::TfEventPeaks>(&manifest.postprocess_method.settings);
  if (pcen == nullptr || peaks == nullptr) {
    return QuorvelEngineError::not_audio_event_detector(manifest.id,
                                                        std::string(manifest.postprocess_method.spelling()));
  }
  const auto* window = std::get_if<strategy::SlidingWindow>(&manifest.strategy.settings);
  if (window == nullptr) {
    return QuorvelEngineError::invalid_manifest("audio event models require sliding_window inference");
  }
  // Rounding matters because the duration is a float: 0.7 s is stored slightly low, so at 48000 Hz
  // the product is about 33599.9994, which truncation would turn into 33599 instead of 33600.
  const auto clip_samples = saturating_cast<std::uint64_t>(
      std::round(static_cast<double>(pcen->config.sample_rate) * static_cast<double>(window->segment_duration_s)));
  QUORVEL_TRY(audio::PcenFrontend frontend, audio::PcenFrontend::create(pcen->config, clip_samples));
  if (manifest.precision == Precision::Fp16) {
    return QuorvelEngineError::invalid_manifest("audio event models support fp32 only");
  }

  const std::filesystem::path onnx_path = model_dir / manifest.model_file;
  std::error_code status_error;
  // The error_code overload reports a failed lookup through status_error instead of throwing, so
  // it can be returned as a Result.
  static_cast<void>(std::filesystem::status(onnx_path, status_error));
  if (status_error) return QuorvelEngineError::ort("audio event ONNX file does not exist: " + path_debug(onnx_path));
  QUORVEL_TRY(ort::Session session, models::build_image_session(*context, manifest, onnx_path, {}));
  QUORVEL_TRY(const models::SessionDeclarations declared, models::read_declarations(session));
  // The declarations are checked before the session is moved into its GuardedSession, so a model
  // with the wrong shapes never becomes an AudioEventModel.
  if (auto valid = audio_event::validate_session(declared, manifest.id, pcen->config.spec_height,
                                                 pcen->config.model_time_frames, peaks->config.max_classes);
      !valid) {
    return std::move(valid).error();
  }
  return std::make_shared<AudioEventModel>(std::move(frontend), manifest.id, pcen->config,
                                           std::make_unique<models::GuardedSession>(std::move(session), manifest.id),
                                           peaks->config, window->segment_duration_s, window->segment_stride_s);
}

}  // namespace quorvel

// The raw-waveform classifier: an ONNX model fed fixed-length windows of
// samples at its own rate, 1 to 16 windows per run, scored by softmax (one
// segment per window) or as multi-label frames (a segment per frame whose
// classes pass the threshold). Everything but the session runs on the host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "quorvel/gpu/cuda/context.h"
#include "quorvel/gpu/models/audio/loaded_recording.h"
#include "quorvel/gpu/models/guarded_session.h"
#include "quorvel/gpu/models/image_session.h"
#include "quorvel/gpu/models/runner_kind.h"
#include "quorvel/types/audio_detect_overrides.h"
#include "quorvel/types/audio_results.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/manifest/model_manifest.h"

namespace quorvel {

// Windows one request may analyse. A stride far below the window (one sample,
// say) would otherwise ask for a segment list of gigabytes.
inline constexpr std::uint64_t kMaxRawAudioWindows = std::uint64_t{1} << 22;

class RawAudioModel {
 public:
  static constexpr RunnerKind kind = RunnerKind::RawAudio;

  // The multi-label decoding settings of a "multi_label" model.
  struct MultiLabelSettings {
    MultiLabelActivation activation;
    std::uint64_t max_classes;
    std::uint64_t frames_per_window;
  };

  // Checks the manifest, learns the class count from a throw-away probe
  // session run once on a silent window, then opens the session it keeps.
  // Errors: "Model '{}' is not an audio model (...)" for another
  // preprocessing method; "Invalid manifest: {}" for a default stride of 0,
  // another postprocessing method, fp16 without file_fp16, or max_classes
  // above the class count; "ONNX Runtime error: {}" for a missing ONNX file,
  // a failing session step, or a probe output of the wrong shape.
  static Result<std::shared_ptr<RawAudioModel>> load(const std::shared_ptr<const cuda::CudaContext>& context,
                                                     const ModelManifest& manifest,
                                                     const std::filesystem::path& model_dir);

  // Scores one recording: load_request, then detect_loaded. Errors:
  // decoding and resampling unchanged; "Invalid manifest: {}" for a stride
  // override rounding to 0, a multi-label threshold outside [0, 1],
  // overlapping multi-label windows, a label list of another length than the
  // class count, or too many windows; "ONNX Runtime error: {}" for a failing
  // run or an output of the wrong size or with non-finite values; multi-label
  // decoding errors unchanged.
  Result<AudioDetectResult> detect_inner(const AudioInput& input, const AudioDetectOverrides& overrides,
                                         std::span<const std::string> labels) const;

  // What the first stage of a detection leaves for the rest.
  using LoadedRequest = models::LoadedRecording;

  // The first stage: the refusal of a recording with too many windows from
  // its header, the decode and the resampling.
  Result<LoadedRequest> load_request(const AudioInput& input, const AudioDetectOverrides& overrides,
                                     std::span<const std::string> labels) const;

  // The rest: the checks of the request, the windows, their runs and their decoding.
  Result<AudioDetectResult> detect_loaded(const LoadedRequest& recording, const AudioDetectOverrides& overrides,
                                          std::span<const std::string> labels) const;

  std::uint64_t class_count() const { return class_count_; }

  RawAudioModel(std::unique_ptr<models::GuardedSession> session, std::vector<std::string> output_names,
                std::string first_input, std::size_t scores_index, std::uint64_t class_count,
                const preprocess::RawAudio& settings, std::uint64_t default_stride, float confidence_threshold,
                std::optional<MultiLabelSettings> multi_label);

 private:
  // The request's window stride: the override's, else the model's default.
  Result<std::uint64_t> request_stride(const AudioDetectOverrides& overrides) const;
  // The request's checks that follow the stride, in order (threshold,
  // multi-label windows, label count); the threshold the windows are decoded with.
  Result<float> request_threshold(const AudioDetectOverrides& overrides, std::uint64_t stride,
                                  std::span<const std::string> labels) const;
  // Fails with the "Audio preprocessing error: {}" kind, naming the
  // recording's duration, when `samples` at `stride` give more than
  // kMaxRawAudioWindows windows.
  Result<void> check_window_count(std::uint64_t samples, std::uint64_t stride) const;
  // The window-count refusal, told from a WAV header before the samples are
  // read, when loading could not fail and every check before the count
  // passes: what the loaded recording would be refused with.
  std::optional<QuorvelEngineError> refusal_from_header(const AudioInput& input, const AudioDetectOverrides& overrides,
                                                        std::span<const std::string> labels) const;
  std::uint64_t frames_per_window() const { return multi_label_ ? multi_label_->frames_per_window : 1; }
  // Runs the session on `rows` windows under its lock; the scores, checked.
  Result<std::vector<float>> run_batch(std::vector<float> waveform, std::uint64_t rows, std::uint64_t frames,
                                       std::uint32_t source_sample_rate) const;
  // Appends the segments of window `row` of a batch, starting at `offset`.
  Result<void> decode_window(std::span<const float> scores, std::uint64_t offset, std::uint64_t frames,
                             std::uint64_t total_samples, float threshold, std::span<const std::string> labels,
                             std::vector<AudioSegment>& segments) const;

  std::unique_ptr<models::GuardedSession> session_;
  std::vector<std::string> output_names_;
  std::string first_input_;
  std::size_t scores_index_;
  std::uint64_t class_count_;
  std::uint32_t sample_rate_;
  std::uint64_t window_samples_;
  std::uint64_t default_stride_;
  float confidence_threshold_;
  bool pass_orig_sample_rate_;
  std::optional<MultiLabelSettings> multi_label_;
};

}  // namespace quorvel

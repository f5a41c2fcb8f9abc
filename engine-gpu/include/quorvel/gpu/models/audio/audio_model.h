// The mel-spectrogram classifier: the recording decoded and resampled on the
// host, cut into overlapping segments, and the segments taken in chunks of a
// bounded number: each chunk's log-mel spectrograms computed in one pass on the
// GPU, then the model run once over the chunk straight from device memory.
// Sigmoid models report the segments whose one probability reaches the
// threshold; softmax models report every segment with its best classes (at
// most five).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quorvel/audio/audio_preprocess_config.h"
#include "quorvel/audio/segment_windows.h"
#include "quorvel/gpu/audio/audio_workspace.h"
#include "quorvel/gpu/audio/mel_chunks.h"
#include "quorvel/gpu/audio/mel_pipeline.h"
#include "quorvel/gpu/audio/ort_io.h"
#include "quorvel/gpu/audio/plan_cache.h"
#include "quorvel/gpu/models/audio/loaded_recording.h"
#include "quorvel/gpu/models/runner_kind.h"
#include "quorvel/types/audio_detect_overrides.h"
#include "quorvel/types/audio_results.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/poisonable_mutex.h"

namespace quorvel {

class AudioModel {
 public:
  static constexpr RunnerKind kind = RunnerKind::Audio;

  enum class OutputMode : std::uint8_t { Sigmoid, Softmax };

  // The request defaults a manifest gives.
  struct Defaults {
    float threshold;
    float segment_duration_s;
    float stride_s;
  };

  // Loads in order: the method checks, the labels, the ONNX file, the model's
  // own stream, the session, the Hann window and filterbank uploads, the four
  // kernels, the cuBLAS handle. Errors: "Model '{}' is not an audio model
  // (...)" for an image method; "ONNX Runtime error: {}" naming the misrouted
  // raw-audio manifest, the missing ONNX file ("audio ONNX file does not
  // exist: {}"), or a failing GPU or session step; "Invalid manifest: {}" for
  // softmax without labels, another postprocessing method, or fp16 without
  // file_fp16; the label reader's errors unchanged. `chunk_budget` bounds
  // what one chunk of a request may take.
  static Result<std::shared_ptr<AudioModel>> load(const std::shared_ptr<const cuda::CudaContext>& context,
                                                  const ModelManifest& manifest, const std::filesystem::path& model_dir,
                                                  const audio::ChunkBudget& chunk_budget = audio::kDefaultChunkBudget);

  // What the first stage of a detection leaves for the rest: the request's
  // window and threshold, and the recording.
  struct LoadedRequest {
    audio::SegmentWindow window;
    float threshold;
    models::LoadedRecording recording;

    std::size_t peak_bytes() const { return recording.peak_bytes(); }
    std::size_t held_bytes() const { return recording.held_bytes(); }
  };

  // Scores one recording: load_request, then detect_loaded. Errors: the
  // window checks, decoding and resampling unchanged; the up-front bounds of
  // the mel pass and the GPU, plan, workspace and session steps ("ONNX Runtime
  // error: {}"); "Audio model returned {} logits for chunk of {} x {} classes;
  // expected exactly {}"; "Audio model returned non-finite logits".
  Result<AudioDetectResult> detect_inner(const AudioInput& input, const AudioDetectOverrides& overrides) const;

  // The first stage: the window checks, then the decode and the resampling.
  // The labels are those read at load; the request's are not read.
  Result<LoadedRequest> load_request(const AudioInput& input, const AudioDetectOverrides& overrides,
                                     std::span<const std::string> labels) const;

  // The rest: the segments, the mel pass and the run, and the decoding of the
  // logits, with the window and threshold the first stage resolved.
  Result<AudioDetectResult> detect_loaded(const LoadedRequest& request, const AudioDetectOverrides& overrides,
                                          std::span<const std::string> labels) const;

  AudioModel(std::shared_ptr<const cuda::CudaStream> stream, OutputMode mode, std::vector<std::string> labels,
             const audio::AudioPreprocessConfig& config, Defaults defaults,
             std::unique_ptr<audio::AudioOrtSession> session, audio::MelFrontend frontend,
             std::shared_ptr<const cuda::Cufft> cufft, const audio::ChunkBudget& chunk_budget);

 private:
  // What turns a segment's logits into its result.
  struct SegmentScoring {
    std::uint64_t total_samples;  // of the recording
    std::uint64_t segment_samples;
    float threshold;
  };

  // The results of a request's chunks so far, and the time their model runs
  // and their decoding took.
  struct ModelPass;

  // Every segment's result, in segment order, each chunk's decoded as soon as
  // its model run ends.
  Result<std::vector<AudioSegment>> run_strategy_a(std::span<const float> samples,
                                                   std::span<const std::uint64_t> offsets,
                                                   std::uint64_t frames_per_segment, std::uint64_t stride_samples,
                                                   const SegmentScoring& scoring) const;
  // One chunk: its samples and frame starts go up, then, under the workspace
  // lock, its mel pass and its model run; then its segments' results.
  Result<void> run_chunk(std::span<const float> samples, const audio::MelChunk& chunk, std::uint64_t chunk_seq,
                         ModelPass& pass) const;
  // Appends the results of the segments at `offsets`, whose logits (one or
  // n_classes_ each, segment-major) are `logits`.
  void collect_segments_for_postprocess(std::span<const float> logits, std::span<const std::uint64_t> offsets,
                                        const SegmentScoring& scoring, std::vector<AudioSegment>& segments) const;

  // First, so that everything holding it is released before it.
  std::shared_ptr<const cuda::CudaStream> stream_;
  OutputMode mode_;
  std::vector<std::string> labels_;
  std::uint64_t n_classes_;
  audio::AudioPreprocessConfig config_;
  Defaults defaults_;
  std::unique_ptr<audio::AudioOrtSession> session_;
  audio::MelFrontend frontend_;
  audio::ChunkBudget chunk_budget_;
  mutable audio::PlanCache plans_;
  mutable PoisonableExclusiveMutex workspace_mutex_;
  mutable audio::AudioWorkspace workspace_;
};

}  // namespace quorvel

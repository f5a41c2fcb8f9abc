// The time-frequency event detector: a recording cut into whole back-to-back
// clips, each turned into a PCEN spectrogram on the host and run through the
// model once, its three output maps decoded into events boxed in time and
// frequency. The tail after the last whole clip is not analysed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quorvel/audio/pcen/pcen_frontend.h"
#include "quorvel/gpu/cuda/context.h"
#include "quorvel/gpu/models/guarded_session.h"
#include "quorvel/gpu/models/runner_kind.h"
#include "quorvel/gpu/models/runner_support.h"
#include "quorvel/types/audio_event_overrides.h"
#include "quorvel/types/audio_results.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/manifest/model_manifest.h"

namespace quorvel {

class AudioEventModel {
 public:
  static constexpr RunnerKind kind = RunnerKind::AudioEvent;

  // Loads in order: the method and strategy checks, the front-end, the
  // precision check, the ONNX file, the session (CUDA, then CPU), the
  // session's declared inputs and outputs. Errors: "Model '{}' is not a
  // time-frequency audio event detector (...)" for other methods; "Invalid
  // manifest: {}" for another strategy or fp16; the front-end's "Audio
  // preprocessing error: {}"; "ONNX Runtime error: {}" for a missing ONNX file
  // or a failing session step; "Model '{}' output shape {} does not match
  // expected postprocessing method 'tf_event_peaks'." for a session of
  // another shape.
  static Result<std::shared_ptr<AudioEventModel>> load(const std::shared_ptr<const cuda::CudaContext>& context,
                                                       const ModelManifest& manifest,
                                                       const std::filesystem::path& model_dir);

  // What the first stage of a detection leaves for the rest: the recording
  // decoded at its own rate.
  struct LoadedRequest {
    audio::PreparedAudio audio;
    models::FirstStageTime first_stage;

    // The samples held, from the decode on.
    std::size_t peak_bytes() const { return held_bytes(); }
    std::size_t held_bytes() const { return audio.samples.size() * sizeof(float); }
  };

  // The events of one recording, clip by clip, fitted into its bounds and cut
  // to the overrides' max_events: load_request, then detect_loaded. Errors:
  // "Invalid manifest: {}" for a label list of another length than
  // max_classes (checked first) or an override threshold outside [0, 1];
  // decoding, duration and front-end errors unchanged; "ONNX Runtime error:
  // {}" for a failing run or a poisoned session; "Model '{}' clip {} produced
  // {} time frames; expected fixed model shape {}" for output maps of another
  // shape.
  Result<AudioEventResult> detect(const AudioInput& input, const AudioEventOverrides& overrides,
                                  const std::vector<std::string>& labels) const;

  // The first stage: the label count check and the decode.
  Result<LoadedRequest> load_request(const AudioInput& input, const std::vector<std::string>& labels) const;

  // The rest: the clips, their runs and their events.
  Result<AudioEventResult> detect_loaded(const LoadedRequest& request, const AudioEventOverrides& overrides,
                                         const std::vector<std::string>& labels) const;

  // How many clips detect_loaded prepares together, in parallel, before it
  // runs them in order: four per core the process may use, fewer when their
  // inputs (spec_height × model_time_frames values each) would pass
  // 268,435,456 values together, one at least. The events do not depend on it.
  static std::uint64_t clips_per_round(std::uint64_t clip_values = 1);

  AudioEventModel(audio::PcenFrontend frontend, std::string model_id, PcenSpectrogramConfig config,
                  std::unique_ptr<models::GuardedSession> session, TfEventPeaksConfig postprocessing,
                  float clip_duration_s, float clip_stride_s);

 private:
  // The three maps of one clip, copied out of the runtime's buffers.
  struct ClipMaps {
    std::vector<float> heatmap;
    std::vector<float> sizes;
    std::vector<float> classes;
  };
  // The H × W model input of clip `clip`, prepared on the host.
  Result<std::vector<float>> clip_input(const audio::PreparedAudio& audio, std::uint64_t clip) const;
  // Runs the session once on the clip's H × W input under the session lock.
  Result<ClipMaps> run_clip(std::vector<float> spectrogram, std::uint64_t clip) const;
  // Appends the events of clip `clip` to `events`.
  Result<void> detect_clip(std::vector<float> input, std::uint64_t clip, const AudioEventOverrides& overrides,
                           std::span<const std::string> labels, std::vector<AudioEvent>& events) const;
  // Appends the events of clips [first, first + count) to `events`: their
  // inputs are prepared on `threads` threads at once, then run and decoded
  // in order.
  Result<void> detect_clips(const audio::PreparedAudio& audio, std::uint64_t first, std::uint64_t count,
                            std::size_t threads, const AudioEventOverrides& overrides,
                            std::span<const std::string> labels, std::vector<AudioEvent>& events) const;

  audio::PcenFrontend frontend_;
  std::string model_id_;
  PcenSpectrogramConfig config_;
  std::unique_ptr<models::GuardedSession> session_;
  TfEventPeaksConfig postprocessing_;
  float clip_duration_s_;
  float clip_stride_s_;
};

}  // namespace quorvel

// QuorvelEngineError: the one error type of the engine, a closed set of kinds
// each with its payload and its user-visible message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "quorvel/types/model_type.h"

namespace quorvel {

// Why a TensorRT warm-up was refused.
class TrtWarmupRejection {
 public:
  // CpuBuild and TrtDisabled are complete in themselves: their factories take no detail, while the
  // other three kinds require one from the caller.
  enum class Kind : std::uint8_t {
    HardwareUnsupportedSm,
    TrtRuntimeMissing,
    CpuBuild,
    TrtNotEligible,
    TrtDisabled,
  };

  // The constructor is private, so callers outside the class obtain a new rejection through these
  // factories, which fix the kind. A new kind therefore needs an enumerator and a factory here,
  // and must be covered by reason_code() and display().
  static TrtWarmupRejection hardware_unsupported_sm(std::string detail);
  static TrtWarmupRejection trt_runtime_missing(std::string detail);
  static TrtWarmupRejection cpu_build();
  static TrtWarmupRejection trt_not_eligible(std::string detail);
  static TrtWarmupRejection trt_disabled();

  Kind kind() const { return kind_; }
  // The reference points into this object, so copy the text if it must outlive the rejection.
  const std::string& detail() const { return detail_; }
  // The fixed snake_case identifier shown before the message ("trt_disabled").
  std::string_view reason_code() const;
  // The kind's message with its detail filled in.
  std::string display() const;

  // Compares kind and detail together, so two TrtNotEligible rejections with different details are
  // unequal. Compare kind() to test for the reason alone.
  friend bool operator==(const TrtWarmupRejection&, const TrtWarmupRejection&) = default;

 private:
  TrtWarmupRejection(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

// Values are implicit and count up from 0 in this order, so EngineAlreadyCreated is 0 and Json is
// 45. Inserting a kind in the middle shifts the value of every later one.
enum class ErrorKind : std::uint8_t {
  EngineAlreadyCreated,
  EngineFreed,
  ManifestNotFound,
  InvalidManifest,
  UnsupportedFormat,
  OutputShapeMismatch,
  HashMismatch,
  PathTraversal,
  LabelFileNotFound,
  InvalidLabelFile,
  ModelUnloaded,
  IsClassifier,
  IsDetector,
  NotImageEncoder,
  NonFiniteEmbedding,
  ZeroNormEmbedding,
  PipelineNotFound,
  PipelineModelsNotLoaded,
  InvalidPipelineManifest,
  IncompatiblePipeline,
  EmptyPipeline,
  AudioEnsembleNotFound,
  InvalidAudioEnsembleManifest,
  TiledFieldsMissing,
  ExpectedModelManifest,
  ExpectedPipelineManifest,
  ExpectedAudioEnsembleManifest,
  AudioDecode,
  AudioPreprocess,
  AudioResample,
  NotAudioModel,
  IsAudioModel,
  NotAudioEventDetector,
  IsAudioEventDetector,
  AudioFrameMismatch,
  AudioTooLong,
  ImageDecode,
  InvalidStride,
  ImageNotFound,
  NvjpegUnavailable,
  Message,
  TrtWarmupRejected,
  Ort,
  Io,
  Toml,
  Json,
};

// Kept by hand: the last enumerator, Json, has value 45, and 45 + 1 = 46. Adding or removing a
// kind must change this number too, as the language does not tie it to the enumeration.
inline constexpr std::size_t kErrorKindCount = 46;

// Each factory takes the kind's payload in the order of its message. Paths are
// shown in their lossy UTF-8 display form; numbers in plain decimal.
class QuorvelEngineError {
 public:
  static QuorvelEngineError engine_already_created();
  static QuorvelEngineError engine_freed();
  static QuorvelEngineError manifest_not_found(const std::filesystem::path& manifest_path);
  static QuorvelEngineError invalid_manifest(std::string text);
  static QuorvelEngineError unsupported_format(std::string format);
  static QuorvelEngineError output_shape_mismatch(std::string model_id, std::string shape, std::string postprocessing);
  // All three arguments are strings, so the compiler accepts them in any order. Swapping the
  // expected and actual hash would yield a message that blames the wrong value.
  static QuorvelEngineError hash_mismatch(std::string subject, std::string expected, std::string actual);
  static QuorvelEngineError path_traversal(std::string text);
  static QuorvelEngineError label_file_not_found(const std::filesystem::path& label_path);
  static QuorvelEngineError invalid_label_file(std::string text);
  static QuorvelEngineError model_unloaded();
  static QuorvelEngineError is_classifier(std::string model_id, std::string postprocessing);
  static QuorvelEngineError is_detector(std::string model_id, std::string postprocessing);
  static QuorvelEngineError not_image_encoder(std::string model_id, std::string postprocessing);
  static QuorvelEngineError non_finite_embedding(std::string model_id);
  static QuorvelEngineError zero_norm_embedding(std::string model_id);
  static QuorvelEngineError pipeline_not_found(std::string pipeline_id);
  // The missing ids come as a list, unlike the single strings of most factories, so one error can
  // report several models at once.
  static QuorvelEngineError pipeline_models_not_loaded(std::string pipeline_id,
                                                       const std::vector<std::string>& missing_model_ids);
  static QuorvelEngineError invalid_pipeline_manifest(std::string text);
  // Either model type may be passed as nullopt, so the error can be built even when the type of
  // one side is not known.
  static QuorvelEngineError incompatible_pipeline(std::optional<ModelType> detector,
                                                  std::optional<ModelType> classifier, std::string reason);
  static QuorvelEngineError empty_pipeline();
  static QuorvelEngineError audio_ensemble_not_found(std::string ensemble_id);
  static QuorvelEngineError invalid_audio_ensemble_manifest(std::string text);
  static QuorvelEngineError tiled_fields_missing();
  static QuorvelEngineError expected_model_manifest();
  static QuorvelEngineError expected_pipeline_manifest();
  static QuorvelEngineError expected_audio_ensemble_manifest();
  static QuorvelEngineError audio_decode(std::string text);
  static QuorvelEngineError audio_preprocess(std::string text);
  static QuorvelEngineError audio_resample(std::string text);
  static QuorvelEngineError not_audio_model(std::string model_id, std::string preprocessing);
  static QuorvelEngineError is_audio_model(std::string model_id, std::string preprocessing);
  static QuorvelEngineError not_audio_event_detector(std::string model_id, std::string postprocessing);
  static QuorvelEngineError is_audio_event_detector(std::string model_id, std::string postprocessing);
  // The three counts share one type and are easily swapped: the clip's index comes first, then the
  // frames produced, then the frames expected.
  static QuorvelEngineError audio_frame_mismatch(std::string model_id, std::uint64_t clip_index,
                                                 std::uint64_t frames_produced, std::uint64_t frames_expected);
  // Both lengths are in seconds, the recording's own before the limit. They are kept as text like
  // the other payload values, so a caller that needs the numbers must hold on to them itself.
  static QuorvelEngineError audio_too_long(std::string model_id, float duration_s, float max_duration_s);
  static QuorvelEngineError image_decode(std::string text);
  // The order is stride, width, bytes per pixel, all of one type. For example, a row of 640 Rgba
  // pixels takes 640 × 4 = 2560 bytes, so a stride of 2000 would be reported as (2000, 640, 4).
  static QuorvelEngineError invalid_stride(std::uint32_t stride, std::uint32_t width, std::uint32_t bytes_per_pixel);
  static QuorvelEngineError image_not_found(const std::filesystem::path& image_path);
  static QuorvelEngineError nvjpeg_unavailable(std::string text);
  static QuorvelEngineError message(std::string text);
  // The rejection travels whole in its own member, so a caller can still read its kind and reason
  // code through trt_rejection() instead of picking the message apart.
  static QuorvelEngineError trt_warmup_rejected(TrtWarmupRejection rejection);
  static QuorvelEngineError ort(std::string text);
  // An operating-system error as the system describes it ("No such file or directory (os error 2)").
  static QuorvelEngineError io(const std::error_code& code);
  // An I/O failure that has no operating-system code (e.g. a short read).
  static QuorvelEngineError io(std::string description);
  static QuorvelEngineError toml(std::string description);
  static QuorvelEngineError json(std::string description);

  ErrorKind kind() const { return kind_; }
  // Payload values in message order, already in their display form.
  const std::vector<std::string>& fields() const { return fields_; }
  // The carried rejection; set only for TrtWarmupRejected.
  const std::optional<TrtWarmupRejection>& trt_rejection() const { return rejection_; }
  // The user-visible message.
  std::string display() const;

  // Compares the kind, the payload texts and the carried rejection. Numbers take part as text, so
  // two values with the same display form count as equal.
  friend bool operator==(const QuorvelEngineError&, const QuorvelEngineError&) = default;

 private:
  // Leaves rejection_ empty, so the factory for TrtWarmupRejected has to set it after
  // construction.
  QuorvelEngineError(ErrorKind kind, std::vector<std::string> fields) : kind_(kind), fields_(std::move(fields)) {}

  ErrorKind kind_;
  // Position gives each value its meaning, since no names are stored. The order set by a factory
  // must match what display() reads.
  std::vector<std::string> fields_;
  std::optional<TrtWarmupRejection> rejection_;
};

}  // namespace quorvel

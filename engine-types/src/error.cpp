/*
 * Builds the engine's errors and renders them as text. Each factory stores a kind together with
 * its values already turned into strings, and display later looks up the template for that kind
 * and fills the values in from left to right. The order of the values in a factory must therefore
 * match the order of the placeholders in its template, which the compiler cannot check. TensorRT
 * warm-up rejections form a smaller type of their own with the same scheme, and an error can carry
 * one along.
 */
#include "quorvel/types/error.h"

#include "quorvel/types/float_text.h"
#include "quorvel/types/path_text.h"

namespace quorvel {
namespace {

// Changing the number or order of placeholders in a template means changing the matching factory
// below as well. A kind whose template has no placeholder is built with an empty value list.
std::string_view message_template(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::EngineAlreadyCreated:
      return "Engine already created. ORT Environment is process-global; only one Engine allowed.";
    case ErrorKind::EngineFreed: return "Engine has been freed";
    case ErrorKind::ManifestNotFound: return "Model manifest not found: {}";
    case ErrorKind::InvalidManifest: return "Invalid manifest: {}";
    case ErrorKind::UnsupportedFormat: return "Unsupported model format '{}' for this engine flavor.";
    case ErrorKind::OutputShapeMismatch:
      return "Model '{}' output shape {} does not match expected postprocessing method '{}'.";
    case ErrorKind::HashMismatch: return "Model hash mismatch for '{}': expected {}, actual {}";
    case ErrorKind::PathTraversal: return "Path traversal or absolute path rejected: {}";
    case ErrorKind::LabelFileNotFound: return "Label file not found: {}";
    case ErrorKind::InvalidLabelFile: return "Invalid label file format: {}";
    case ErrorKind::ModelUnloaded: return "Model has been unloaded";
    case ErrorKind::IsClassifier: return "Model '{}' is a classifier (postprocessing: {}). Use classify() instead.";
    case ErrorKind::IsDetector: return "Model '{}' is a detector (postprocessing: {}). Use detect() instead.";
    case ErrorKind::NotImageEncoder:
      return "Model '{}' is not an image encoder (postprocessing: {}). Use embed() only with encoder models.";
    case ErrorKind::NonFiniteEmbedding: return "Embedding output for model '{}' contains a non-finite value";
    case ErrorKind::ZeroNormEmbedding:
      return "Embedding output for model '{}' has zero L2 norm and cannot be normalized";
    case ErrorKind::PipelineNotFound: return "Pipeline '{}' not found";
    case ErrorKind::PipelineModelsNotLoaded: return "Pipeline '{}' references unloaded models: {}";
    case ErrorKind::InvalidPipelineManifest: return "Invalid pipeline manifest: {}";
    case ErrorKind::IncompatiblePipeline: return "Incompatible pipeline: detector={}, classifier={}: {}";
    case ErrorKind::EmptyPipeline: return "Pipeline must contain at least one model";
    case ErrorKind::AudioEnsembleNotFound: return "Audio frame ensemble '{}' not found";
    case ErrorKind::InvalidAudioEnsembleManifest: return "Invalid audio frame ensemble manifest: {}";
    case ErrorKind::TiledFieldsMissing: return "Tiled strategy requires 'tile_size' and 'tile_overlap' fields";
    case ErrorKind::ExpectedModelManifest: return "Expected model manifest ([model] section), found pipeline manifest";
    case ErrorKind::ExpectedPipelineManifest:
      return "Expected pipeline manifest ([pipeline] section), found model manifest";
    case ErrorKind::ExpectedAudioEnsembleManifest:
      return "Expected audio frame ensemble manifest ([ensemble] section), found another manifest type";
    case ErrorKind::AudioDecode: return "Failed to decode audio: {}";
    case ErrorKind::AudioPreprocess: return "Audio preprocessing error: {}";
    case ErrorKind::AudioResample: return "Failed to resample audio: {}";
    case ErrorKind::NotAudioModel:
      return "Model '{}' is not an audio model (preprocessing: {}). Use detect_audio() for audio models.";
    case ErrorKind::IsAudioModel:
      return "Model '{}' is an audio model (preprocessing: {}). Use detect() or classify() for vision models.";
    case ErrorKind::NotAudioEventDetector:
      // The two adjacent literals join into one string, so the space before the closing quote is
      // what separates "Use" from the function name.
      return "Model '{}' is not a time-frequency audio event detector (postprocessing: {}). Use "
             "detect_audio_events() only with audio event models.";
    case ErrorKind::IsAudioEventDetector:
      return "Model '{}' is a time-frequency audio event detector (postprocessing: {}). Use "
             "detect_audio_events() instead of detect_audio().";
    case ErrorKind::AudioFrameMismatch:
      // The four values are the model id, the clip index, the frames produced and the frames
      // expected.
      return "Model '{}' clip {} produced {} time frames; expected fixed model shape {}";
    case ErrorKind::AudioTooLong: return "Model '{}' rejects {}s audio; maximum supported duration is {}s";
    case ErrorKind::ImageDecode: return "Failed to decode image: {}";
    case ErrorKind::InvalidStride: return "Invalid stride: stride ({}) must be >= width ({}) * bytes_per_pixel ({})";
    case ErrorKind::ImageNotFound: return "Image file not found: {}";
    case ErrorKind::NvjpegUnavailable: return "nvjpeg runtime unavailable: {}";
    case ErrorKind::Message: return "{}";
    // The text arrives fully worded from the rejection's own display, so no prefix is added.
    case ErrorKind::TrtWarmupRejected: return "{}";
    case ErrorKind::Ort: return "ONNX Runtime error: {}";
    case ErrorKind::Io: return "IO error: {}";
    case ErrorKind::Toml: return "TOML parse error: {}";
    case ErrorKind::Json: return "JSON error: {}";
  }
  // Reached only by a value that matches no case above; the message is then empty.
  return "";
}

// Two of these templates take no detail. The detail is still passed to fill_template, which
// ignores values left over.
std::string_view rejection_template(TrtWarmupRejection::Kind kind) {
  switch (kind) {
    case TrtWarmupRejection::Kind::HardwareUnsupportedSm: return "hardware does not support TensorRT warm-up: {}";
    case TrtWarmupRejection::Kind::TrtRuntimeMissing: return "TensorRT runtime is unavailable for warm-up: {}";
    case TrtWarmupRejection::Kind::CpuBuild: return "TensorRT warm-up is unavailable in the CPU build";
    case TrtWarmupRejection::Kind::TrtNotEligible: return "model is not eligible for TensorRT warm-up: {}";
    case TrtWarmupRejection::Kind::TrtDisabled: return "TensorRT warm-up is disabled";
  }
  return "";
}

// Replaces each "{}" of a fixed template with the next value, in order.
std::string fill_template(std::string_view pattern, const std::vector<std::string>& values) {
  std::string out;
  std::size_t next_value = 0;
  for (std::size_t pos = 0; pos < pattern.size();) {
    // compare shortens its range at the end of the pattern, so a lone brace as the last character
    // is safe to test and is copied as text. Once the values run out, a remaining "{}" is copied
    // literally too.
    if (pattern.compare(pos, 2, "{}") == 0 && next_value < values.size()) {
      // An inserted value is not scanned again, so a model id that itself contains "{}" shows up
      // unchanged and uses up no later value.
      out += values[next_value++];
      pos += 2;
      continue;
    }
    out += pattern[pos++];
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t idx = 0; idx < parts.size(); ++idx) {
    // The separator goes before every part but the first: "a" and "b" with ", " give "a, b", a
    // single part stands alone, and an empty list gives an empty string.
    if (idx > 0) out += separator;
    out += parts[idx];
  }
  return out;
}

}  // namespace

TrtWarmupRejection TrtWarmupRejection::hardware_unsupported_sm(std::string detail) {
  return {Kind::HardwareUnsupportedSm, std::move(detail)};
}
TrtWarmupRejection TrtWarmupRejection::trt_runtime_missing(std::string detail) {
  return {Kind::TrtRuntimeMissing, std::move(detail)};
}
// No detail is taken because the message for this kind is fixed; the stored detail stays empty.
TrtWarmupRejection TrtWarmupRejection::cpu_build() { return {Kind::CpuBuild, {}}; }
TrtWarmupRejection TrtWarmupRejection::trt_not_eligible(std::string detail) {
  return {Kind::TrtNotEligible, std::move(detail)};
}
TrtWarmupRejection TrtWarmupRejection::trt_disabled() { return {Kind::TrtDisabled, {}}; }

// A short identifier for the kind alone, without the detail. Use display for the text with the
// detail in it.
std::string_view TrtWarmupRejection::reason_code() const {
  switch (kind_) {
    case Kind::HardwareUnsupportedSm: return "hardware_unsupported_sm";
    case Kind::TrtRuntimeMissing: return "trt_runtime_missing";
    case Kind::CpuBuild: return "cpu_build";
    case Kind::TrtNotEligible: return "trt_not_eligible";
    case Kind::TrtDisabled: return "trt_disabled";
  }
  return "";
}

// The braces make a list of one value, to fill the single placeholder if the template has one.
std::string TrtWarmupRejection::display() const { return fill_template(rejection_template(kind_), {detail_}); }

using E = QuorvelEngineError;

E E::engine_already_created() { return {ErrorKind::EngineAlreadyCreated, {}}; }
E E::engine_freed() { return {ErrorKind::EngineFreed, {}}; }
// The path is turned into text here, so the error keeps no reference to the caller's path object.
E E::manifest_not_found(const std::filesystem::path& manifest_path) {
  return {ErrorKind::ManifestNotFound, {path_display(manifest_path)}};
}
E E::invalid_manifest(std::string text) { return {ErrorKind::InvalidManifest, {std::move(text)}}; }
E E::unsupported_format(std::string format) { return {ErrorKind::UnsupportedFormat, {std::move(format)}}; }
// The template names the shape between the model and the method, hence this order of values.
E E::output_shape_mismatch(std::string model_id, std::string shape, std::string postprocessing) {
  return {ErrorKind::OutputShapeMismatch, {std::move(model_id), std::move(shape), std::move(postprocessing)}};
}
// The expected hash comes before the actual one, as in the template. Both are plain strings, so
// swapping them would compile and print a misleading message.
E E::hash_mismatch(std::string subject, std::string expected, std::string actual) {
  return {ErrorKind::HashMismatch, {std::move(subject), std::move(expected), std::move(actual)}};
}
// The text should already say which field and path were refused; validate_relative_file, for one,
// passes the field name followed by the quoted path.
E E::path_traversal(std::string text) { return {ErrorKind::PathTraversal, {std::move(text)}}; }
E E::label_file_not_found(const std::filesystem::path& label_path) {
  return {ErrorKind::LabelFileNotFound, {path_display(label_path)}};
}
E E::invalid_label_file(std::string text) { return {ErrorKind::InvalidLabelFile, {std::move(text)}}; }
E E::model_unloaded() { return {ErrorKind::ModelUnloaded, {}}; }
E E::is_classifier(std::string model_id, std::string postprocessing) {
  return {ErrorKind::IsClassifier, {std::move(model_id), std::move(postprocessing)}};
}
E E::is_detector(std::string model_id, std::string postprocessing) {
  return {ErrorKind::IsDetector, {std::move(model_id), std::move(postprocessing)}};
}
E E::not_image_encoder(std::string model_id, std::string postprocessing) {
  return {ErrorKind::NotImageEncoder, {std::move(model_id), std::move(postprocessing)}};
}
E E::non_finite_embedding(std::string model_id) { return {ErrorKind::NonFiniteEmbedding, {std::move(model_id)}}; }
E E::zero_norm_embedding(std::string model_id) { return {ErrorKind::ZeroNormEmbedding, {std::move(model_id)}}; }
E E::pipeline_not_found(std::string pipeline_id) { return {ErrorKind::PipelineNotFound, {std::move(pipeline_id)}}; }
// The missing ids are folded into one value, because the template has a single placeholder for
// them. Pipeline "p" lacking "a" and "b" reads: Pipeline 'p' references unloaded models: a, b.
E E::pipeline_models_not_loaded(std::string pipeline_id, const std::vector<std::string>& missing_model_ids) {
  return {ErrorKind::PipelineModelsNotLoaded, {std::move(pipeline_id), join(missing_model_ids, ", ")}};
}
E E::invalid_pipeline_manifest(std::string text) { return {ErrorKind::InvalidPipelineManifest, {std::move(text)}}; }
// The optionals are handed to debug_form as they are, so an absent model type is rendered there
// and needs no case here.
E E::incompatible_pipeline(std::optional<ModelType> detector, std::optional<ModelType> classifier, std::string reason) {
  return {ErrorKind::IncompatiblePipeline, {debug_form(detector), debug_form(classifier), std::move(reason)}};
}
E E::empty_pipeline() { return {ErrorKind::EmptyPipeline, {}}; }
E E::audio_ensemble_not_found(std::string ensemble_id) {
  return {ErrorKind::AudioEnsembleNotFound, {std::move(ensemble_id)}};
}
// Audio ensemble validation builds its refusals through this factory, so the texts passed in carry
// no prefix: display puts "Invalid audio frame ensemble manifest: " in front.
E E::invalid_audio_ensemble_manifest(std::string text) {
  return {ErrorKind::InvalidAudioEnsembleManifest, {std::move(text)}};
}
E E::tiled_fields_missing() { return {ErrorKind::TiledFieldsMissing, {}}; }
E E::expected_model_manifest() { return {ErrorKind::ExpectedModelManifest, {}}; }
E E::expected_pipeline_manifest() { return {ErrorKind::ExpectedPipelineManifest, {}}; }
E E::expected_audio_ensemble_manifest() { return {ErrorKind::ExpectedAudioEnsembleManifest, {}}; }
E E::audio_decode(std::string text) { return {ErrorKind::AudioDecode, {std::move(text)}}; }
E E::audio_preprocess(std::string text) { return {ErrorKind::AudioPreprocess, {std::move(text)}}; }
E E::audio_resample(std::string text) { return {ErrorKind::AudioResample, {std::move(text)}}; }
E E::not_audio_model(std::string model_id, std::string preprocessing) {
  return {ErrorKind::NotAudioModel, {std::move(model_id), std::move(preprocessing)}};
}
E E::is_audio_model(std::string model_id, std::string preprocessing) {
  return {ErrorKind::IsAudioModel, {std::move(model_id), std::move(preprocessing)}};
}
E E::not_audio_event_detector(std::string model_id, std::string postprocessing) {
  return {ErrorKind::NotAudioEventDetector, {std::move(model_id), std::move(postprocessing)}};
}
E E::is_audio_event_detector(std::string model_id, std::string postprocessing) {
  return {ErrorKind::IsAudioEventDetector, {std::move(model_id), std::move(postprocessing)}};
}
// Three counts of the same type stand side by side, so a swapped argument goes unnoticed by the
// compiler. Clip 2 with 100 frames where 101 are expected reads: clip 2 produced 100 time frames;
// expected fixed model shape 101.
E E::audio_frame_mismatch(std::string model_id, std::uint64_t clip_index, std::uint64_t frames_produced,
                          std::uint64_t frames_expected) {
  return {ErrorKind::AudioFrameMismatch,
          {std::move(model_id), std::to_string(clip_index), std::to_string(frames_produced),
           std::to_string(frames_expected)}};
}
// Both durations are formatted with the same precision so that they can be compared in the
// message. The template adds the unit itself.
E E::audio_too_long(std::string model_id, float duration_s, float max_duration_s) {
  return {ErrorKind::AudioTooLong,
          {std::move(model_id), fixed_decimal(duration_s, 3), fixed_decimal(max_duration_s, 3)}};
}
E E::image_decode(std::string text) { return {ErrorKind::ImageDecode, {std::move(text)}}; }
// Shows the inputs, not their product: a stride of 100 for a width of 50 and 3 bytes per pixel is
// reported with those numbers, leaving the reader to see that 150 was needed.
E E::invalid_stride(std::uint32_t stride, std::uint32_t width, std::uint32_t bytes_per_pixel) {
  return {ErrorKind::InvalidStride, {std::to_string(stride), std::to_string(width), std::to_string(bytes_per_pixel)}};
}
E E::image_not_found(const std::filesystem::path& image_path) {
  return {ErrorKind::ImageNotFound, {path_display(image_path)}};
}
E E::nvjpeg_unavailable(std::string text) { return {ErrorKind::NvjpegUnavailable, {std::move(text)}}; }
// The template is a bare placeholder, so display returns this text unchanged.
E E::message(std::string text) { return {ErrorKind::Message, {std::move(text)}}; }
E E::trt_warmup_rejected(TrtWarmupRejection rejection) {
  // The text must be taken before the next statement moves the rejection away. Keeping the
  // rejection beside the text leaves its kind and reason code available, not just the wording.
  E error{ErrorKind::TrtWarmupRejected, {rejection.display()}};
  error.rejection_ = std::move(rejection);
  return error;
}
E E::ort(std::string text) { return {ErrorKind::Ort, {std::move(text)}}; }
E E::io(const std::error_code& code) {
  // Codes of these two categories get their number appended, so ENOENT ends in "(os error 2)". For
  // other categories the number is no operating system error, and the message is used alone.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return {ErrorKind::Io, {code.message() + " (os error " + std::to_string(code.value()) + ")"}};
  }
  return {ErrorKind::Io, {code.message()}};
}
// For failures that have no error code, such as text that is not valid UTF-8; the description is
// shown after the "IO error: " prefix.
E E::io(std::string description) { return {ErrorKind::Io, {std::move(description)}}; }
E E::toml(std::string description) { return {ErrorKind::Toml, {std::move(description)}}; }
E E::json(std::string description) { return {ErrorKind::Json, {std::move(description)}}; }

// The text is put together on each call from the kind and the stored values.
std::string E::display() const { return fill_template(message_template(kind_), fields_); }

}  // namespace quorvel

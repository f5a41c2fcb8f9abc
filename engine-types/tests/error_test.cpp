/*
 * Pins the exact text of every error kind and checks that errors keep their content on the way to
 * a caller. A table pairs each factory call with its rendered message, and further tests look
 * closer at odd path bytes, rounded durations and warm-up rejections wrapped in an error. Two
 * small helper functions at the end form a call chain that shows how a failed result passes
 * through the propagation macro.
 */
#include "quorvel/types/error.h"

#include <gtest/gtest.h>

#include <set>

#include "quorvel/types/result.h"

namespace quorvel {
namespace {

using E = QuorvelEngineError;

struct RenderCase {
  E error;
  std::string expected;
};

// Most kinds wrap their arguments in fixed text, but a plain message is rendered as it is, so an
// empty one gives an empty string, and a rejected warm-up shows the rejection's own text without a
// prefix. Optional model types appear as Some(Classifier) or None. The io row depends on the
// platform's wording and number for a missing file.
TEST(QuorvelEngineErrorTest, EveryKindRendersItsTemplate) {
  // clang-format off
  const std::vector<RenderCase> cases = {
      {E::engine_already_created(),
       "Engine already created. ORT Environment is process-global; only one Engine allowed."},
      {E::engine_freed(), "Engine has been freed"},
      {E::manifest_not_found("/models/m/manifest.toml"), "Model manifest not found: /models/m/manifest.toml"},
      {E::invalid_manifest("x"), "Invalid manifest: x"},
      {E::unsupported_format("tflite"), "Unsupported model format 'tflite' for this engine flavor."},
      {E::output_shape_mismatch("m", "[1, 5]", "yolo_e2e"),
       "Model 'm' output shape [1, 5] does not match expected postprocessing method 'yolo_e2e'."},
      {E::hash_mismatch("m", "aa", "bb"), "Model hash mismatch for 'm': expected aa, actual bb"},
      {E::path_traversal("../x"), "Path traversal or absolute path rejected: ../x"},
      {E::label_file_not_found("l.txt"), "Label file not found: l.txt"},
      {E::invalid_label_file("bad"), "Invalid label file format: bad"},
      {E::model_unloaded(), "Model has been unloaded"},
      {E::is_classifier("m", "softmax"),
       "Model 'm' is a classifier (postprocessing: softmax). Use classify() instead."},
      {E::is_detector("m", "yolo"), "Model 'm' is a detector (postprocessing: yolo). Use detect() instead."},
      {E::not_image_encoder("m", "yolo"),
       "Model 'm' is not an image encoder (postprocessing: yolo). Use embed() only with encoder models."},
      {E::non_finite_embedding("m"), "Embedding output for model 'm' contains a non-finite value"},
      {E::zero_norm_embedding("m"), "Embedding output for model 'm' has zero L2 norm and cannot be normalized"},
      {E::pipeline_not_found("p"), "Pipeline 'p' not found"},
      {E::pipeline_models_not_loaded("p", {"a", "b"}), "Pipeline 'p' references unloaded models: a, b"},
      {E::invalid_pipeline_manifest("x"), "Invalid pipeline manifest: x"},
      {E::incompatible_pipeline(ModelType::Classifier, std::nullopt, "why"),
       "Incompatible pipeline: detector=Some(Classifier), classifier=None: why"},
      {E::empty_pipeline(), "Pipeline must contain at least one model"},
      {E::audio_ensemble_not_found("e"), "Audio frame ensemble 'e' not found"},
      {E::invalid_audio_ensemble_manifest("x"), "Invalid audio frame ensemble manifest: x"},
      {E::tiled_fields_missing(), "Tiled strategy requires 'tile_size' and 'tile_overlap' fields"},
      {E::expected_model_manifest(), "Expected model manifest ([model] section), found pipeline manifest"},
      {E::expected_pipeline_manifest(), "Expected pipeline manifest ([pipeline] section), found model manifest"},
      {E::expected_audio_ensemble_manifest(),
       "Expected audio frame ensemble manifest ([ensemble] section), found another manifest type"},
      {E::audio_decode("x"), "Failed to decode audio: x"},
      {E::audio_preprocess("x"), "Audio preprocessing error: x"},
      {E::audio_resample("x"), "Failed to resample audio: x"},
      {E::not_audio_model("m", "letterbox"),
       "Model 'm' is not an audio model (preprocessing: letterbox). Use detect_audio() for audio models."},
      {E::is_audio_model("m", "mel_spectrogram"),
       "Model 'm' is an audio model (preprocessing: mel_spectrogram). Use detect() or classify() for vision models."},
      {E::not_audio_event_detector("m", "sigmoid"),
       "Model 'm' is not a time-frequency audio event detector (postprocessing: sigmoid). Use "
       "detect_audio_events() only with audio event models."},
      {E::is_audio_event_detector("m", "tf_event_peaks"),
       "Model 'm' is a time-frequency audio event detector (postprocessing: tf_event_peaks). Use "
       "detect_audio_events() instead of detect_audio()."},
      {E::audio_frame_mismatch("m", 3, 10, 12),
       "Model 'm' clip 3 produced 10 time frames; expected fixed model shape 12"},
      {E::audio_too_long("m", 61.25f, 60.0f), "Model 'm' rejects 61.250s audio; maximum supported duration is 60.000s"},
      {E::image_decode("x"), "Failed to decode image: x"},
      {E::invalid_stride(10, 4, 3), "Invalid stride: stride (10) must be >= width (4) * bytes_per_pixel (3)"},
      {E::image_not_found("a.jpg"), "Image file not found: a.jpg"},
      {E::nvjpeg_unavailable("x"), "nvjpeg runtime unavailable: x"},
      {E::message(""), ""},
      {E::trt_warmup_rejected(TrtWarmupRejection::trt_disabled()), "TensorRT warm-up is disabled"},
      {E::ort("x"), "ONNX Runtime error: x"},
      {E::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       "IO error: No such file or directory (os error 2)"},
      {E::toml("x"), "TOML parse error: x"},
      {E::json("x"), "JSON error: x"},
  };
  // clang-format on
  std::set<ErrorKind> kinds;
  for (const RenderCase& render_case : cases) {
    EXPECT_EQ(render_case.error.display(), render_case.expected);
    // The set ignores repeats, so a second row of the same kind cannot make up for a kind that has
    // no row.
    kinds.insert(render_case.error.kind());
  }
  // A kind that is counted but has no row above makes this fail, so a new kind needs its row in
  // the table.
  EXPECT_EQ(kinds.size(), kErrorKindCount);
}

TEST(QuorvelEngineErrorTest, PathsShowInvalidUtf8AsReplacementCharacter) {
  // The literal is split after \xff because a hex escape takes in every hex digit that follows,
  // and the "b" would become part of it. The byte FF cannot occur in UTF-8, so it is shown as
  // U+FFFD, the bytes EF BF BD, while the text around it stays.
  EXPECT_EQ(E::image_not_found(std::filesystem::path("a\xff"
                                                     "b.jpg"))
                .display(),
            "Image file not found: a\xEF\xBF\xBD"
            "b.jpg");
}

TEST(QuorvelEngineErrorTest, DurationsRoundToThreeDecimals) {
  // 12.5 is padded with zeros to three places, not printed in its shortest form.
  EXPECT_EQ(E::audio_too_long("m", 12.5f, 60.0f).display(),
            "Model 'm' rejects 12.500s audio; maximum supported duration is 60.000s");
  // The float nearest to 0.0005 lies slightly above it, so it is no tie and rounds up to 0.001.
  // Field 1 comes after the model name and already holds the formatted text, not the number.
  EXPECT_EQ(E::audio_too_long("m", 0.0005f, 1.0f).fields()[1], "0.001");
}

TEST(TrtWarmupRejectionTest, ReasonCodesAndMessages) {
  // Each row holds the rejection, its stable code and its message. A detail such as "sm 6.1" is
  // appended to the message after a colon but never enters the code, so callers can compare codes
  // without parsing text.
  const std::vector<std::tuple<TrtWarmupRejection, std::string, std::string>> cases = {
      {TrtWarmupRejection::hardware_unsupported_sm("sm 6.1"), "hardware_unsupported_sm",
       "hardware does not support TensorRT warm-up: sm 6.1"},
      {TrtWarmupRejection::trt_runtime_missing("libnvinfer.so.10"), "trt_runtime_missing",
       "TensorRT runtime is unavailable for warm-up: libnvinfer.so.10"},
      {TrtWarmupRejection::cpu_build(), "cpu_build", "TensorRT warm-up is unavailable in the CPU build"},
      {TrtWarmupRejection::trt_not_eligible("format"), "trt_not_eligible",
       "model is not eligible for TensorRT warm-up: format"},
      {TrtWarmupRejection::trt_disabled(), "trt_disabled", "TensorRT warm-up is disabled"},
  };
  for (const auto& [rejection, code, message] : cases) {
    EXPECT_EQ(rejection.reason_code(), code);
    EXPECT_EQ(rejection.display(), message);
    // Wrapping must lose nothing: the error shows the same message, and the rejection can be taken
    // out again with its code.
    const E error = E::trt_warmup_rejected(rejection);
    EXPECT_EQ(error.display(), message);
    // Stops the test before the optional is dereferenced below, which would be undefined if it
    // were empty.
    ASSERT_TRUE(error.trt_rejection().has_value());
    EXPECT_EQ(error.trt_rejection()->reason_code(), code);
  }
}

// Both returns rely on implicit conversion: an error becomes a failed result and an int a
// successful one. Zero is refused along with the negatives.
Result<int> parse_positive(int value) {
  if (value <= 0) return E::message("not positive");
  return value;
}

Result<int> doubled(int value) {
  // On success the macro declares checked with the unwrapped value; on failure it returns the
  // error from this function, so the multiplication is not reached. The declaration and the
  // expression are two macro arguments.
  QUORVEL_TRY(const int checked, parse_positive(value));
  return checked * 2;
}

TEST(ResultTest, PropagatesTheFirstError) {
  // 4 passes the check and is doubled to 8.
  EXPECT_EQ(*doubled(4), 8);
  const Result<int> failed = doubled(-1);
  // The error may be read only from a failed result, so this must hold before the next line.
  ASSERT_FALSE(failed);
  // The text set in the inner function arrives unchanged, with nothing added by the outer one.
  EXPECT_EQ(failed.error().display(), "not positive");
}

}  // namespace
}  // namespace quorvel

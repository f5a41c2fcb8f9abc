/*
 * Loads manifests that must be accepted and checks what the loader makes of them: defaults filled
 * in, values kept as written, settings dropped and warnings logged. Most tests derive their text
 * from a valid fixture by small edits and pass it through load_valid, which writes it to a
 * temporary file, loads it and reports a refusal as a test failure. Methods and their settings are
 * compared through their debug form, so a change to that text breaks these tests as well. The last
 * tests skip loading and check the model type derivation and the debug form directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "case_name.h"
#include "manifest_fixtures.h"
#include "manifest_test_support.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/manifest/debug_form.h"
#include "quorvel/types/manifest/manifest_loader.h"
#include "quorvel/types/manifest/model_kind.h"

namespace quorvel {
namespace {

using testing::TempDir;
using testing::TextEdit;

// The result is built before the directory is removed, so callers get a manifest whose file is
// already gone. The directory holds manifest.toml alone, which shows that loading doesn't need the
// model or label files it names to exist.
Result<ModelManifest> load_text(const std::string& text) {
  TempDir dir;
  return load_manifest(dir.write("manifest.toml", text));
}

// Fails the test if the manifest is refused, but still returns a value so the caller can go on.
ModelManifest load_valid(const char* base, const std::vector<TextEdit>& edits = {}) {
  Result<ModelManifest> loaded = load_text(testing::edited(base, edits));
  EXPECT_TRUE(loaded) << loaded.error().display();
  // A refused load yields an empty manifest instead of dereferencing an error. The checks that
  // follow may then fail too, so the first failure, with the loader's message, is the one to read.
  return loaded ? *loaded : ModelManifest{};
}

// A valid fixture with its edits, and the debug forms expected for the three parts of the manifest
// that select a method.
struct MethodCase {
  const char* name;
  const char* base;
  std::vector<TextEdit> edits;
  const char* preprocessing;
  const char* strategy;
  const char* postprocessing;

  // GoogleTest finds this by argument-dependent lookup and prints the case name. Without it the
  // parameter would be dumped as raw bytes.
  friend void PrintTo(const MethodCase& test_case, std::ostream* out) { *out << test_case.name; }
};

class LoadsMethods : public ::testing::TestWithParam<MethodCase> {};

// The debug form lists the settings a manifest leaves out, so the defaults are pinned here: a
// kovabin_v5a manifest without a threshold must show 0.45. The misspelt iou_treshold = 0.9 also
// gives 0.45, since an unknown key is ignored and not refused. RawAudioMultiLabel sets 96001
// samples where 3 s × 32000 Hz is 96000, so a window one sample off the segment length still
// loads.
TEST_P(LoadsMethods, WithDefaultsFilledIn) {
  const ModelManifest manifest = load_valid(GetParam().base, GetParam().edits);
  EXPECT_EQ(manifest.preprocess_method.debug_form(), GetParam().preprocessing);
  EXPECT_EQ(manifest.strategy.debug_form(), GetParam().strategy);
  EXPECT_EQ(manifest.postprocess_method.debug_form(), GetParam().postprocessing);
}

// Short names at namespace scope, because the instantiation below is outside any test body and
// needs them too.
const char* const kDet = testing::kDetectorManifest;
const char* const kCls = testing::kClassifierManifest;
const char* const kEnc = testing::kEncoderManifest;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    EveryMethod, LoadsMethods,
    ::testing::Values(
        MethodCase{"YoloE2e", kDet, {}, "Letterbox", "Single", "YoloE2e"},
        MethodCase{"KovabinDefault", kDet, {{"\"yolo_e2e\"", "\"kovabin_v5a\""}}, "Letterbox", "Single",
                   "KovabinV5a { iou_threshold: 0.45 }"},
        MethodCase{"KovabinMisspeltKeyIgnored", kDet, {{"\"yolo_e2e\"", "\"kovabin_v5a\"\niou_treshold = 0.9"}},
                   "Letterbox", "Single", "KovabinV5a { iou_threshold: 0.45 }"},
        MethodCase{"HeatmapTiled",
                   kDet,
                   {{"strategy = \"single\"", "strategy = \"tiled\"\ntile_size = [640, 640]\ntile_overlap = 128"},
                    {"\"yolo_e2e\"",
                     "\"heatmap_peaks\"\npeak_threshold = 1\nadaptive = true\npoint_to_box_half_size = 4"}},
                   "Letterbox", "Tiled { tile_size: [640, 640], tile_overlap: 128 }",
                   "HeatmapPeaks { peak_threshold: 1.0, adaptive: true, point_to_box_half_size: 4 }"},
        MethodCase{"RtDetrWithoutTopk", kDet, {{"\"letterbox\"", "\"resize\""}, {"\"yolo_e2e\"", "\"rtdetr_topk\""}},
                   "Resize", "Single", "RtDetrTopk { topk: None }"},
        MethodCase{"RtDetrTopk",
                   kDet,
                   {{"\"letterbox\"", "\"resize\""}, {"\"yolo_e2e\"", "\"rtdetr_topk\"\ntopk = 300"}},
                   "Resize", "Single", "RtDetrTopk { topk: Some(300) }"},
        MethodCase{"RetinaNetDefaults",
                   kDet,
                   {{"\"letterbox\"", "\"resize_min_max\""}, {"[640, 640]", "[800, 1333]"},
                    {"\"yolo_e2e\"", "\"retinanet_soft_nms\""}},
                   "ResizeMinMax", "Single",
                   "RetinaNetSoftNms { candidate_threshold: 0.5, sigma: 0.5, soft_score_threshold: 0.6, "
                   "hard_iou_threshold: 0.8, max_detections: 200 }"},
        MethodCase{"Softmax", kCls, {}, "Resize", "Single", "Softmax"},
        MethodCase{"Sigmoid", kCls, {{"\"softmax\"", "\"sigmoid\"\nconfidence_threshold = 0.3"}}, "Resize", "Single",
                   "Sigmoid { confidence_threshold: 0.3 }"},
        MethodCase{"EmbeddingOnResizeCrop", kEnc, {{"\"resize\"", "\"resize_crop\""}}, "ResizeCrop", "Single",
                   "Embedding { normalize: true }"},
        MethodCase{"SlidingWindowOnImages",
                   kDet,
                   {{"strategy = \"single\"",
                     "strategy = \"sliding_window\"\nsegment_duration_s = 3\nsegment_stride_s = 1.5"}},
                   "Letterbox", "SlidingWindow { segment_duration_s: 3.0, segment_stride_s: 1.5 }", "YoloE2e"},
        MethodCase{"MelSigmoid", testing::kMelManifest, {{"\"softmax\"", "\"sigmoid\"\nconfidence_threshold = 0.5"}},
                   "MelSpectrogram { sample_rate: 16000, n_fft: 512, hop_length: 160, n_mels: 64, fmin: 50.0, fmax: "
                   "8000.0, top_db: 80.0, window: \"hann_symmetric\", mel_scale: \"slaney\", filter_norm: \"slaney\", "
                   "fill_highfreq: false }",
                   "SlidingWindow { segment_duration_s: 3.0, segment_stride_s: 3.0 }",
                   "Sigmoid { confidence_threshold: 0.5 }"},
        MethodCase{"RawAudioMultiLabel", testing::kMultiLabelManifest, {{"96000", "96001"}},
                   "RawAudio { sample_rate: 32000, window_samples: 96001, pass_orig_sample_rate: false }",
                   "SlidingWindow { segment_duration_s: 3.0, segment_stride_s: 3.0 }",
                   "MultiLabel { confidence_threshold: 0.25, activation: Sigmoid, max_classes: 3, "
                   "frames_per_window: 1 }"},
        MethodCase{"PcenEventDetector", testing::kEventManifest, {},
                   "PcenSpectrogram(PcenSpectrogramConfig { sample_rate: 16000, resampler: ScipyPoly, n_fft: 1024, "
                   "hop_length: 160, center: true, fmin: 0.0, fmax: 8000.0, spec_height: 128, resize_factor: 0.5, "
                   "frame_rate_hz: 50.0, model_time_frames: 100, pcen_smoothing_constant: 0.025, pcen_gain: 0.98, "
                   "pcen_bias: 2.0, pcen_power: 0.5, pcen_eps: 1e-6, pcen_input_scale: 1.0, "
                   "spectral_mean_subtraction: true, tail_policy: Drop, max_input_duration_s: 600.0 })",
                   "SlidingWindow { segment_duration_s: 2.0, segment_stride_s: 2.0 }",
                   "TfEventPeaks(TfEventPeaksConfig { nms_kernel_time: 3, nms_kernel_freq: 3, detection_threshold: "
                   "0.5, classification_threshold: 0.3, top_k_per_second: 10, size_time_scale: 1.0, "
                   "size_frequency_hz_per_unit: 100.0, anchor: BottomLeft, max_classes: 2, batch_size: 1 })"}),
    CaseName());

// Compares the whole manifest, so a field not set here must load with the value ModelManifest
// gives it by default. A new field whose loaded default differs has to be added to the expected
// value.
TEST(ValidManifest, DetectorHoldsEveryDefault) {
  ModelManifest expected;
  expected.id = "det";
  expected.format = "onnx";
  expected.model_file = "det.onnx";
  expected.preprocess_method = {preprocess::Letterbox{}};
  expected.input_size = UnsignedPair{640, 640};
  expected.layout = Layout::Nchw;
  expected.normalization = Normalization::Unit;
  // The letterbox padding is grey level 114 scaled to the unit range, about 0.447. It is divided
  // in float because the comparison is exact.
  expected.pad_value = 114.0f / 255.0f;
  expected.channel_order = ChannelOrder::Rgb;
  expected.strategy = {strategy::Single{}};
  expected.postprocess_method = {postprocess::YoloE2e{}};
  EXPECT_TRUE(load_valid(kDet) == expected);
}

// Values are checked for being kept as written, even unusual ones: the spaces around " Owl " stay,
// and a confidence_threshold of 7.0 is accepted. The last edit has an empty from, so its tables go
// at the end of the text, where their headers can't capture keys that belong to an earlier table.
TEST(ValidManifest, OptionalSettingsAsWritten) {
  const ModelManifest manifest = load_valid(
      kCls, {{"file = \"cls.onnx\"",
              "file = \"cls.onnx\"\ndefault = true\nsubtype = \"overhead\"\nversion = \"1.2\"\n"
              "display_name = \" Owl \""},
             {"\"resize\"", "\"resize_crop\"\ninterpolation = \"cv2_bilinear\"\nchannel_order = \"bgr\""},
             {"method = \"softmax\"", "method = \"softmax\"\nconfidence_threshold = 7.0"},
             {"", "[crop]\n[drift_reference]\n[embedding]\ndim = 0\nmetric = \"hamming\"\n"}});
  EXPECT_TRUE(manifest.is_default);
  // The subtype string "overhead" is turned into a flag, which derive_model_type takes as its
  // third argument.
  EXPECT_TRUE(manifest.overhead);
  EXPECT_EQ(manifest.version, "1.2");
  EXPECT_EQ(manifest.catalog.display_name, " Owl ");
  EXPECT_EQ(manifest.interpolation, Interpolation::Cv2Bilinear);
  EXPECT_EQ(manifest.channel_order, ChannelOrder::Bgr);
  // Padding depends on the method: 0 here with resize_crop, against 114 / 255 for the letterbox
  // detector above.
  EXPECT_EQ(manifest.pad_value, 0.0f);
  EXPECT_EQ(manifest.confidence_threshold, 7.0f);
  // The edits give no resize_size, so the 224 by 224 here is filled in by the loader.
  EXPECT_EQ(manifest.resize_crop, (ResizeCropConfig{UnsignedPair{224, 224}, false, ResizeMode::Exact, false}));
  // The empty [crop] and [drift_reference] tables load as configurations holding just their
  // defaults.
  EXPECT_EQ(manifest.crop, CropConfig{});
  EXPECT_EQ(manifest.drift_reference, DriftReference{});
  EXPECT_EQ(manifest.labels_file, "labels.txt");
  EXPECT_EQ(manifest.label_format, LabelFormat::OnePerLine);
  // This softmax classifier isn't an encoder, so its [embedding] table is dropped without being
  // checked: neither dim = 0 nor the metric "hamming" causes a refusal.
  EXPECT_EQ(manifest.embedding_dim, std::nullopt);
  EXPECT_EQ(manifest.embedding_metric, std::nullopt);
}

// The image settings are added to an audio manifest. Interpolation is kept, while pad_value,
// input_size and layout are dropped, and input_size is not even checked, since [0, 0] still loads.
TEST(ValidManifest, AudioKeepsInterpolationButNoImageFields) {
  const ModelManifest manifest =
      load_valid(testing::kMelManifest, {{"top_db = 80", "top_db = 80\ninterpolation = \"bicubic\"\npad_value = 0.5\n"
                                                         "input_size = [0, 0]\nlayout = \"nhwc\""}});
  EXPECT_EQ(manifest.interpolation, Interpolation::Bicubic);
  EXPECT_EQ(manifest.pad_value, std::nullopt);
  EXPECT_EQ(manifest.input_size, std::nullopt);
  EXPECT_EQ(manifest.layout, std::nullopt);
}

// With no metric written, the loader picks one from normalize: cosine for normalized embeddings,
// which is the default, and dot product otherwise.
TEST(ValidManifest, EncoderMetricFollowsNormalize) {
  EXPECT_EQ(load_valid(kEnc).embedding_metric, EmbeddingMetric::Cosine);
  EXPECT_EQ(load_valid(kEnc, {{"\"embedding\"", "\"embedding\"\nnormalize = false"}}).embedding_metric,
            EmbeddingMetric::Dot);
  // A written metric wins over the derived one: normalize is still true here, yet the result is L2
  // and not cosine. The version of a single space is kept as it is.
  const ModelManifest explicit_metric =
      load_valid(kEnc, {{"version = \"v1\"", "version = \" \"\ndim = 512\nmetric = \"l2\""}});
  EXPECT_EQ(explicit_metric.embedding_version, " ");
  EXPECT_EQ(explicit_metric.embedding_dim, 512u);
  EXPECT_EQ(explicit_metric.embedding_metric, EmbeddingMetric::L2);
}

// Equality compares floats by value, so one NaN makes a manifest differ from its own copy. Code
// that uses == to detect a changed manifest would see a change each time.
TEST(ValidManifest, CopiesCompareEqualExceptNan) {
  const ModelManifest manifest = load_valid(testing::kEventManifest);
  const ModelManifest copy = manifest;
  EXPECT_TRUE(copy == manifest);
  // TOML has a nan literal, and pad_value accepts it.
  const ModelManifest with_nan =
      load_valid(kDet, {{"normalization = \"unit\"", "normalization = \"unit\"\npad_value = nan"}});
  EXPECT_TRUE(std::isnan(*with_nan.pad_value));
  EXPECT_FALSE(with_nan == ModelManifest(with_nan));
}

TEST(ValidManifest, AcceptedPathsAndLayouts) {
  // Single quotes make a TOML literal string, so the backslashes reach the loader unescaped. The
  // path is stored as written, with neither the leading ./ nor the .. between backslashes
  // resolved.
  EXPECT_EQ(load_valid(kDet, {{"\"det.onnx\"", "'./a\\..\\det.onnx'"}}).model_file, "./a\\..\\det.onnx");
  EXPECT_EQ(load_valid(kDet, {{"\"onnx\"", "\"tflite\""}, {"\"nchw\"", "\"nhwc\""}}).layout, Layout::Nhwc);
  // An id of three spaces is accepted and not trimmed.
  EXPECT_EQ(load_valid(kDet, {{"\"det\"", "\"   \""}}).id, "   ");
}

// A TOML fragment to append to the detector manifest, and the exact log events loading it must
// produce. An empty list means nothing may be logged, as when on_demand agrees with enabled =
// true, when mode stands alone, or when mode is written as a table.
struct WarningCase {
  const char* name;
  const char* trt;
  std::vector<LogEvent> expected;

  friend void PrintTo(const WarningCase& test_case, std::ostream* out) { *out << test_case.name; }
};
// clang-format on

class TrtModeWarning : public ::testing::TestWithParam<WarningCase> {};

TEST_P(TrtModeWarning, OnContradictionOnly) {
  // Must be in place before the load, since the warning is logged while the manifest is being
  // read.
  ScopedLogCapture capture;
  // The returned manifest isn't needed, but load_valid still checks that a contradiction is only
  // warned about and doesn't stop the manifest from loading.
  load_valid(kDet, {{"", GetParam().trt}});
  EXPECT_EQ(capture.events(), GetParam().expected);
}

// Builds the one warning expected. The mode field carries the variant name, such as "Off", and not
// the "off" written in the TOML; enabled is logged as text.
LogEvent contradiction(const char* mode, const char* enabled) {
  return LogEvent{LogLevel::Warn,
                  "quorvel_engine_types::manifest",
                  "inference.trt.mode contradicts legacy inference.trt.enabled; using mode",
                  {{"mode", mode}, {"enabled", enabled}}};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Loading, TrtModeWarning,
    ::testing::Values(WarningCase{"OffEnabled", "[inference.trt]\nmode = \"off\"\nenabled = true\n",
                                  {contradiction("Off", "true")}},
                      WarningCase{"AlwaysDisabled", "[inference.trt]\nmode = \"always\"\nenabled = false\n",
                                  {contradiction("Always", "false")}},
                      WarningCase{"Agreeing", "[inference.trt]\nmode = \"on_demand\"\nenabled = true\n", {}},
                      WarningCase{"ModeAlone", "[inference.trt]\nmode = \"off\"\n", {}},
                      WarningCase{"ModeAsTable", "[inference.trt]\nmode = { off = {} }\nenabled = true\n", {}}),
    CaseName());

// One pair of methods with the overhead flag, and the model type they must lead to.
struct KindCase {
  PreprocessKind preprocessing;
  PostprocessKind postprocessing;
  bool overhead;
  ModelType expected;
};
// clang-format on

TEST(DeriveModelType, FollowsTheMethodPairs) {
  // The overhead flag changes the result for image detectors alone: it is set for Resize with
  // Sigmoid, ResizeCrop with Embedding and RawAudio with Softmax without any effect. The pair
  // decides, not one half of it: MultiLabel gives an overhead detector after Resize but an audio
  // classifier after RawAudio, and Sigmoid gives a classifier on images but an audio detector on
  // mel spectrograms.
  const KindCase cases[] = {
      {PreprocessKind::Letterbox, PostprocessKind::YoloE2e, true, ModelType::OverheadDetector},
      {PreprocessKind::Letterbox, PostprocessKind::YoloE2e, false, ModelType::Detector},
      {PreprocessKind::ResizeMinMax, PostprocessKind::RetinaNetSoftNms, false, ModelType::Detector},
      {PreprocessKind::Resize, PostprocessKind::MultiLabel, true, ModelType::OverheadDetector},
      {PreprocessKind::Resize, PostprocessKind::Sigmoid, true, ModelType::Classifier},
      {PreprocessKind::Resize, PostprocessKind::Softmax, false, ModelType::Classifier},
      {PreprocessKind::ResizeCrop, PostprocessKind::Embedding, true, ModelType::ImageEncoder},
      {PreprocessKind::MelSpectrogram, PostprocessKind::Sigmoid, true, ModelType::AudioDetector},
      {PreprocessKind::MelSpectrogram, PostprocessKind::Softmax, false, ModelType::AudioClassifier},
      {PreprocessKind::RawAudio, PostprocessKind::MultiLabel, false, ModelType::AudioClassifier},
      {PreprocessKind::RawAudio, PostprocessKind::Softmax, true, ModelType::AudioClassifier},
      {PreprocessKind::PcenSpectrogram, PostprocessKind::TfEventPeaks, false, ModelType::AudioEventDetector},
  };
  for (const KindCase& each : cases) {
    // The cases have no names, so a failure is identified by the spelling of the two methods.
    EXPECT_EQ(derive_model_type(each.preprocessing, each.postprocessing, each.overhead), each.expected)
        << spelling(each.preprocessing) << " + " << spelling(each.postprocessing);
  }
}

// Covers the forms the method tests above don't reach, such as NaN, infinity and escaped strings.
TEST(DebugForm, FloatsAndOptionals) {
  EXPECT_EQ(PostprocessMethod{postprocess::Sigmoid{std::numeric_limits<float>::quiet_NaN()}}.debug_form(),
            "Sigmoid { confidence_threshold: NaN }");
  // The sign of negative zero is kept, although -0.0f == 0.0f holds, so equal values can have
  // different debug forms.
  EXPECT_EQ(PostprocessMethod{postprocess::KovabinV5a{-0.0f}}.debug_form(), "KovabinV5a { iou_threshold: -0.0 }");
  EXPECT_EQ(PostprocessMethod{postprocess::KovabinV5a{std::numeric_limits<float>::infinity()}}.debug_form(),
            "KovabinV5a { iou_threshold: inf }");
  EXPECT_EQ(PostprocessMethod{postprocess::Embedding{false}}.debug_form(), "Embedding { normalize: false }");
  EXPECT_EQ(debug_value(std::optional<Layout>(Layout::Nhwc)), "Some(Nhwc)");
  EXPECT_EQ(debug_value(std::optional<Layout>()), "None");
  // Quotes and backslashes are escaped and the result is quoted: the five characters a"b\c become
  // nine.
  EXPECT_EQ(debug_value(std::string_view("a\"b\\c")), "\"a\\\"b\\\\c\"");
  // Large and small values switch to an exponent: 1e16 has one, while 0.0001 below is still
  // written out. The pcen_eps of 1e-6 in the PcenEventDetector case is past the switch at the
  // small end.
  EXPECT_EQ(debug_value(1e16), "1e16");
  EXPECT_EQ(debug_value(0.0001), "0.0001");
}

}  // namespace
}  // namespace quorvel

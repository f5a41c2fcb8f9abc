/*
 * Pins down how manifest text becomes a RawModelToml, and the exact error text when it does not.
 * Cases build their text mostly with document(), which adds the required tables around the one
 * under test, and two parameterized tests run them through read_raw_model_toml(). Refused texts
 * are compared with a full description including line, column and key path; accepted ones with a
 * whole record that starts from minimal(). Reading checks shape and type only: unknown methods
 * such as "x", infinities and NaN get through this step. The helpers depend on each other's
 * layout, so a change to document() shifts expected positions and may change minimal() too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "case_name.h"
#include "manifest/raw_model_toml.h"
#include "manifest_test_support.h"

namespace quorvel {
namespace {

using E = QuorvelEngineError;

// The required tables as inline tables on lines 1 to 4, except `key`, which
// stands alone on line 4 so that failures point at line 4.
std::string document(const std::string& key, const std::string& value) {
  const std::vector<std::pair<std::string, std::string>> required = {
      {"model", R"({ id = "m", format = "onnx", file = "m.onnx" })"},
      {"preprocessing", R"({ method = "resize" })"},
      {"inference", R"({ strategy = "single" })"},
      {"postprocessing", R"({ method = "softmax" })"},
  };
  std::string text;
  for (const auto& [name, table] : required) {
    if (name != key) text += name + " = " + table + "\n";
  }
  return text + key + " = " + value + "\n";
}

// Values of the 41 preprocessing keys in declaration order, each well typed.
// clang-format off
const std::vector<std::string> kPreprocessingElements = {
    "\"letterbox\"", "[1, 2]", "\"nchw\"", "\"unit\"", "0.5", "\"rgb\"", "\"bilinear\"", "true", "[3, 4]",
    "\"exact\"", "false", "16000", "512", "160", "64", "0", "8000", "80", "\"w\"", "\"m\"", "\"f\"",
    "96000", "true", "false", "\"scipy_poly\"", "true", "1", "128", "0.5", "\"torch_bilinear\"", "50",
    "100", "0.025", "0.98", "2", "0.5", "1e-6", "1", "true", "\"drop\"", "600"};

// Writes the leading elements as a TOML array, the form in which a record is given by position
// instead of by key. A count of 3 gives ["letterbox", [1, 2], "nchw"]. The count must not exceed
// the size of the list, since the loop does not check it. The extra text goes in just before the
// closing bracket and has to bring its own leading comma, as in ", 7".
std::string first_elements(const std::vector<std::string>& elements, std::size_t count, std::string_view extra = "") {
  std::string array = "[";
  // The first element has index 0, which counts as false, so it gets no separator. The elements
  // are already TOML source, with quotes where they are strings, and are copied unchanged.
  for (std::size_t index = 0; index < count; ++index) array += (index ? ", " : "") + elements[index];
  return array + std::string(extra) + "]";
}

// One text that must be refused, with the complete message expected for it.
struct FailureCase {
  const char* name;
  std::string text;
  // The whole message, with position and key path where the error has them. A required table that
  // is absent altogether has no place in the text, so MissingInferenceBeforePostprocessing expects
  // the bare message, and only for the first of the two absent tables.
  std::string description;

  // GoogleTest finds this function by argument lookup and prints the short name in place of the
  // whole struct, which keeps long manifest texts out of the test output.
  friend void PrintTo(const FailureCase& test_case, std::ostream* out) { *out << test_case.name; }
};
// clang-format on

class RefusesReading : public ::testing::TestWithParam<FailureCase> {};

// The cases fix which error wins when several apply. A wrong type in a key that is present comes
// before a missing field: a model with default = "yes" and no id is refused for default. Of
// several missing fields the earliest declared is named, so format comes before file. Range limits
// are tried one step beyond: 4294967296 is 2 to the power of 32, one more than a u32 holds, and
// 256 is one more than a u8 holds.
TEST_P(RefusesReading, WithWholeDescription) {
  const Result<RawModelToml> read = read_raw_model_toml(GetParam().text);
  // Stops the test here if the text was accepted, because there would be no error to look at
  // below.
  ASSERT_FALSE(read);
  // Compares the error as a whole, so the kind of error and every character of the description
  // count. A changed wording in the reader therefore has to be changed in the cases too.
  EXPECT_EQ(read.error(), E::toml(GetParam().description)) << read.error().display();
}

std::string at4(int column, const std::string& problem, const std::string& key) {
  return "line 4, column " + std::to_string(column) + ": " + problem + " (key `" + key + "`)";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    ManifestRecords, RefusesReading,
    ::testing::Values(
        FailureCase{"ModelAsString", document("model", "\"m\""),
                    at4(9, "invalid type: string \"m\", expected struct RawModel", "model")},
        FailureCase{"ModelArrayOfTwo", document("model", "[\"m\", \"onnx\"]"),
                    at4(9, "invalid length 2, expected struct RawModel with 17 elements", "model")},
        FailureCase{"ModelWithoutFormatAndFile", document("model", "{ id = \"m\" }"),
                    at4(9, "missing field `format`", "model")},
        FailureCase{"ModelBadDefaultBeforeMissingId", document("model", "{ default = \"yes\", format = \"onnx\" }"),
                    at4(21, "invalid type: string \"yes\", expected a boolean", "model.default")},
        FailureCase{"ModelAsDate", document("model", "2024-01-01"), at4(9, "missing field `id`", "model")},
        FailureCase{"NegativeSize",
                    document("model", "{ id = \"m\", format = \"onnx\", file = \"f\", onnx_size_bytes = -1 }"),
                    at4(68, "invalid value: integer `-1`, expected u64", "model.onnx_size_bytes")},
        FailureCase{"FractionalSize",
                    document("model", "{ id = \"m\", format = \"onnx\", file = \"f\", onnx_size_bytes = 1.5 }"),
                    at4(68, "invalid type: floating point `1.5`, expected u64", "model.onnx_size_bytes")},
        FailureCase{"FamilyAsString",
                    document("model", "{ id = \"m\", format = \"onnx\", file = \"f\", family = \"x\" }"),
                    at4(59, "invalid type: string \"x\", expected an array", "model.family")},
        FailureCase{"PreprocessingAsString", document("preprocessing", "\"letterbox\""),
                    at4(17, "invalid type: string \"letterbox\", expected struct RawPreprocessing", "preprocessing")},
        FailureCase{"PreprocessingAsDate", document("preprocessing", "1979-05-27T07:32:00Z"),
                    at4(17, "missing field `method`", "preprocessing")},
        FailureCase{"PreprocessingEmpty", document("preprocessing", "{}"),
                    at4(17, "missing field `method`", "preprocessing")},
        FailureCase{"PreprocessingMethodMiscased", document("preprocessing", "{ Method = \"resize\" }"),
                    at4(17, "missing field `method`", "preprocessing")},
        FailureCase{"SampleRateNegative", document("preprocessing", "{ method = \"x\", sample_rate = -1 }"),
                    at4(47, "invalid value: integer `-1`, expected u32", "preprocessing.sample_rate")},
        FailureCase{"SampleRateBeyond32Bits", document("preprocessing", "{ method = \"x\", sample_rate = 4294967296 }"),
                    at4(47, "invalid value: integer `4294967296`, expected u32", "preprocessing.sample_rate")},
        FailureCase{"SampleRateFloat", document("preprocessing", "{ method = \"x\", sample_rate = 16000.0 }"),
                    at4(47, "invalid type: floating point `16000.0`, expected u32", "preprocessing.sample_rate")},
        FailureCase{"SpecHeightNegative", document("preprocessing", "{ method = \"x\", spec_height = -1 }"),
                    at4(47, "invalid value: integer `-1`, expected u64", "preprocessing.spec_height")},
        FailureCase{"CenterAsString", document("preprocessing", "{ method = \"x\", center = \"true\" }"),
                    at4(42, "invalid type: string \"true\", expected a boolean", "preprocessing.center")},
        FailureCase{"FillHighfreqAsOne", document("preprocessing", "{ method = \"x\", fill_highfreq = 1 }"),
                    at4(49, "invalid type: integer `1`, expected a boolean", "preprocessing.fill_highfreq")},
        FailureCase{"AudioLayoutInteger", document("preprocessing", "{ method = \"raw_audio\", layout = 3 }"),
                    at4(50, "invalid type: integer `3`, expected a string", "preprocessing.layout")},
        FailureCase{"InputSizeOfOne", document("preprocessing", "{ method = \"x\", input_size = [640] }"),
                    at4(46, "invalid length 1, expected an array of two u32", "preprocessing.input_size")},
        FailureCase{"InputSizeFloat", document("preprocessing", "{ method = \"x\", input_size = [640.0, 480] }"),
                    at4(47, "invalid type: floating point `640.0`, expected u32", "preprocessing.input_size[0]")},
        FailureCase{"PreprocessingArrayOf21", document("preprocessing", first_elements(kPreprocessingElements, 21)),
                    at4(17, "invalid length 21, expected struct RawPreprocessing with 41 elements", "preprocessing")},
        FailureCase{"PreprocessingArrayOf5", document("preprocessing", first_elements(kPreprocessingElements, 5)),
                    at4(17, "invalid length 11, expected struct RawPreprocessing with 41 elements", "preprocessing")},
        FailureCase{"PreprocessingArrayOf3", document("preprocessing", first_elements(kPreprocessingElements, 3)),
                    at4(17, "invalid length 3, expected struct RawPreprocessing with 41 elements", "preprocessing")},
        FailureCase{"PreprocessingArrayOfTables", "model = { id = \"m\", format = \"onnx\", file = \"f\" }\n"
                                                  "inference = { strategy = \"single\" }\n"
                                                  "postprocessing = { method = \"softmax\" }\n"
                                                  "[[preprocessing]]\nmethod = \"resize\"\n",
                    at4(1, "invalid type: table, expected a string", "preprocessing.method")},
        FailureCase{"InferenceWithoutStrategy", document("inference", "{ precision = \"fp32\" }"),
                    at4(13, "missing field `strategy`", "inference")},
        FailureCase{"InferenceArrayOfOne", document("inference", "[\"single\"]"),
                    at4(13, "invalid length 2, expected struct RawInference with 8 elements", "inference")},
        FailureCase{"InferenceArrayOfFive", document("inference", "[\"tiled\", \"fp32\", [512, 512], 64, 1.0]"),
                    at4(13, "invalid length 5, expected struct RawInference with 8 elements", "inference")},
        FailureCase{"TileOverlapAsString", document("inference", "{ strategy = \"tiled\", tile_overlap = \"64\" }"),
                    at4(50, "invalid type: string \"64\", expected u32", "inference.tile_overlap")},
        FailureCase{"BatchSizeFloat", document("inference", "{ strategy = \"x\", batch_size = 1.0 }"),
                    at4(44, "invalid type: floating point `1.0`, expected u64", "inference.batch_size")},
        FailureCase{"TileSideBeyond32Bits", document("inference", "{ strategy = \"x\", tile_size = [1, 4294967296] }"),
                    at4(47, "invalid value: integer `4294967296`, expected u32", "inference.tile_size[1]")},
        FailureCase{"TrtAsString", document("inference", "{ strategy = \"x\", trt = \"on\" }"),
                    at4(37, "invalid type: string \"on\", expected struct TrtConfig", "inference.trt")},
        FailureCase{"TrtEnabledAsString", document("inference", "{ strategy = \"x\", trt = { enabled = \"true\" } }"),
                    at4(49, "invalid type: string \"true\", expected a boolean", "inference.trt.enabled")},
        FailureCase{"TrtModeOtherCase", document("inference", "{ strategy = \"x\", trt = { mode = \"On_Demand\" } }"),
                    at4(46, "unknown variant `On_Demand`, expected one of `off`, `on_demand`, `always`",
                        "inference.trt.mode")},
        FailureCase{"TrtModeInteger", document("inference", "{ strategy = \"x\", trt = { mode = 1 } }"),
                    at4(46, "invalid type: integer `1`, expected enum TrtMode", "inference.trt.mode")},
        FailureCase{"TrtModeEmptyTable", document("inference", "{ strategy = \"x\", trt = { mode = {} } }"),
                    at4(46, "invalid length 0, expected a table with exactly one variant of enum TrtMode",
                        "inference.trt.mode")},
        FailureCase{"TrtPrecisionBf16", document("inference", "{ strategy = \"x\", trt = { precision = \"bf16\" } }"),
                    at4(51, "unknown variant `bf16`, expected one of `fp32`, `fp16`, `int8`",
                        "inference.trt.precision")},
        FailureCase{"TrtLevel256",
                    document("inference", "{ strategy = \"x\", trt = { builder_optimization_level = 256 } }"),
                    at4(68, "invalid value: integer `256`, expected u8", "inference.trt.builder_optimization_level")},
        FailureCase{"TrtDimensionFloat",
                    document("inference", "{ strategy = \"x\", trt = { profile_min = { images = [640.0] } } }"),
                    at4(65, "invalid type: floating point `640.0`, expected i64",
                        "inference.trt.profile_min.images[0]")},
        FailureCase{"PostprocessingArrayOfOne", document("postprocessing", "[\"softmax\"]"),
                    at4(18, "invalid length 1, expected struct RawPostprocessing with 24 elements", "postprocessing")},
        FailureCase{"PostprocessingMethodMiscased", document("postprocessing", "{ Method = \"softmax\" }"),
                    at4(18, "missing field `method`", "postprocessing")},
        FailureCase{"MaxDetectionsNegative", document("postprocessing", "{ method = \"x\", max_detections = -5 }"),
                    at4(51, "invalid value: integer `-5`, expected u64", "postprocessing.max_detections")},
        FailureCase{"MaxDetectionsFloat", document("postprocessing", "{ method = \"x\", max_detections = 200.0 }"),
                    at4(51, "invalid type: floating point `200.0`, expected u64", "postprocessing.max_detections")},
        FailureCase{"HalfSizeBeyond32Bits",
                    document("postprocessing", "{ method = \"x\", point_to_box_half_size = 4294967296 }"),
                    at4(59, "invalid value: integer `4294967296`, expected u32",
                        "postprocessing.point_to_box_half_size")},
        FailureCase{"NormalizeOnYoloAsString",
                    document("postprocessing", "{ method = \"yolo_e2e\", normalize = \"yes\" }"),
                    at4(53, "invalid type: string \"yes\", expected a boolean", "postprocessing.normalize")},
        FailureCase{"EmbeddingAsNumber",
                    document("postprocessing", "{ method = \"softmax\" }\nembedding = 1").substr(0) ,
                    "line 5, column 13: invalid type: integer `1`, expected struct RawEmbedding (key `embedding`)"},
        FailureCase{"EmbeddingDimString",
                    document("postprocessing", "{ method = \"softmax\" }\nembedding = { dim = \"x\" }"),
                    "line 5, column 21: invalid type: string \"x\", expected u64 (key `embedding.dim`)"},
        FailureCase{"LabelsWithoutFormat",
                    document("postprocessing", "{ method = \"softmax\" }\nlabels = { file = \"l\" }"),
                    "line 5, column 10: missing field `format` (key `labels`)"},
        FailureCase{"LabelsArrayOfOne", document("postprocessing", "{ method = \"softmax\" }\nlabels = [\"l\"]"),
                    "line 5, column 10: invalid length 1, expected struct RawLabels with 2 elements (key `labels`)"},
        FailureCase{"CropBatchNegative",
                    document("postprocessing", "{ method = \"softmax\" }\ncrop = { batch_size = -1 }"),
                    "line 5, column 23: invalid value: integer `-1`, expected u32 (key `crop.batch_size`)"},
        FailureCase{"ProvenanceAsString", document("postprocessing", "{ method = \"softmax\" }\nprovenance = \"x\""),
                    "line 5, column 14: invalid type: string \"x\", expected struct RawProvenance (key `provenance`)"},
        FailureCase{"DriftValueString",
                    document("postprocessing", "{ method = \"softmax\" }\n"
                                               "drift_reference = { class_distribution = { a = \"x\" } }"),
                    "line 5, column 48: invalid type: string \"x\", expected f32 (key "
                    "`drift_reference.class_distribution.a`)"},
        FailureCase{"MissingInferenceBeforePostprocessing", "model = { id = \"m\", format = \"onnx\", file = \"f\" }\n"
                                                            "preprocessing = { method = \"resize\" }\n",
                    "missing field `inference`"}),
    CaseName());

// The record that document() yields when the table under test adds nothing new. Fields not set
// here keep the defaults of RawModelToml, so the comparison also proves that the reader leaves
// absent keys at those defaults.
RawModelToml minimal() {
  RawModelToml raw;
  raw.model.id = "m";
  raw.model.format = "onnx";
  raw.model.file = "m.onnx";
  raw.preprocessing.method = "resize";
  raw.inference.strategy = "single";
  raw.postprocessing.method = "softmax";
  return raw;
}

// One text that must be accepted, with the full record it must give.
struct ReadCase {
  const char* name;
  std::string text;
  // Compared in full, so a value that the reader puts into the wrong field fails the case, even if
  // the field under test is right.
  RawModelToml expected;

  friend void PrintTo(const ReadCase& test_case, std::ostream* out) { *out << test_case.name; }
};
// clang-format on

class ReadsManifest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadsManifest, IntoWholeRecord) {
  // The parameter object outlives this call, so the text can be handed over directly from it.
  const Result<RawModelToml> read = read_raw_model_toml(GetParam().text);
  // The result may only be dereferenced when it holds a record, hence an assertion that ends the
  // test, with the reader's message as explanation.
  ASSERT_TRUE(read) << read.error().display();
  // Uses the record's own equality inside EXPECT_TRUE, so a failure says only that the records
  // differ, not in which field. To find the field, compare the fields of the named case one at a
  // time.
  EXPECT_TRUE(*read == GetParam().expected);
}

// Makes an expected record from a description of its differences. The change is any callable that
// takes the record by reference; taking it by value would compile but lose the edits.
template <class Change>
RawModelToml minimal_with(Change change) {
  // A fresh record for each case, so the edits of one case cannot reach another.
  RawModelToml raw = minimal();
  change(raw);
  return raw;
}

// These cases show what the reader tolerates: undeclared keys and tables are skipped, surplus
// array elements are ignored, and records may be arrays in declaration order. Several are the
// accepted neighbours of cases refused above, such as 22 preprocessing elements against 21.
INSTANTIATE_TEST_SUITE_P(
    ManifestRecords, ReadsManifest,
    ::testing::Values(
        ReadCase{"OnlyRequiredTables", document("postprocessing", "{ method = \"softmax\" }"), minimal()},
        ReadCase{"UndeclaredKeysAndTables",
                 document("postprocessing", "{ method = \"softmax\", extra = \"x\" }\n[unknown.nested.deeper]\nk = 1"),
                 minimal()},
        ReadCase{"ModelAsArrayOfThree", document("model", "[\"m\", \"onnx\", \"m.onnx\"]"), minimal()},
        ReadCase{"PreprocessingArrayOf22", document("preprocessing", first_elements(kPreprocessingElements, 22)),
                 minimal_with([](RawModelToml& raw) {
                   // Twenty-two elements are the fewest accepted here, as 21 are refused. The
                   // refusal reports a place, not always the count: five elements give "invalid
                   // length 11", because places 5 to 10 may be left out but place 11, counted from
                   // zero, may not. That place is sample_rate.
                   RawPreprocessing& p = raw.preprocessing;
                   p.method = "letterbox";
                   p.input_size = UnsignedPair{1, 2};
                   p.layout = "nchw";
                   p.normalization = "unit";
                   p.pad_value = 0.5f;
                   p.channel_order = "rgb";
                   p.interpolation = "bilinear";
                   p.pre_crop_square = true;
                   p.resize_size = UnsignedPair{3, 4};
                   p.resize_mode = "exact";
                   p.center_crop = false;
                   p.sample_rate = 16000;
                   p.n_fft = 512;
                   p.hop_length = 160;
                   p.n_mels = 64;
                   // Written as the integer 0 in the array; float fields accept integers.
                   p.fmin = 0.0f;
                   p.fmax = 8000.0f;
                   p.top_db = 80.0f;
                   p.window = "w";
                   p.mel_scale = "m";
                   p.filter_norm = "f";
                   // The element at place 21, whose absence makes the array of 21 fail. Everything
                   // declared after it keeps its default in this case.
                   p.window_samples = 96000;
                 })},
        ReadCase{"PreprocessingArrayBeyond41",
                 document("preprocessing", first_elements(kPreprocessingElements, 41, ", \"more\", 7, {}, []")),
                 minimal_with([](RawModelToml& raw) {
                   // All 41 declared places are filled, and the four elements after them, a
                   // string, a number, a table and an array, are ignored whatever their type. A
                   // new preprocessing field would take the place of the first surplus element, so
                   // the element list has to grow with the record.
                   RawPreprocessing& p = raw.preprocessing;
                   p.method = "letterbox";
                   p.input_size = UnsignedPair{1, 2};
                   p.layout = "nchw";
                   p.normalization = "unit";
                   p.pad_value = 0.5f;
                   p.channel_order = "rgb";
                   p.interpolation = "bilinear";
                   p.pre_crop_square = true;
                   p.resize_size = UnsignedPair{3, 4};
                   p.resize_mode = "exact";
                   p.center_crop = false;
                   p.sample_rate = 16000;
                   p.n_fft = 512;
                   p.hop_length = 160;
                   p.n_mels = 64;
                   p.fmin = 0.0f;
                   p.fmax = 8000.0f;
                   p.top_db = 80.0f;
                   p.window = "w";
                   p.mel_scale = "m";
                   p.filter_norm = "f";
                   p.window_samples = 96000;
                   p.pass_orig_sample_rate = true;
                   p.fill_highfreq = false;
                   p.resampler = "scipy_poly";
                   p.center = true;
                   p.power = 1;
                   p.spec_height = 128;
                   p.resize_factor = 0.5f;
                   p.resize_interpolation = "torch_bilinear";
                   p.frame_rate_hz = 50.0f;
                   p.model_time_frames = 100;
                   // These expected values are double literals, unlike the float ones around them.
                   // 0.025 and 0.025f are different numbers, so adding a suffix here can change
                   // what is compared.
                   p.pcen_smoothing_constant = 0.025;
                   p.pcen_gain = 0.98;
                   p.pcen_bias = 2.0;
                   p.pcen_power = 0.5;
                   p.pcen_eps = 1e-6;
                   p.pcen_input_scale = 1.0;
                   p.spectral_mean_subtraction = true;
                   p.tail_policy = "drop";
                   p.max_input_duration_s = 600.0f;
                 })},
        ReadCase{
            "InlineTableLikeHeader",
            "[model]\nid = \"m\"\nformat = \"onnx\"\nfile = \"m.onnx\"\n[preprocessing]\nmethod = \"resize\"\n"
            "input_size = [640, 480, 3]\n[inference]\nstrategy = \"single\"\n[postprocessing]\nmethod = \"softmax\"\n",
            minimal_with([](RawModelToml& raw) {
              // The text gives [640, 480, 3]; the third number is dropped. Too few are not
              // forgiven: [640] alone is refused with "invalid length 1".
              raw.preprocessing.input_size = UnsignedPair{640, 480};
            })},
        ReadCase{"IntegersAsFloats", document("preprocessing", "{ method = \"resize\", fmin = 50, pcen_gain = 1 }"),
                 minimal_with([](RawModelToml& raw) {
                   // The conversion goes one way only. An integer is accepted for a float field,
                   // while sample_rate = 16000.0 is refused even though it is a whole number.
                   raw.preprocessing.fmin = 50.0f;
                   raw.preprocessing.pcen_gain = 1.0;
                 })},
        ReadCase{"InferenceArrayOfSix", document("inference", "[\"tiled\", \"fp32\", [512, 512], 64, 1.0, 1.0]"),
                 minimal_with([](RawModelToml& raw) {
                   // Six elements are just enough, and five are refused. A single element is
                   // reported as length 2, since precision at place 1 may be left out but
                   // tile_size at place 2 may not.
                   raw.inference.strategy = "tiled";
                   raw.inference.precision = "fp32";
                   raw.inference.tile_size = UnsignedPair{512, 512};
                   raw.inference.tile_overlap = 64;
                   raw.inference.segment_duration_s = 1.0f;
                   raw.inference.segment_stride_s = 1.0f;
                 })},
        ReadCase{"TrtModeAsOneKeyTable",
                 document("inference",
                          "{ strategy = \"single\", trt = { mode = { on_demand = {} }, profile_min = { b = [1], a = "
                          "[-1, 2] } } }"),
                 minimal_with([](RawModelToml& raw) {
                   // The table has to be given a value before its members are set through the
                   // arrow below.
                   raw.inference.trt = TrtConfig{};
                   // The mode may be a plain string or, as in this text, a table whose only key
                   // names the variant. An empty table is refused, and the names are case
                   // sensitive.
                   raw.inference.trt->mode = TrtMode::OnDemand;
                   // The text lists b before a, and the expected profile is still equal.
                   // Dimensions are signed, so -1 is read as it stands.
                   raw.inference.trt->profile_min = TrtShapeProfile{{"a", {-1, 2}}, {"b", {1}}};
                 })},
        ReadCase{"PostprocessingArrayOf23",
                 document("postprocessing",
                          "[\"softmax\", 1, \"a\", 2, 3, 0.5, 0.5, 0.5, 0.5, 0.5, 4, 0.5, true, 5, "
                          "6, 7, 8, 0.5, 0.5, 9, 1.5, 2.5, \"bottom_left\"]"),
                 minimal_with([](RawModelToml& raw) {
                   // Twenty-three of the 24 declared elements are given, which shows that the last
                   // one may be left out. Integers stand in some float places, such as the 1 that
                   // becomes confidence_threshold 1.0.
                   raw.postprocessing.method = "softmax";
                   raw.postprocessing.confidence_threshold = 1.0f;
                   raw.postprocessing.activation = "a";
                   raw.postprocessing.max_classes = 2;
                   raw.postprocessing.frames_per_window = 3;
                   raw.postprocessing.iou_threshold = 0.5f;
                   raw.postprocessing.candidate_threshold = 0.5f;
                   raw.postprocessing.sigma = 0.5f;
                   raw.postprocessing.soft_score_threshold = 0.5f;
                   raw.postprocessing.hard_iou_threshold = 0.5f;
                   raw.postprocessing.max_detections = 4;
                   raw.postprocessing.peak_threshold = 0.5f;
                   raw.postprocessing.adaptive = true;
                   raw.postprocessing.point_to_box_half_size = 5;
                   raw.postprocessing.topk = 6;
                   raw.postprocessing.nms_kernel_time = 7;
                   raw.postprocessing.nms_kernel_freq = 8;
                   raw.postprocessing.detection_threshold = 0.5f;
                   raw.postprocessing.classification_threshold = 0.5f;
                   raw.postprocessing.top_k_per_second = 9;
                   raw.postprocessing.size_time_scale = 1.5;
                   raw.postprocessing.size_frequency_hz_per_unit = 2.5;
                   raw.postprocessing.anchor = "bottom_left";
                 })},
        ReadCase{"OptionalTables",
                 document("postprocessing",
                          "{ method = \"softmax\" }\n"
                          "embedding = [\"v2\"]\ncrop = 2024-01-01\ndrift_reference = {}\n"
                          "provenance = {}\nlabels = [\"l.txt\", \"one_per_line\", \"extra\"]"),
                 minimal_with([](RawModelToml& raw) {
                   // An optional table that is present but empty gives a record with defaults,
                   // which differs from an absent table. The neighbouring case reads embedding =
                   // [] in the same way; here the one element fills version, the first place.
                   raw.embedding = RawEmbedding{};
                   raw.embedding->version = "v2";
                   // The text has a date for crop. The reader treats a date as a table without any
                   // declared key, so a record with no required fields gets its defaults. For
                   // model the same date fails with a missing id.
                   raw.crop = RawCrop{};
                   raw.drift_reference = RawDriftReference{};
                   raw.provenance = RawProvenance{};
                   // Both fields are required, so the array needs two elements; the third,
                   // "extra", is ignored.
                   raw.labels = RawLabels{"l.txt", "one_per_line"};
                 })},
        ReadCase{"EmptyEmbeddingArray", document("postprocessing", "{ method = \"softmax\" }\nembedding = []"),
                 minimal_with([](RawModelToml& raw) { raw.embedding = RawEmbedding{}; })},
        ReadCase{"DriftReferenceSortedByName",
                 document("postprocessing",
                          "{ method = \"softmax\" }\n"
                          "drift_reference = { class_distribution = { dog = 0.5, cat = 1 } }"),
                 minimal_with([](RawModelToml& raw) {
                   // The text names dog before cat, and the integer 1 for cat becomes 1.0.
                   raw.drift_reference = RawDriftReference{{{"cat", 1.0f}, {"dog", 0.5f}}};
                 })},
        ReadCase{
            "LargestSize",
            document("model",
                     "{ id = \"m\", format = \"onnx\", file = \"m.onnx\", onnx_size_bytes = 9223372036854775807 }"),
            minimal_with([](RawModelToml& raw) { raw.model.onnx_size_bytes = 9223372036854775807u; })},
        ReadCase{"FloatBeyondF32Range",
                 document("preprocessing", "{ method = \"resize\", fmax = 1e40, top_db = -inf }"),
                 minimal_with([](RawModelToml& raw) {
                   // 1e40 is beyond the largest float, about 3.4e38, and becomes infinity instead
                   // of an error. Code that uses these values cannot take them to be finite just
                   // because reading succeeded.
                   raw.preprocessing.fmax = std::numeric_limits<float>::infinity();
                   raw.preprocessing.top_db = -std::numeric_limits<float>::infinity();
                 })}),
    CaseName());

// Kept apart from the record cases because NaN is not equal to itself: a whole-record comparison
// would fail even when the value was read correctly.
TEST(ManifestRecords, NanPassesReading) {
  const Result<RawModelToml> read =
      read_raw_model_toml(document("preprocessing", "{ method = \"mel\", top_db = nan }"));
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_TRUE(std::isnan(*read->preprocessing.top_db));
}

}  // namespace
}  // namespace quorvel

/*
 * Drives the ONNX Runtime layer through whole sessions: options are built, a fixture model is
 * opened, tensors are laid over vectors the test owns, and a run goes either through a binding or
 * through lists of names and values. Results are compared with reference floats from fixture
 * files. The tests share one library and environment through test_runtime(), while options,
 * sessions and values are made afresh. Input and output vectors stay in scope until the run is
 * over, because the tensors refer to their memory.
 */
#include "quorvel/gpu/ort/session.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ort_test_support.h"
#include "quorvel/gpu/ort/memory_info.h"
#include "quorvel/gpu/ort/provider_options.h"
#include "quorvel/gpu/ort/session_options.h"
#include "quorvel/gpu/ort/value.h"

namespace quorvel::ort {
namespace {

using testing::fixture_path;
using testing::read_floats;
using testing::test_runtime;

// The value of a session config entry, or "" when absent.
std::string config_entry(const SessionOptions& options, const char* key) {
  const OrtApi& api = test_runtime().library.api();
  // Asks for presence first, so that an absent key gives an empty string without the size query
  // returning an error status that would have to be released.
  int present = 0;
  EXPECT_EQ(api.HasSessionConfigEntry(options.get(), key, &present), nullptr);
  if (present == 0) return "";
  // The entry is read in two calls: with a null buffer the API reports the size needed, and the
  // second call fills a buffer of that size. The size counts the terminating NUL, so "CUDA"
  // reports 5 and the last resize cuts the string back to 4 characters.
  size_t size = 0;
  EXPECT_EQ(api.GetSessionConfigEntry(options.get(), key, nullptr, &size), nullptr);
  std::string value(size, '\0');
  EXPECT_EQ(api.GetSessionConfigEntry(options.get(), key, value.data(), &size), nullptr);
  value.resize(size - 1);
  return value;
}

// Session options as the engine builds them for an ordinary load: all graph
// optimisations, one intra-op thread, CUDA then CPU without arena.
SessionOptions engine_session_options(const std::vector<ProviderOption>& cuda_options) {
  const OrtLibrary& library = test_runtime().library;
  auto options = SessionOptions::create(library);
  // EXPECT is used throughout, since gtest's ASSERT macros return without a value and do not
  // compile in a function that returns one.
  EXPECT_TRUE(options) << options.error().display();
  EXPECT_TRUE(options->set_graph_optimization_level(ORT_ENABLE_ALL));
  EXPECT_TRUE(options->set_intra_op_threads(1));
  auto cuda = CudaProviderOptions::create(library, cuda_options);
  EXPECT_TRUE(cuda) << cuda.error().display();
  auto appended = options->append_provider(*cuda);
  EXPECT_TRUE(appended) << appended.error().display();
  EXPECT_TRUE(options->append_cpu_provider(false));
  return std::move(*options);
}

// Opens a model by its file name in the fixture directory. Some tests pass temporary options,
// which are gone once this call is over; the session does not need them after it has been opened.
Session open_session(const SessionOptions& options, const std::string& model) {
  auto session = Session::open(test_runtime().library, *test_runtime().environment.get(), options, fixture_path(model));
  EXPECT_TRUE(session) << session.error().display();
  return std::move(*session);
}

// The order matters: the bound-memory test expects these pairs back as text in the same sequence,
// written as key=value with a semicolon after each pair.
const std::vector<ProviderOption> kCudaOptions = {
    {"device_id", "0"}, {"use_tf32", "0"}, {"cudnn_conv_algo_search", "HEURISTIC"}};

// Covers both ways to bind an output: scores goes into a buffer the test owns, scores_half into
// memory allocated during the run on the named device.
TEST(OrtSessionTest, CudaSessionOverBoundDeviceMemoryMatchesTheReference) {
  const OrtApi& api = test_runtime().library.api();
  SessionOptions options = engine_session_options(kCudaOptions);
  // The CPU provider was appended as well, yet this entry names CUDA alone, as it records the GPU
  // providers.
  EXPECT_EQ(config_entry(options, "quorvel_standin.execution_providers"), "CUDA");
  EXPECT_EQ(config_entry(options, "quorvel_standin.cuda_provider_options"),
            "device_id=0;use_tf32=0;cudnn_conv_algo_search=HEURISTIC;");
  Session session = open_session(options, "ort_affine.onnx");

  // Ordinary vectors can pass as device memory here because the library's CUDA memory info
  // describes host memory, which OrtStandinTest checks. On a real GPU these pointers would have to
  // be device addresses.
  auto device = MemoryInfo::cuda_device(test_runtime().library, 0);
  ASSERT_TRUE(device) << device.error().display();
  std::vector<float> features = read_floats("ort_affine.features.f32");
  const std::array<std::int64_t, 2> input_shape = {2, 4};
  auto input = Value::tensor_over(api, *device, features.data(), features.size() * sizeof(float), input_shape,
                                  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  ASSERT_TRUE(input) << input.error().display();
  // Prefilled with -1 so that untouched elements can be told from results. Two rows of three
  // scores make the 6 elements.
  std::vector<float> scores(6, -1.0f);
  const std::array<std::int64_t, 2> output_shape = {2, 3};
  auto scores_value = Value::tensor_over(api, *device, scores.data(), scores.size() * sizeof(float), output_shape,
                                         ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  ASSERT_TRUE(scores_value) << scores_value.error().display();

  auto binding = session.create_binding();
  ASSERT_TRUE(binding) << binding.error().display();
  ASSERT_TRUE(binding->bind_input("features", *input));
  ASSERT_TRUE(binding->bind_output("scores", *scores_value));
  ASSERT_TRUE(binding->bind_output_to_device("scores_half", *device));
  auto ran = session.run(*binding);
  ASSERT_TRUE(ran) << ran.error().display();

  // Read straight from the vector and not from an output value, which shows that the run wrote
  // into the bound buffer.
  EXPECT_EQ(scores, read_floats("ort_affine.scores.f32"));
  auto outputs = binding->outputs();
  ASSERT_TRUE(outputs) << outputs.error().display();
  // Outputs come back in the order they were bound: index 0 is scores, index 1 is scores_half.
  ASSERT_EQ(outputs->size(), 2u);
  auto half_shape = (*outputs)[1].shape();
  ASSERT_TRUE(half_shape);
  EXPECT_EQ(*half_shape, (std::vector<std::int64_t>{2, 3}));
  auto widened = (*outputs)[1].float32_values();
  ASSERT_TRUE(widened) << widened.error().display();
  EXPECT_EQ(*widened, read_floats("ort_affine.scores_half.f32"));
}

// Same model and reference data without a binding: the input is a host tensor, and the run itself
// provides the outputs.
TEST(OrtSessionTest, RunOverHostTensorsMatchesTheReference) {
  const OrtApi& api = test_runtime().library.api();
  Session session = open_session(engine_session_options(kCudaOptions), "ort_affine.onnx");
  auto host = MemoryInfo::host(test_runtime().library);
  ASSERT_TRUE(host);
  std::vector<float> features = read_floats("ort_affine.features.f32");
  const std::array<std::int64_t, 2> shape = {2, 4};
  std::vector<Value> inputs;
  auto input = Value::tensor_over(api, *host, features.data(), features.size() * sizeof(float), shape,
                                  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  ASSERT_TRUE(input);
  inputs.push_back(std::move(*input));
  const std::array<const char*, 1> input_names = {"features"};
  // The reverse of the order used in the binding test. Results follow this list, so index 0 is
  // scores_half here and index 1 is scores.
  const std::array<const char*, 2> output_names = {"scores_half", "scores"};

  auto outputs = session.run(input_names, inputs, output_names);
  ASSERT_TRUE(outputs) << outputs.error().display();
  ASSERT_EQ(outputs->size(), 2u);
  auto half_type = (*outputs)[0].element_type();
  ASSERT_TRUE(half_type);
  EXPECT_EQ(*half_type, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16);
  EXPECT_EQ(*(*outputs)[0].float32_values(), read_floats("ort_affine.scores_half.f32"));
  EXPECT_EQ(*(*outputs)[1].float32_values(), read_floats("ort_affine.scores.f32"));
}

// Compares whole descriptions: name, kind, element type and shape. For image, {1, 3, -1, -1} means
// that the first two axes are fixed and the last two are left to the run.
TEST(OrtSessionTest, DeclaredInputsAndOutputsGiveTypesAndDynamicAxesAsMinusOne) {
  Session session = open_session(engine_session_options(kCudaOptions), "ort_probe.onnx");
  const std::vector<ValueInfo> expected_inputs = {
      {"image", ONNX_TYPE_TENSOR, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, {1, 3, -1, -1}},
      {"scale", ONNX_TYPE_TENSOR, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16, {-1}},
  };
  const std::vector<ValueInfo> expected_outputs = {
      {"image_shape", ONNX_TYPE_TENSOR, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, {4}},
      {"scale_copy", ONNX_TYPE_TENSOR, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16, {-1}},
  };
  auto inputs = session.inputs();
  ASSERT_TRUE(inputs) << inputs.error().display();
  EXPECT_EQ(*inputs, expected_inputs);
  auto outputs = session.outputs();
  ASSERT_TRUE(outputs) << outputs.error().display();
  EXPECT_EQ(*outputs, expected_outputs);
}

// The probe model has one int64 and one float16 output, so a single run gives both a refused and
// an accepted conversion.
TEST(OrtSessionTest, Float32ValuesRefusesTensorsOfOtherElementTypes) {
  const OrtApi& api = test_runtime().library.api();
  Session session = open_session(engine_session_options(kCudaOptions), "ort_probe.onnx");
  auto host = MemoryInfo::host(test_runtime().library);
  ASSERT_TRUE(host);
  // 30 elements for shape {1, 3, 2, 5}; the sizes 2 and 5 fill the two open axes of the model's
  // image input.
  std::vector<float> image(1 * 3 * 2 * 5, 0.5f);
  std::vector<std::uint16_t> scale = {0x3c00};  // 1.0 in binary16
  const std::array<std::int64_t, 4> image_shape = {1, 3, 2, 5};
  const std::array<std::int64_t, 1> scale_shape = {1};
  std::vector<Value> inputs;
  inputs.push_back(*Value::tensor_over(api, *host, image.data(), image.size() * sizeof(float), image_shape,
                                       ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
  inputs.push_back(*Value::tensor_over(api, *host, scale.data(), scale.size() * sizeof(std::uint16_t), scale_shape,
                                       ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16));
  const std::array<const char*, 2> input_names = {"image", "scale"};
  const std::array<const char*, 2> output_names = {"image_shape", "scale_copy"};

  auto outputs = session.run(input_names, inputs, output_names);
  ASSERT_TRUE(outputs) << outputs.error().display();
  auto shape_values = (*outputs)[0].float32_values();
  ASSERT_FALSE(shape_values);
  // 7 is the value of ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, the declared type of image_shape.
  EXPECT_EQ(shape_values.error().display(), "ONNX Runtime error: tensor element type 7 is not float or float16");
  EXPECT_EQ(*(*outputs)[1].float32_values(), std::vector<float>{1.0f});
}

// One failed bind makes the whole binding unusable, but not the session or the input value: both
// are used again with the fresh binding.
TEST(OrtSessionTest, FailedBindInputDropsTheBindingAndAFreshOneWorks) {
  const OrtApi& api = test_runtime().library.api();
  Session session = open_session(engine_session_options(kCudaOptions), "ort_affine.onnx");
  auto device = MemoryInfo::cuda_device(test_runtime().library, 0);
  ASSERT_TRUE(device);
  std::vector<float> features = read_floats("ort_affine.features.f32");
  const std::array<std::int64_t, 2> shape = {2, 4};
  auto input = Value::tensor_over(api, *device, features.data(), features.size() * sizeof(float), shape,
                                  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  ASSERT_TRUE(input);

  auto binding = session.create_binding();
  ASSERT_TRUE(binding);
  auto failed = binding->bind_input("no_such_input", *input);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "ONNX Runtime error: Failed to find input name in the mapping: no_such_input");
  EXPECT_FALSE(binding->usable());

  auto fresh = session.create_binding();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->bind_input("features", *input));
  EXPECT_TRUE(fresh->bind_output_to_device("scores", *device));
  // Runs with scores alone bound, so an output of the model may be left unbound.
  EXPECT_TRUE(session.run(*fresh));
}

TEST(OrtSessionTest, MissingModelFileGivesOnnxRuntimesMessage) {
  SessionOptions options = engine_session_options(kCudaOptions);
  // Calls Session::open directly, since open_session() dereferences its result and this test
  // expects an error.
  auto session = Session::open(test_runtime().library, *test_runtime().environment.get(), options,
                               fixture_path("no_such_model.onnx"));
  ASSERT_FALSE(session);
  const std::string path = fixture_path("no_such_model.onnx");
  EXPECT_EQ(session.error().display(), "ONNX Runtime error: Load model from " + path + " failed:Load model " + path +
                                           " failed. File doesn't exist");
}

}  // namespace
}  // namespace quorvel::ort

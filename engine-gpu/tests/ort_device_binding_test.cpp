// A session with the CUDA provider requested, as the engine builds it, reading
// and writing buffers of the CUDA device through IO binding.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "ort_test_support.h"
#include "quorvel/gpu/cuda/device_buffer.h"
#include "quorvel/gpu/ort/float16.h"
#include "quorvel/gpu/ort/memory_info.h"
#include "quorvel/gpu/ort/provider_options.h"
#include "quorvel/gpu/ort/session.h"
#include "quorvel/gpu/ort/session_options.h"
#include "quorvel/gpu/ort/value.h"

namespace quorvel::ort {
namespace {

using testing::fixture_path;
using testing::read_floats;
using testing::test_runtime;

// Wraps the buffer's memory without copying it: what the test reads back from the output buffers
// is what the session wrote through these values. The buffer must therefore outlive the value. The
// pointer is a device address, not one to read on the host, and the const reference does not stop
// the session from writing to the memory behind it.
Result<Value> tensor_over(const MemoryInfo& device, const cuda::DeviceBuffer& buffer,
                          std::span<const std::int64_t> shape, ONNXTensorElementDataType type) {
  return Value::tensor_over(test_runtime().library.api(), device, reinterpret_cast<void*>(buffer.device_pointer()),
                            buffer.size_bytes(), shape, type);
}

TEST(OrtDeviceBindingTest, CudaSessionOverDeviceBuffersMatchesTheReference) {
  const OrtLibrary& library = test_runtime().library;
  auto context = cuda::CudaContext::open(0);
  ASSERT_TRUE(context) << context.error().display();
  const cuda::CudaStream stream = cuda::CudaStream::default_stream(*context);

  auto options = SessionOptions::create(library);
  ASSERT_TRUE(options);
  ASSERT_TRUE(options->set_graph_optimization_level(ORT_ENABLE_ALL));
  ASSERT_TRUE(options->set_intra_op_threads(1));
  auto cuda_options =
      CudaProviderOptions::create(library, std::vector<ProviderOption>{{"device_id", "0"}, {"use_tf32", "1"}});
  ASSERT_TRUE(cuda_options);
  ASSERT_TRUE(options->append_provider(*cuda_options));
  // Providers take priority in the order they are appended, so CUDA is offered the graph first and
  // the CPU takes what is left.
  ASSERT_TRUE(options->append_cpu_provider(false));
  auto session = Session::open(library, *test_runtime().environment.get(), *options, fixture_path("ort_affine.onnx"));
  ASSERT_TRUE(session) << session.error().display();

  const std::vector<float> features = read_floats("ort_affine.features.f32");
  auto input_buffer = cuda::clone_htod<float>(stream, features, "features upload");
  ASSERT_TRUE(input_buffer) << input_buffer.error().display();
  // The 6 elements are the 2 × 3 output. Starting from zeros, an output the session failed to
  // write reads back as zeros instead of leftover memory.
  auto scores_buffer = cuda::DeviceBuffer::alloc_zeros(stream, 6 * sizeof(float), "scores buffer");
  ASSERT_TRUE(scores_buffer) << scores_buffer.error().display();
  auto half_buffer = cuda::DeviceBuffer::alloc_zeros(stream, 6 * sizeof(std::uint16_t), "half buffer");
  ASSERT_TRUE(half_buffer) << half_buffer.error().display();
  // The session is not given this stream, so work still queued on it has to finish before the run
  // reads and writes the buffers.
  ASSERT_TRUE(stream.synchronize("uploads"));

  // The index has to agree with the context opened above and with the device_id option, since the
  // buffers live on that device.
  auto device = MemoryInfo::cuda_device(library, 0);
  ASSERT_TRUE(device);
  const std::array<std::int64_t, 2> input_shape = {2, 4};
  const std::array<std::int64_t, 2> output_shape = {2, 3};
  auto input = tensor_over(*device, *input_buffer, input_shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  auto scores = tensor_over(*device, *scores_buffer, output_shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  auto half = tensor_over(*device, *half_buffer, output_shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16);
  ASSERT_TRUE(input && scores && half);

  auto binding = session->create_binding();
  ASSERT_TRUE(binding);
  ASSERT_TRUE(binding->bind_input("features", *input));
  // Binding existing values makes the session write into these buffers instead of allocating its
  // own outputs; names, shapes and element types have to match the graph.
  ASSERT_TRUE(binding->bind_output("scores", *scores));
  ASSERT_TRUE(binding->bind_output("scores_half", *half));
  auto ran = session->run(*binding);
  ASSERT_TRUE(ran) << ran.error().display();

  std::vector<float> scores_on_host(6);
  std::vector<std::uint16_t> halves_on_host(6);
  ASSERT_TRUE(cuda::copy_to_host<float>(stream, *scores_buffer, scores_on_host, "scores download"));
  ASSERT_TRUE(cuda::copy_to_host<std::uint16_t>(stream, *half_buffer, halves_on_host, "half download"));
  // The downloads may still be pending until this returns, so the host vectors are compared only
  // afterwards.
  ASSERT_TRUE(stream.synchronize("downloads"));
  EXPECT_EQ(scores_on_host, read_floats("ort_affine.scores.f32"));
  std::vector<float> widened;
  // A float holds each half-precision value exactly, so widening adds no rounding and the results
  // can be compared for equality.
  for (std::uint16_t bits : halves_on_host) widened.push_back(widen_float16(bits));
  EXPECT_EQ(widened, read_floats("ort_affine.scores_half.f32"));
}

}  // namespace
}  // namespace quorvel::ort

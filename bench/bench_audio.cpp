// The network's share of an audio road: one model's bare ONNX Runtime
// session, built as the engine builds its audio sessions (CUDA, then CPU; the
// stand-in runs it on every core here), run over `items` inputs of one shape
// in batches of at most `batch` from host memory, after one warm-up batch.
// Prints one JSON line: {"wall_s": ..., "cpu_s": ...} of the timed runs.
// Usage: bench_audio <onnx file> <items> <batch> <dimension of one item>...
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "quorvel/gpu/engine/engine.h"
#include "quorvel/gpu/models/image_session.h"
#include "quorvel/gpu/models/ort_runtime.h"
#include "quorvel/gpu/ort/memory_info.h"
#include "quorvel/gpu/ort/value.h"
#include "quorvel/gpu/trt/ep.h"

namespace quorvel::bench {
namespace {

namespace fs = std::filesystem;

// Adds user and system time over every thread of the process, so work spread across several cores
// can make a difference of two readings exceed the wall time between them.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

ort::Session audio_session(const cuda::CudaContext& context, const fs::path& onnx_path) {
  // The plan below keeps only the addresses of this identity and of the path, so both must stay
  // alive until the providers have been built from it.
  const trt::GpuIdentity identity = or_exit(trt::GpuIdentity::from_context(context), "GPU identity");
  const trt::TrtEpBuilder plan{
      .compute_stream = std::nullopt,
      .device_ordinal = static_cast<int>(context.ordinal()),
      .tf32_override = false,
      .convolution_search = trt::ConvolutionSearch::Default,
      .model_id = onnx_path.stem().string(),
      .gpu_identity = &identity,
      .onnx_path = &onnx_path,
      .descriptor = "bench_audio",
      .trt_settings = nullptr,
  };
  const std::vector<trt::ProviderRegistration> providers = or_exit(plan.execution_providers(), "providers");
  return or_exit(models::open_session_with_providers(providers, onnx_path, models::ImageSessionSettings{}), "session");
}

int run(const fs::path& onnx_path, std::size_t items, std::size_t batch, const std::vector<std::int64_t>& item_shape) {
  // Declared before the session, which is built on this engine's context, so that it is destroyed
  // after it.
  const std::unique_ptr<Engine> engine =
      or_exit(Engine::create(EngineConfig(Device::auto_select(), onnx_path.parent_path())), "engine");
  ort::Session session = audio_session(*engine->inner()->context, onnx_path);
  const models::SessionDeclarations declared = or_exit(models::read_declarations(session), "declarations");
  const models::OrtRuntime* runtime = or_exit(models::ort_runtime(), "ONNX Runtime");
  const ort::MemoryInfo host = or_exit(ort::MemoryInfo::host(runtime->library), "memory");

  // Values in one item, the product of its dimensions: 80 x 3000 gives 240000.
  std::size_t item_values = 1;
  for (const std::int64_t dimension : item_shape) item_values *= static_cast<std::size_t>(dimension);
  // Sized for a full batch and filled once from a fixed seed. Every batch reads from the start of
  // this buffer, so generating input costs no timed work and repeated runs see the same numbers.
  std::vector<float> inputs(batch * item_values);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (float& value : inputs) value = uniform(random);

  // These strings own the characters that the pointer arrays below refer to, so they must outlive
  // every run. Only the first declared input and output take part.
  const std::string input_name = declared.inputs.front().name;
  const std::string output_name = declared.outputs.front().name;
  const std::array<const char*, 1> input_names = {input_name.c_str()};
  const std::array<const char*, 1> output_names = {output_name.c_str()};
  // Puts the batch size before the item's dimensions: 4 items of 80 x 3000 make the shape 4 x 80 x
  // 3000, over 3840000 bytes of floats. `count` must not exceed `batch`, the buffer's capacity.
  const auto run_batch = [&](std::size_t count) {
    std::vector<std::int64_t> shape = {static_cast<std::int64_t>(count)};
    shape.insert(shape.end(), item_shape.begin(), item_shape.end());
    const ort::Value input = or_exit(
        ort::Value::tensor_over(runtime->library.api(), host, inputs.data(), count * item_values * sizeof(float), shape,
                                ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT),
        "input tensor");
    auto outputs = or_exit(session.run(input_names, std::span<const ort::Value>(&input, 1), output_names), "run");
    or_exit(outputs.front().float32_values(), "output");
  };

  // Uses the same shape as the first timed batch, so first-run setup for that shape stays out of
  // the figures.
  run_batch(std::min(batch, items));
  const double cpu_start = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  // The last batch takes what is left: 10 items in batches of 4 run as 4, 4 and 2.
  for (std::size_t first = 0; first < items; first += batch) run_batch(std::min(batch, items - first));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("{\"wall_s\": %.6f, \"cpu_s\": %.6f}\n", wall, cpu_seconds() - cpu_start);
  return 0;
}

}  // namespace
}  // namespace quorvel::bench

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <onnx file> <items> <batch> <dimension of one item>...\n", argv[0]);
    return 2;
  }
  std::vector<std::int64_t> item_shape;
  for (int arg = 4; arg < argc; ++arg) item_shape.push_back(std::atoll(argv[arg]));
  const auto items = static_cast<std::size_t>(std::atoll(argv[2]));
  // At least 1, since the timed loop advances by this amount and would never end with 0.
  const auto batch = static_cast<std::size_t>(std::max(1LL, std::atoll(argv[3])));
  return quorvel::bench::run(argv[1], items, batch, item_shape);
}

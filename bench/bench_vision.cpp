// Figures for the image road on the machine at hand, for each detector:
//   (a) the engine's detect per image (file read, decode, letterbox, run, decode),
//       with the median of each stage,
//   (a2) the engine's detect over the whole list (detect_each, the next images
//       decoded ahead on helpers), per image, with the calling thread's own
//       CPU time per image (the share no helper can take), and for the
//       camera-trap list the same with the helpers limited to 1, 2 and 4,
//   (b) the bare session run of the same detector, built as the runner builds
//       it, on a tensor already in device memory (the floor of (a)),
// and for the image encoder:
//   (c) embedding throughput of a 64-image batch with the overlapped decode
//       workers, and prepared image by image on the calling thread instead.
// Usage: bench_vision <data folder written by gen_bench_data.py>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "jpeg_files.h"
#include "quorvel/gpu/engine/engine.h"
#include "quorvel/gpu/models/encoder.h"
#include "quorvel/gpu/models/image_session.h"
#include "quorvel/gpu/models/ort_runtime.h"
#include "quorvel/gpu/models/yolo.h"
#include "quorvel/gpu/ort/memory_info.h"
#include "quorvel/gpu/ort/value.h"
#include "quorvel/gpu/requests/ahead_limits.h"
#include "quorvel/gpu/requests/detect.h"
#include "quorvel/gpu/requests/embed.h"
#include "quorvel/gpu/requests/embed_chunk_size.h"
#include "quorvel/types/float_text.h"
#include "quorvel/types/logging.h"

namespace quorvel::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDetectRounds = 3;
constexpr int kBatchRounds = 5;
constexpr int kWarmupRuns = 3;
constexpr std::size_t kEmbedBatch = 64;
constexpr int kEmbedRounds = 5;

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t middle = samples.size() / 2;
  return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

// Milliseconds one call of `run` takes; a failed run ends the program.
double time_ms(const std::function<Result<void>()>& run) {
  const Clock::time_point start = Clock::now();
  or_exit(run(), "bench run");
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string ms(double value) { return fixed_decimal(value, 2) + " ms"; }

// The detector's "detect stages" trace fields (microseconds), one list per field.
class StageRecorder {
 public:
  StageRecorder() {
    previous_ = set_log_sink(std::make_shared<const LogSink>([this](const LogEvent& event) {
      if (event.target != "quorvel_engine_gpu::yolo") return;
      const std::lock_guard lock(mutex_);
      for (const LogField& field : event.fields) stages_[field.key].push_back(std::stod(field.value) / 1000.0);
    }));
  }
  StageRecorder(const StageRecorder&) = delete;
  StageRecorder& operator=(const StageRecorder&) = delete;
  ~StageRecorder() { set_log_sink(previous_); }

  void clear() {
    const std::lock_guard lock(mutex_);
    stages_.clear();
  }
  std::string medians() const {
    const std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& [field, samples] : stages_) {
      // "t_decode_us" reads "decode"; the values were turned into milliseconds above.
      const std::string stage = field.substr(2, field.size() - 5);
      text += "  " + stage + " " + ms(median(samples));
    }
    return text;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<double>> stages_;
  std::shared_ptr<const LogSink> previous_;
};

// (a): every image, kDetectRounds times, after a warm-up.
double engine_detect_ms(const ModelHandle& detector, const std::vector<fs::path>& images, StageRecorder& stages) {
  const auto detect_one = [&](const fs::path& image) -> Result<void> {
    auto result = detect::detect(detector, image, {});
    if (!result) return std::move(result).error();
    return ok();
  };
  for (int run = 0; run < kWarmupRuns; ++run) time_ms([&] { return detect_one(images.front()); });
  stages.clear();
  std::vector<double> samples;
  for (int round = 0; round < kDetectRounds; ++round) {
    for (const fs::path& image : images) samples.push_back(time_ms([&] { return detect_one(image); }));
  }
  return median(samples);
}

// The CPU time of `clock` (the calling thread's, or the process's) in milliseconds.
double cpu_ms(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Medians per image of one (a2) measure.
struct BatchFigures {
  double wall_ms;
  double calling_thread_cpu_ms;
  double process_cpu_ms;
};

// (a2): the whole list through detect_each within `limits`, kBatchRounds
// times after a warm-up; the medians of batch time / image count.
BatchFigures engine_detect_each(const ModelHandle& detector, const std::vector<fs::path>& images,
                                const requests::AheadLimits& limits) {
  const std::vector<ImageInput> inputs(images.begin(), images.end());
  const auto detect_all = [&]() -> Result<void> {
    std::optional<QuorvelEngineError> failure;
    detect::detect_each(
        detector, inputs, {},
        [&](std::size_t, Result<DetectResult> outcome) {
          if (!outcome) failure = std::move(outcome).error();
          return !failure;
        },
        limits);
    if (failure) return std::move(*failure);
    return ok();
  };
  time_ms(detect_all);
  std::vector<double> wall;
  std::vector<double> calling_thread;
  std::vector<double> process;
  const auto count = static_cast<double>(images.size());
  for (int round = 0; round < kBatchRounds; ++round) {
    const double thread_start = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    const double process_start = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
    wall.push_back(time_ms(detect_all) / count);
    calling_thread.push_back((cpu_ms(CLOCK_THREAD_CPUTIME_ID) - thread_start) / count);
    process.push_back((cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - process_start) / count);
  }
  return {median(wall), median(calling_thread), median(process)};
}

// (b): the detector's session, built as the runner builds it, run on one
// prepared tensor of its input size in device memory.
double bare_session_ms(const Engine& engine, const ModelHandle& detector, std::size_t runs) {
  const ModelManifest& manifest = *detector.model().manifest;
  const std::shared_ptr<const cuda::CudaContext>& context = engine.inner()->context;
  const models::ImageSessionSettings settings{
      .thread_count = 1, .convolution_search = yolo::convolution_search_from_environment(), .name_steps = false};
  const std::optional<fs::path> onnx_path =
      models::onnx_file_path(manifest, engine.inner()->model_dir() / detector.id());
  if (!onnx_path) or_exit(Result<void>(QuorvelEngineError::message("no ONNX file for the precision")), "model file");
  ort::Session session = or_exit(models::build_image_session(*context, manifest, *onnx_path, settings), "session");
  const models::OrtRuntime* runtime = or_exit(models::ort_runtime(), "ONNX Runtime");

  const auto [width, height] = manifest.input_size.value();
  const std::vector<float> letterboxed(std::size_t{3} * width * height, 114.0f / 255.0f);
  const cuda::CudaStream stream = cuda::CudaStream::default_stream(context);
  const cuda::DeviceBuffer tensor =
      or_exit(cuda::clone_htod<float>(stream, letterboxed, "bench tensor upload"), "tensor upload");
  or_exit(stream.synchronize("bench upload sync"), "synchronise");
  const ort::MemoryInfo memory = or_exit(ort::MemoryInfo::cuda_device(runtime->library, context->ordinal()), "memory");
  const std::array<std::int64_t, 4> shape = {1, 3, height, width};
  const ort::Value input =
      or_exit(ort::Value::tensor_over(runtime->library.api(), memory, reinterpret_cast<void*>(tensor.device_pointer()),
                                      tensor.size_bytes(), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT),
              "input tensor");
  auto declared = or_exit(models::read_declarations(session), "declarations");
  const std::string input_name = declared.inputs.front().name;
  const std::string output_name = declared.outputs.front().name;
  const std::array<const char*, 1> input_names = {input_name.c_str()};
  const std::array<const char*, 1> output_names = {output_name.c_str()};
  const auto run_once = [&]() -> Result<void> {
    auto outputs = session.run(input_names, std::span<const ort::Value>(&input, 1), output_names);
    if (!outputs) return std::move(outputs).error();
    // The engine reads the rows back to the host too.
    auto rows = outputs->front().float32_values();
    if (!rows) return std::move(rows).error();
    return ok();
  };
  for (int run = 0; run < kWarmupRuns; ++run) time_ms(run_once);
  std::vector<double> samples;
  for (std::size_t run = 0; run < runs; ++run) samples.push_back(time_ms(run_once));
  return median(samples);
}

// (c) without the overlap: the same chunks, each prepared on the calling
// thread with the shared decoder and then inferred.
Result<void> embed_sequentially(const Engine& engine, const ModelHandle& encoder_handle,
                                const std::vector<ImageInput>& images) {
  const EngineInner& inner = *engine.inner();
  const EncoderModel& encoder = *std::get<std::shared_ptr<EncoderModel>>(encoder_handle.model().inner);
  const std::size_t chunk_size = embed::inference_chunk_size();
  for (std::size_t begin = 0; begin < images.size(); begin += chunk_size) {
    const Clock::time_point start = Clock::now();
    const std::size_t end = std::min(images.size(), begin + chunk_size);
    std::vector<PreprocessedImage> prepared;
    {
      GuardedDecoder::Access decoder = inner.shared_decoder.lock(encoder_handle.id());
      for (std::size_t index = begin; index < end; ++index) {
        QUORVEL_TRY(PreprocessedImage one, encoder.preprocess(inner.runner_request(&decoder.decoder), images[index]));
        prepared.push_back(std::move(one));
      }
    }
    auto results = encoder.infer_prepared(inner.context, prepared, start);
    if (!results) return std::move(results).error();
  }
  return ok();
}

void report_embedding(const Engine& engine, const ModelHandle& encoder, const std::vector<fs::path>& files) {
  std::vector<ImageInput> images;
  for (std::size_t index = 0; index < kEmbedBatch; ++index) images.emplace_back(files[index % files.size()]);
  const auto overlapped = [&]() -> Result<void> {
    auto results = embed::embed_batch(encoder, images);
    if (!results) return std::move(results).error();
    return ok();
  };
  const auto sequential = [&] { return embed_sequentially(engine, encoder, images); };
  time_ms(overlapped);
  time_ms(sequential);
  std::vector<double> overlapped_ms;
  std::vector<double> sequential_ms;
  for (int round = 0; round < kEmbedRounds; ++round) {
    overlapped_ms.push_back(time_ms(overlapped));
    sequential_ms.push_back(time_ms(sequential));
  }
  const double with_workers = median(overlapped_ms);
  const double without = median(sequential_ms);
  const auto per_second = [](double batch_ms) {
    return fixed_decimal(static_cast<double>(kEmbedBatch) * 1000.0 / batch_ms, 1) + " images/s";
  };
  std::printf("(c) embedding batch of %zu images, chunks of %zu, %zu decode workers, median of %d:\n", kEmbedBatch,
              embed::inference_chunk_size(), engine.encoder_decode_workers(), kEmbedRounds);
  std::printf("    overlapped decode workers      %12s  %s\n", ms(with_workers).c_str(),
              per_second(with_workers).c_str());
  std::printf("    sequential, same chunks        %12s  %s\n", ms(without).c_str(), per_second(without).c_str());
  std::printf("    speed-up                       %12s\n", fixed_decimal(without / with_workers, 2).c_str());
}

std::vector<fs::path> jpeg_files_or_exit(const fs::path& folder) {
  std::vector<fs::path> images = jpeg_files(folder);
  if (images.empty()) {
    std::fprintf(stderr, "no JPEGs in %s\n", folder.c_str());
    std::exit(1);
  }
  return images;
}

// (a) and (b) for one detector over one picture set.
void report_detector(Engine& engine, const std::string& model_id, const fs::path& image_folder) {
  const ModelHandle detector = or_exit(engine.get_or_load_model(model_id), "detector");
  const std::vector<fs::path> images = jpeg_files_or_exit(image_folder);
  StageRecorder stages;
  const double engine_ms = engine_detect_ms(detector, images, stages);
  const std::string stage_medians = stages.medians();
  const BatchFigures batch = engine_detect_each(detector, images, requests::AheadLimits::for_images());
  const double bare_ms = bare_session_ms(engine, detector, images.size() * kDetectRounds);
  const auto [width, height] = detector.model().manifest->input_size.value();
  std::printf("detector %s (%u x %u) over %zu JPEGs in %s, median of %zu:\n", model_id.c_str(), width, height,
              images.size(), image_folder.filename().c_str(), images.size() * kDetectRounds);
  std::printf("(a) engine detect per image        %12s\n", ms(engine_ms).c_str());
  std::printf("    stages:%s\n", stage_medians.c_str());
  std::printf("(a2) engine detect over the list, per image %s (median of %d rounds, %zu helpers at most)\n",
              ms(batch.wall_ms).c_str(), kBatchRounds, requests::AheadLimits::for_images().helpers);
  std::printf("    CPU per image: calling thread %12s   process %12s\n", ms(batch.calling_thread_cpu_ms).c_str(),
              ms(batch.process_cpu_ms).c_str());
  std::printf("(b) bare session run on a tensor   %12s\n", ms(bare_ms).c_str());
  std::printf("    (a) / (b)                      %12s\n", fixed_decimal(engine_ms / bare_ms, 3).c_str());
  std::printf("    (a2) / (b)                     %12s\n", fixed_decimal(batch.wall_ms / bare_ms, 3).c_str());
}

// (a2) over a list repeated `repeats` times (long lists are how camera-trap
// batches run), with the helpers limited to 1, 2, 4 and as many as the machine gives.
void report_helper_limits(Engine& engine, const std::string& model_id, const fs::path& image_folder,
                          std::size_t repeats) {
  const ModelHandle detector = or_exit(engine.get_or_load_model(model_id), "detector");
  const std::vector<fs::path> files = jpeg_files_or_exit(image_folder);
  std::vector<fs::path> images;
  for (std::size_t repeat = 0; repeat < repeats; ++repeat) images.insert(images.end(), files.begin(), files.end());
  const requests::AheadLimits machine = requests::AheadLimits::for_images();
  std::printf("detector %s over the %zu JPEGs in %s, listed %zu times, by helper limit:\n", model_id.c_str(),
              files.size(), image_folder.filename().c_str(), repeats);
  for (const std::size_t helpers : {std::size_t{1}, std::size_t{2}, std::size_t{4}, machine.helpers}) {
    const BatchFigures batch =
        engine_detect_each(detector, images, {helpers, machine.byte_budget, machine.first_window});
    std::printf("(a2) %2zu helpers: per image %10s   CPU per image: calling thread %10s   process %10s\n", helpers,
                ms(batch.wall_ms).c_str(), ms(batch.calling_thread_cpu_ms).c_str(), ms(batch.process_cpu_ms).c_str());
  }
}

int run(const fs::path& data) {
  std::unique_ptr<Engine> engine =
      or_exit(Engine::create(EngineConfig(Device::auto_select(), data / "models")), "engine");
  report_detector(*engine, "bench_face", data / "images" / "small");
  // The pictures whose decode takes longer than the rest of their detect.
  report_detector(*engine, "bench_face", data / "images" / "large");
  report_detector(*engine, "bench_yolo", data / "images" / "1080p");
  // The default letterbox filters each output pixel's whole window; the 2 x 2
  // bilinear leaves the decode as the longest step.
  report_helper_limits(*engine, "bench_face", data / "images" / "camera", 4);
  report_helper_limits(*engine, "bench_face_cv2", data / "images" / "camera", 4);
  const ModelHandle encoder = or_exit(engine->get_or_load_model("bench_encoder"), "encoder");
  report_embedding(*engine, encoder, jpeg_files_or_exit(data / "images" / "1080p"));
  return 0;
}

}  // namespace
}  // namespace quorvel::bench

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <bench data folder>\n", argv[0]);
    return 2;
  }
  return quorvel::bench::run(argv[1]);
}

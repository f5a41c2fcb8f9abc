#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "quorvel/core/postprocess/kovabin_v5a.h"
#include "quorvel/core/postprocess/retinanet_soft_nms.h"
#include "quorvel/core/postprocess/rtdetr_topk.h"
#include "quorvel/core/postprocess/yolo_e2e.h"
#include "quorvel/core/preprocess_sizes.h"
#include "quorvel/gpu/decode/host_upload.h"
#include "quorvel/gpu/kernels/letterbox.h"
#include "quorvel/gpu/kernels/resize.h"
#include "quorvel/gpu/models/image_source.h"
#include "quorvel/gpu/models/runner_support.h"
#include "quorvel/gpu/models/session_input.h"
#include "quorvel/gpu/models/yolo.h"
#include "quorvel/gpu/ort/value.h"
#include "quorvel/gpu/profile.h"
#include "quorvel/types/logging.h"

namespace quorvel {
namespace {

using models::Clock;

double milliseconds(Clock::duration duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
  return (static_cast<double>(seconds.count()) + static_cast<double>(nanoseconds.count()) / 1e9) * 1000.0;
}

std::uint64_t microseconds(Clock::duration duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
  return static_cast<std::uint64_t>(seconds.count()) * 1'000'000 +
         static_cast<std::uint64_t>(nanoseconds.count()) / 1000;
}

// The model tensor of one image and the size it was made at.
struct PreparedTensor {
  cuda::DeviceBuffer tensor;
  std::uint32_t width;
  std::uint32_t height;
  std::optional<PreprocessMeta> letterbox;
};

// Makes an owned rows × columns copy of the first output; the texts name
// "yolo_e2e" whatever the method, as they always have.
Result<DetectorOutput> to_rows(const ort::Value& output) {
  auto shape = output.shape();
  if (!shape) return models::ort_step_error("output shape", shape.error());
  auto values = output.float32_values();
  if (!values) return models::ort_step_error("extract output", values.error());
  const std::vector<std::int64_t>& dims = *shape;
  if (dims.size() == 2) {
    return DetectorOutput{std::move(*values), static_cast<std::size_t>(dims[0]), static_cast<std::size_t>(dims[1])};
  }
  if (dims.size() == 3 && dims[0] == 1) {
    return DetectorOutput{std::move(*values), static_cast<std::size_t>(dims[1]), static_cast<std::size_t>(dims[2])};
  }
  return QuorvelEngineError::ort("yolo_e2e output shape unexpected: " + models::dims_text(dims));
}

// What preparation and decoding read of the runner.
struct DetectorSettings {
  const ModelManifest& manifest;
  std::span<const std::string> labels;
  UnsignedPair input_size;
  float pad_value;
  float default_threshold;
  bool bgr;
};

Result<PreparedTensor> prepare(const cuda::CudaStream& stream, const kernels::LetterboxKernel& letterbox_kernel,
                               const kernels::ResizeKernel* resize_kernel, const GpuRgbImage& source,
                               const DetectorSettings& settings) {
  const Interpolation interpolation = settings.manifest.interpolation.value_or(Interpolation::Bilinear);
  const auto [first, second] = settings.input_size;
  switch (settings.manifest.preprocess_method.kind()) {
    case PreprocessKind::Letterbox: {
      QUORVEL_TRY(letterbox::LetterboxedTensor letterboxed,
                  letterbox::letterbox_gpu(stream, letterbox_kernel, source, first, second, settings.pad_value,
                                           settings.bgr, interpolation));
      return PreparedTensor{std::move(letterboxed.tensor), first, second, letterboxed.meta};
    }
    case PreprocessKind::Resize: {
      if (resize_kernel == nullptr) {
        return QuorvelEngineError::invalid_manifest("rtdetr_topk with resize preprocessing requires a ResizeKernel");
      }
      QUORVEL_TRY(cuda::DeviceBuffer tensor,
                  resize::resize_gpu_with_rounding(stream, *resize_kernel, source, first, second, settings.bgr,
                                                   kUnitStats, interpolation, false));
      return PreparedTensor{std::move(tensor), first, second, std::nullopt};
    }
    case PreprocessKind::ResizeMinMax: {
      if (resize_kernel == nullptr) {
        return QuorvelEngineError::invalid_manifest("resize_min_max preprocessing requires a ResizeKernel");
      }
      const auto [width, height] = preprocess::min_max_side_dims(source.width, source.height, first, second);
      QUORVEL_TRY(cuda::DeviceBuffer tensor,
                  resize::resize_gpu_with_rounding(stream, *resize_kernel, source, width, height, settings.bgr,
                                                   kImagenetStats, interpolation, false));
      return PreparedTensor{std::move(tensor), width, height, std::nullopt};
    }
    default:
      // The load refuses every other method.
      return QuorvelEngineError::invalid_manifest("YoloModel cannot preprocess " +
                                                  std::string(settings.manifest.preprocess_method.spelling()));
  }
}

Result<std::vector<Detection>> decode_output(const DetectorOutput& output, const DetectOverrides& overrides,
                                             const PreparedTensor& prepared, const DetectorSettings& settings) {
  const auto view = postprocess::TensorView2d::contiguous(output.values, {output.rows, output.columns});
  const PostprocessMethod& method = settings.manifest.postprocess_method;
  if (std::holds_alternative<postprocess::YoloE2e>(method.settings)) {
    return postprocess::try_yolo_e2e(view, settings.labels, overrides, *prepared.letterbox,
                                     settings.default_threshold);
  }
  if (const auto* kovabin = std::get_if<postprocess::KovabinV5a>(&method.settings)) {
    return postprocess::try_kovabin_v5a(view, settings.labels, overrides, *prepared.letterbox,
                                        settings.default_threshold, kovabin->iou_threshold);
  }
  if (const auto* rtdetr = std::get_if<postprocess::RtDetrTopk>(&method.settings)) {
    std::optional<std::size_t> topk;
    if (rtdetr->topk) topk = static_cast<std::size_t>(*rtdetr->topk);
    return postprocess::try_rtdetr_topk_with_limit(view, settings.labels, overrides, topk,
                                                   settings.default_threshold);
  }
  if (const auto* retinanet = std::get_if<postprocess::RetinaNetSoftNms>(&method.settings)) {
    const postprocess::SoftNmsSettings soft_nms{retinanet->candidate_threshold, retinanet->sigma,
                                                retinanet->soft_score_threshold, retinanet->hard_iou_threshold,
                                                static_cast<std::size_t>(retinanet->max_detections)};
    return postprocess::try_retinanet_soft_nms(view, settings.labels, overrides, prepared.width, prepared.height,
                                               settings.default_threshold, soft_nms);
  }
  // The load refuses every other method.
  return QuorvelEngineError::invalid_manifest("YoloModel cannot decode " + std::string(method.spelling()));
}

}  // namespace

Result<std::pair<DetectorOutput, InferenceTimings>> YoloModel::run_inference_profiled(const cuda::CudaStream& stream,
                                                                                      cuda::DeviceBuffer tensor,
                                                                                      std::uint32_t width,
                                                                                      std::uint32_t height) const {
  QUORVEL_TRY(models::GuardedSession::Access access, session_->lock("YoloModel session lock poisoned"));
  const std::array<std::int64_t, 4> shape = {1, 3, height, width};
  InferenceTimings timings;

  Clock::time_point infer_start = Clock::now();
  Result<models::SessionInput> input = [&]() -> Result<models::SessionInput> {
    // Device memory is handed over without a copy.
    if (!host_roundtrip_) return models::SessionInput::over_device(memory_info_, tensor, shape);
    std::vector<float> host_copy(tensor.size_bytes() / sizeof(float));
    if (auto done = cuda::copy_to_host<float>(stream, tensor, host_copy, "memcpy_dtov (input)"); !done) {
      return std::move(done).error();
    }
    if (auto done = stream.synchronize("stream.synchronize (input)"); !done) return std::move(done).error();
    timings.dtoh_in = milliseconds(Clock::now() - infer_start);
    infer_start = Clock::now();
    return models::SessionInput::over_host_copy(std::move(host_copy), shape);
  }();
  if (!input) return std::move(input).error();

  const std::array<const char*, 1> input_names = {input_name_.c_str()};
  const std::array<const char*, 1> output_names = {output_name_.c_str()};
  auto outputs = access.session.run(input_names, std::span<const ort::Value>(&input->value(), 1), output_names);
  if (!outputs) return models::ort_step_error("session.run", outputs.error());
  const Clock::time_point run_end = Clock::now();
  timings.infer = milliseconds(run_end - infer_start);
  if (outputs->empty()) return QuorvelEngineError::ort("yolo_e2e session returned no outputs");
  QUORVEL_TRY(DetectorOutput rows, to_rows(outputs->front()));
  timings.extract = milliseconds(Clock::now() - run_end);
  return std::pair{std::move(rows), timings};
}

Result<DetectResult> YoloModel::detect_impl(const std::shared_ptr<const cuda::CudaContext>& context,
                                            const kernels::LetterboxKernel& letterbox_kernel,
                                            const kernels::ResizeKernel* resize_kernel, const ImageInput& image,
                                            const DetectOverrides& overrides) const {
  const Clock::time_point t0 = Clock::now();
  const bool profiling = profile::enabled();
  if (auto done = models::check_same_device(*context, device_ordinal_, "YoloModel::detect"); !done) {
    return std::move(done).error();
  }
  const cuda::CudaStream stream = cuda::CudaStream::default_stream(context);
  const Clock::time_point point_a = Clock::now();

  std::vector<std::uint8_t> file_bytes;
  if (const auto* path = std::get_if<std::filesystem::path>(&image)) {
    QUORVEL_TRY(file_bytes, models::read_image_file(*path));
  }
  const Clock::time_point point_b = Clock::now();

  Result<GpuRgbImage> decoded = QuorvelEngineError::ort("no image");
  if (const auto* raw = std::get_if<RawImage>(&image)) {
    decoded = decode::raw_to_gpu(stream, raw->data, raw->width, raw->height, raw->stride, raw->format);
  } else {
    auto locked = decoder_mutex_.lock();
    if (locked.poisoned) return QuorvelEngineError::ort("YoloModel decoder lock poisoned");
    const auto* encoded = std::get_if<EncodedImage>(&image);
    decoded = decoder_.decode_to_gpu(stream, encoded != nullptr ? encoded->bytes : file_bytes);
  }
  if (!decoded) return std::move(decoded).error();
  const GpuRgbImage& source = *decoded;
  const Clock::time_point point_c = Clock::now();

  const DetectorSettings settings{*manifest_, *labels_, input_size_, pad_value_, default_threshold_, bgr_};
  QUORVEL_TRY(PreparedTensor prepared, prepare(stream, letterbox_kernel, resize_kernel, source, settings));
  if (auto done = stream.synchronize("stream.synchronize"); !done) return std::move(done).error();
  const Clock::time_point point_d = Clock::now();

  QUORVEL_TRY(auto run, run_inference_profiled(stream, std::move(prepared.tensor), prepared.width, prepared.height));
  const auto& [output, timings] = run;
  const Clock::time_point point_e = Clock::now();
  log_event(LogLevel::Trace, "quorvel_engine_gpu::yolo", "detect stages",
            {{"t_bytes_us", std::to_string(microseconds(point_b - t0))},
             {"t_decode_us", std::to_string(microseconds(point_c - point_b))},
             {"t_letterbox_us", std::to_string(microseconds(point_d - point_c))},
             {"t_infer_us", std::to_string(microseconds(point_e - point_d))}});

  const Clock::time_point point_e2 = Clock::now();
  QUORVEL_TRY(std::vector<Detection> detections, decode_output(output, overrides, prepared, settings));
  const Clock::time_point point_f = Clock::now();
  const float processing_ms = models::elapsed_ms(t0);

  if (profiling) {
    profile::push_record({{"bytes", milliseconds(point_b - t0)},
                          {"stream_create", point_a < point_b ? 0.0 : milliseconds(point_a - point_b)},
                          {"decode", milliseconds(point_c - point_a)},
                          {"letterbox", milliseconds(point_d - point_c)},
                          {"dtoh_in", timings.dtoh_in},
                          {"infer", timings.infer},
                          {"extract", timings.extract},
                          {"postprocess", milliseconds(point_f - point_e2)},
                          {"total", processing_ms},
                          {"orig_w", source.width},
                          {"orig_h", source.height}});
  }
  return DetectResult{std::move(detections), {source.width, source.height}, processing_ms};
}

}  // namespace quorvel

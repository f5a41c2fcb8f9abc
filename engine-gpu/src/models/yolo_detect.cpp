/*
 * Detects objects in one image in two stages. The first, decode_image, turns the image into a
 * tensor in device memory; the second, detect_decoded, runs the session on it, copies the first
 * output into rows and decodes these into detections. The manifest's method pair steers both ends:
 * prepare picks the resizing, decode_output the decoder, which relies on what prepare left in
 * PreparedTensor. Time stamps travel with the decoded image, so the second stage can report on
 * both. The runner's own decoder is shared between calls behind a mutex.
 */
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorvel/core/postprocess/kovabin_v5a.h"
#include "quorvel/core/postprocess/retinanet_soft_nms.h"
#include "quorvel/core/postprocess/rtdetr_topk.h"
#include "quorvel/core/postprocess/yolo_e2e.h"
#include "quorvel/core/preprocess/preprocess_sizes.h"
#include "quorvel/gpu/kernels/letterbox.h"
#include "quorvel/gpu/kernels/resize.h"
#include "quorvel/gpu/models/image_source.h"
#include "quorvel/gpu/models/profile.h"
#include "quorvel/gpu/models/runner_support.h"
#include "quorvel/gpu/models/session_input.h"
#include "quorvel/gpu/models/yolo.h"
#include "quorvel/gpu/ort/value.h"
#include "quorvel/types/duration.h"
#include "quorvel/types/logging.h"

namespace quorvel {
namespace {

using models::Clock;

using models::PreparedTensor;

constexpr std::string_view kStagesTarget = "quorvel_engine_gpu::yolo";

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
  // A leading batch of one is dropped: {1, 300, 6} becomes 300 rows of 6 columns. The load lets a
  // model declare its batch as -1, so a batch of 2 can first show up here and ends in the error
  // below.
  if (dims.size() == 3 && dims[0] == 1) {
    return DetectorOutput{std::move(*values), static_cast<std::size_t>(dims[1]), static_cast<std::size_t>(dims[2])};
  }
  return QuorvelEngineError::ort("yolo_e2e output shape unexpected: " + ort::dims_text(dims));
}

// What preparation and decoding read of the runner.
struct DetectorSettings {
  // The reference and the span borrow from the runner, so a DetectorSettings must not outlive the
  // call that builds it.
  const ModelManifest& manifest;
  std::span<const std::string> labels;
  UnsignedPair input_size;
  float pad_value;
  float default_threshold;
  bool bgr;
};

// Picks the resizing by the manifest's method and records the size the tensor really has. The
// normalisation follows from the method too: the manifest's own normalization field is not read
// here, which is why the load checks it beforehand.
Result<PreparedTensor> prepare(const cuda::CudaStream& stream, const ImageKernels& kernels, const GpuRgbImage& source,
                               const DetectorSettings& settings) {
  const Interpolation interpolation = settings.manifest.interpolation.value_or(Interpolation::Bilinear);
  const auto [first, second] = settings.input_size;
  switch (settings.manifest.preprocess_method.kind()) {
    case PreprocessKind::Letterbox: {
      QUORVEL_TRY(letterbox::LetterboxedTensor letterboxed,
                  letterbox::letterbox_gpu(stream, kernels.letterbox, source, first, second, settings.pad_value,
                                           settings.bgr, interpolation));
      // The meta must be kept: decode_output dereferences it for yolo_e2e and kovabin_v5a.
      return PreparedTensor{std::move(letterboxed.tensor), first, second, letterboxed.meta};
    }
    case PreprocessKind::Resize: {
      QUORVEL_TRY(cuda::DeviceBuffer tensor,
                  resize::resize_gpu_with_rounding(stream, kernels.resize, source, first, second, settings.bgr,
                                                   kUnitStats, interpolation, false));
      return PreparedTensor{std::move(tensor), first, second, std::nullopt};
    }
    case PreprocessKind::ResizeMinMax: {
      // Here the pair is not the target size but the input to a calculation that also takes the
      // source's size. The tensor's size can therefore differ from image to image, and both the
      // session's input shape and the RetinaNet decoder must take it from PreparedTensor, not from
      // input_size.
      const auto [width, height] = preprocess::min_max_side_dims(source.width, source.height, first, second);
      QUORVEL_TRY(cuda::DeviceBuffer tensor,
                  resize::resize_gpu_with_rounding(stream, kernels.resize, source, width, height, settings.bgr,
                                                   kImagenetStats, interpolation, false));
      return PreparedTensor{std::move(tensor), width, height, std::nullopt};
    }
    default:
      // The load refuses every other method.
      return QuorvelEngineError::invalid_manifest("YoloModel cannot preprocess " +
                                                  std::string(settings.manifest.preprocess_method.spelling()));
  }
}

// Chooses the decoder by the type held in the method's settings. The letterbox meta is
// dereferenced without a test, because check_method_pair lets the two methods that use it load
// only with letterbox preprocessing; loosening that check would mean reading an empty optional
// here.
Result<std::vector<Detection>> decode_output(const DetectorOutput& output, const DetectOverrides& overrides,
                                             const PreparedTensor& prepared, const DetectorSettings& settings) {
  // The view is built on output.values, so the output must stay alive and unchanged while a
  // decoder reads it.
  const auto view = postprocess::TensorView2d::contiguous(output.values, {output.rows, output.columns});
  const PostprocessMethod& method = settings.manifest.postprocess_method;
  if (std::holds_alternative<postprocess::YoloE2e>(method.settings)) {
    return postprocess::try_yolo_e2e(view, settings.labels, overrides, *prepared.letterbox, settings.default_threshold);
  }
  if (const auto* kovabin = std::get_if<postprocess::KovabinV5a>(&method.settings)) {
    return postprocess::try_kovabin_v5a(view, settings.labels, overrides, *prepared.letterbox,
                                        settings.default_threshold, kovabin->iou_threshold);
  }
  if (const auto* rtdetr = std::get_if<postprocess::RtDetrTopk>(&method.settings)) {
    std::optional<std::size_t> topk;
    // A manifest without a topk leaves the optional empty, so the decoder is told that no limit
    // was set rather than given a zero.
    if (rtdetr->topk) topk = static_cast<std::size_t>(*rtdetr->topk);
    return postprocess::try_rtdetr_topk_with_limit(view, settings.labels, overrides, topk, settings.default_threshold);
  }
  if (const auto* retinanet = std::get_if<postprocess::RetinaNetSoftNms>(&method.settings)) {
    const postprocess::SoftNmsSettings soft_nms{retinanet->candidate_threshold, retinanet->sigma,
                                                retinanet->soft_score_threshold, retinanet->hard_iou_threshold,
                                                static_cast<std::size_t>(retinanet->max_detections)};
    // The prepared size is passed along because this method's preprocessing computes it for each
    // image.
    return postprocess::try_retinanet_soft_nms(view, settings.labels, overrides, prepared.width, prepared.height,
                                               settings.default_threshold, soft_nms);
  }
  // The load refuses every other method.
  return QuorvelEngineError::invalid_manifest("YoloModel cannot decode " + std::string(method.spelling()));
}

}  // namespace

Result<std::pair<DetectorOutput, InferenceTimings>> YoloModel::run_inference_profiled(const cuda::CudaStream& stream,
                                                                                      const cuda::DeviceBuffer& tensor,
                                                                                      std::uint32_t width,
                                                                                      std::uint32_t height) const {
  // The order is batch, channels, height, width, so height comes before width although the
  // parameters run the other way: a tensor 640 wide and 480 high gets {1, 3, 480, 640}.
  const std::array<std::int64_t, 4> shape = {1, 3, height, width};
  InferenceTimings timings;

  Clock::time_point infer_start = Clock::now();
  // Builds the session's input in one of two ways. Over device memory the tensor itself is used,
  // so it must stay alive until the run has returned; with the host round trip the floats are
  // first copied into a vector that the input takes over. An error inside the lambda comes out as
  // the Result tested below.
  Result<models::SessionInput> input = [&]() -> Result<models::SessionInput> {
    // Device memory is handed over without a copy.
    if (!host_roundtrip_) return models::SessionInput::over_device(binding_.memory_info, tensor, shape);
    // The length comes from the buffer and not from the shape: 1 × 3 × 640 × 640 floats fill
    // 4,915,200 bytes, which gives 1,228,800 elements.
    std::vector<float> host_copy(tensor.size_bytes() / sizeof(float));
    if (auto done = cuda::copy_to_host<float>(stream, tensor, host_copy, "memcpy_dtov (input)"); !done) {
      return std::move(done).error();
    }
    // The copy has to be complete before the vector is handed on and before its time is taken.
    if (auto done = stream.synchronize("stream.synchronize (input)"); !done) return std::move(done).error();
    timings.dtoh_in = duration_ms(Clock::now() - infer_start);
    // The clock starts again so that infer leaves out the copy already counted in dtoh_in.
    infer_start = Clock::now();
    return models::SessionInput::over_host_copy(std::move(host_copy), shape);
  }();
  if (!input) return std::move(input).error();

  const std::array<const char*, 1> input_names = {binding_.input_name.c_str()};
  const std::array<const char*, 1> output_names = {binding_.output_name.c_str()};
  auto outputs = binding_.session->with_session("YoloModel session lock poisoned", [&](ort::Session& session) {
    return session.run(input_names, std::span<const ort::Value>(&input->value(), 1), output_names);
  });
  if (!outputs) return models::ort_step_error("session.run", outputs.error());
  const Clock::time_point run_end = Clock::now();
  // Besides the run itself this includes building the input and whatever time with_session spends
  // before it calls the lambda.
  timings.infer = duration_ms(run_end - infer_start);
  // Must come before front(), which is undefined on an empty vector.
  if (outputs->empty()) return QuorvelEngineError::ort("yolo_e2e session returned no outputs");
  QUORVEL_TRY(DetectorOutput rows, to_rows(outputs->front()));
  timings.extract = duration_ms(Clock::now() - run_end);
  return std::pair{std::move(rows), timings};
}

Result<DetectResult> YoloModel::detect(const RunnerRequest& request, const ImageInput& image,
                                       const DetectOverrides& overrides) const {
  QUORVEL_TRY(const models::DecodedImage decoded, decode_image(request, image));
  return detect_decoded(request, decoded, overrides);
}

Result<models::DecodedImage> YoloModel::decode_image(const RunnerRequest& request, const ImageInput& image) const {
  const Clock::time_point start = Clock::now();
  // Tested before any GPU work, since the runner's session and decoder were made for the context
  // given to load. The second stage does not repeat the test.
  if (auto done = models::check_same_device(*request.context, device_ordinal_, "YoloModel::detect"); !done) {
    return std::move(done).error();
  }
  const cuda::CudaStream stream = cuda::CudaStream::default_stream(request.context);
  QUORVEL_TRY(const models::SourceImage input, models::SourceImage::read(image));
  const Clock::time_point bytes_read = Clock::now();

  // Raw pixels are uploaded without taking the decoder.
  const auto decode = [&]() -> Result<GpuRgbImage> {
    if (!input.needs_decoder()) return input.to_gpu(stream, decoder_);
    // A decoder brought by the request is used without the runner's mutex, so such calls do not
    // queue here for the runner's own decoder.
    if (request.decoder != nullptr) return input.to_gpu(stream, *request.decoder);
    return decoder_mutex_.with_call_lock("YoloModel decoder lock poisoned", manifest_->id,
                                         [&]() -> Result<GpuRgbImage> { return input.to_gpu(stream, decoder_); });
  };
  QUORVEL_TRY(const GpuRgbImage source, decode());
  const Clock::time_point decoded = Clock::now();

  const DetectorSettings settings{*manifest_, *labels_, input_size_, pad_value_, default_threshold_, bgr_};
  QUORVEL_TRY(PreparedTensor prepared, prepare(stream, request.kernels, source, settings));
  // Waits for the queued kernels: source goes out of scope on return while they could still be
  // reading it, and detect_decoded passes the tensor on without waiting for it again.
  if (auto done = stream.synchronize("stream.synchronize"); !done) return std::move(done).error();
  return models::DecodedImage::prepared_from(source, std::move(prepared), image, start, bytes_read, decoded);
}

Result<DetectResult> YoloModel::detect_decoded(const RunnerRequest& request, const models::DecodedImage& decoded,
                                               const DetectOverrides& overrides) const {
  // The second stage is timed from here and not from decoded.start, so a pause between the two
  // stages does not count as inference.
  const Clock::time_point point_d = Clock::now();
  const bool profiling = profile::enabled();
  const cuda::CudaStream stream = cuda::CudaStream::default_stream(request.context);
  const DetectorSettings settings{*manifest_, *labels_, input_size_, pad_value_, default_threshold_, bgr_};
  // This runner's first stage always prepares the input.
  const PreparedTensor& prepared = decoded.model_input.value();

  QUORVEL_TRY(auto run, run_inference_profiled(stream, prepared.tensor, prepared.width, prepared.height));
  const auto& [output, timings] = run;
  // Taken after extraction, so t_infer_us spans the host copy, the run and the extraction, which
  // the profile record lists separately.
  const Clock::time_point point_e = Clock::now();
  // Built only when wanted: it is sent for every image.
  if (log_enabled(LogLevel::Trace, kStagesTarget)) {
    log_event(LogLevel::Trace, kStagesTarget, "detect stages",
              {{"t_bytes_us", std::to_string(duration_us(decoded.bytes_read - decoded.start))},
               {"t_decode_us", std::to_string(duration_us(decoded.decoded - decoded.bytes_read))},
               {"t_letterbox_us", std::to_string(duration_us(decoded.prepared - decoded.decoded))},
               {"t_infer_us", std::to_string(duration_us(point_e - point_d))}});
  }

  // A fresh stamp keeps the time spent on the trace event out of the postprocess figure.
  const Clock::time_point point_e2 = Clock::now();
  QUORVEL_TRY(std::vector<Detection> detections, decode_output(output, overrides, prepared, settings));
  const Clock::time_point point_f = Clock::now();
  // Computed before the profile record is pushed, so the cost of recording is not part of the
  // reported time.
  const float processing_ms = decoded.processing_ms(point_d);

  // Here decode counts from the start and thus contains bytes, unlike t_decode_us in the trace.
  // With the bytes read after 2 ms and the image decoded after 7 ms, the record holds 2 and 7, the
  // trace 2000 and 5000.
  if (profiling) {
    profile::push_record({{"bytes", duration_ms(decoded.bytes_read - decoded.start)},
                          // The context's default stream is borrowed, never created.
                          {"stream_create", 0.0},
                          {"decode", duration_ms(decoded.decoded - decoded.start)},
                          {"letterbox", duration_ms(decoded.prepared - decoded.decoded)},
                          {"dtoh_in", timings.dtoh_in},
                          {"infer", timings.infer},
                          {"extract", timings.extract},
                          {"postprocess", duration_ms(point_f - point_e2)},
                          {"total", processing_ms},
                          {"orig_w", decoded.width},
                          {"orig_h", decoded.height}});
  }
  return DetectResult{std::move(detections), {decoded.width, decoded.height}, processing_ms};
}

}  // namespace quorvel

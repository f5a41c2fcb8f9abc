/*
 * Classifies images either singly, in two stages, or as a batch. The single path decodes an image
 * and prepares a device tensor, then a second stage runs the session and ranks the scores. The
 * batch path prepares its images on the host and uploads them as one tensor. Both paths meet in
 * `run`, where the session is used under its lock, and both wait for the stream first so that the
 * input is complete before the network reads it.
 */
#include <array>
#include <string>

#include "quorvel/core/preprocess/preprocess_decode.h"
#include "quorvel/core/preprocess/preprocess_resize.h"
#include "quorvel/gpu/kernels/resize.h"
#include "quorvel/gpu/kernels/resize_crop.h"
#include "quorvel/gpu/models/classifier.h"
#include "quorvel/gpu/models/image_source.h"
#include "quorvel/gpu/models/runner_support.h"
#include "quorvel/gpu/models/session_input.h"

namespace quorvel {
namespace {

constexpr std::string_view kSessionPoisoned = "ClassifierModel session lock poisoned";

// A host tensor copied to the device; `step` names the upload in its error.
Result<cuda::DeviceBuffer> upload(const cuda::CudaStream& stream, const std::vector<float>& tensor,
                                  std::string_view step) {
  return cuda::clone_htod<float>(stream, tensor, step);
}

// Height goes before width, the reverse of `input_size`: a batch of 4 at width 320 and height 224
// gives [4, 3, 224, 320].
std::array<std::int64_t, 4> nchw_shape(std::size_t batch, UnsignedPair input_size) {
  return {static_cast<std::int64_t>(batch), 3, input_size[1], input_size[0]};
}

}  // namespace

// Takes the image in two forms: the GPU resizers work on `decoded`, while the host paths start
// over from `image` and upload the finished tensor. The interpolation decides between them, and
// the output is a device buffer either way.
Result<cuda::DeviceBuffer> ClassifierModel::prepare(const cuda::CudaStream& stream, const ImageKernels& kernels,
                                                    const GpuRgbImage& decoded, const ImageInput& image) const {
  const ModelManifest& manifest = *manifest_;
  // Dereferenced without a test because `load` refuses a manifest that has no input size.
  const UnsignedPair input_size = *manifest.input_size;
  const bool bgr = models::wants_bgr(manifest);
  const NormalizeStats stats = classifier::host_normalize_stats(manifest.normalization);
  // A manifest that names no interpolation gets bilinear, and therefore the GPU path.
  const Interpolation interpolation = manifest.interpolation.value_or(Interpolation::Bilinear);
  switch (manifest.preprocess_method.kind()) {
    case PreprocessKind::Resize:
      // Nearest goes through the host resize, the same routine the batch path uses, so one image
      // is sampled alike in both.
      if (interpolation == Interpolation::Nearest) {
        QUORVEL_TRY(const std::vector<float> tensor, classifier::resize_host_nchw(image, input_size, bgr, stats));
        return upload(stream, tensor, "nearest resize host-to-device upload");
      }
      return resize::resize_gpu_with_rounding(stream, kernels.resize, decoded, input_size[0], input_size[1], bgr, stats,
                                              interpolation, true);
    case PreprocessKind::ResizeCrop: {
      // `load` does not look at this section, so it is tested here before the dereferences below.
      if (!manifest.resize_crop) {
        return QuorvelEngineError::invalid_manifest("ClassifierModel::classify: manifest '" + manifest.id +
                                                    "' uses preprocess method 'resize_crop' but carries no "
                                                    "[resize_crop] config");
      }
      // Nearest and bicubic crops are computed on the CPU; other interpolations go to the GPU
      // kernel.
      if (interpolation == Interpolation::Nearest || interpolation == Interpolation::Bicubic) {
        QUORVEL_TRY(
            const std::vector<float> tensor,
            classifier::resize_crop_host_nchw(image, input_size, *manifest.resize_crop, interpolation, bgr, stats));
        return upload(stream, tensor, "bicubic resize_crop host-to-device upload");
      }
      return resize_crop::resize_crop_gpu(stream, kernels.resize_crop, decoded, *manifest.resize_crop, input_size[0],
                                          input_size[1], bgr, stats, interpolation);
    }
    default:
      // Letterbox and the audio methods are refused at load.
      return QuorvelEngineError::invalid_manifest("ClassifierModel::classify: manifest '" + manifest.id +
                                                  "' specifies detector-only preprocess method 'resize_min_max'");
  }
}

// Shared by the single and the batch path. Asks for the one output named in the binding and
// returns its values as host rows.
Result<classifier::ClassifierRows> ClassifierModel::run(const ort::Value& input) const {
  // The pointers borrow from strings in `binding_`, which live as long as the model and so outlast
  // the run.
  const std::array<const char*, 1> input_names = {binding_.input_name.c_str()};
  const std::array<const char*, 1> output_names = {binding_.output_name.c_str()};
  // The lambda holds just the session call. Reading the output happens after the lock is released,
  // so other callers need not wait for it.
  auto outputs = binding_.session->with_session(kSessionPoisoned, [&](ort::Session& session) {
    return session.run(input_names, std::span<const ort::Value>(&input, 1), output_names);
  });
  if (!outputs) return models::ort_step_error("session.run", outputs.error());
  // Tested before `front()`, which must not be called on an empty list.
  if (outputs->empty()) return QuorvelEngineError::ort("classifier output '" + binding_.output_name + "' not found");
  return classifier::read_classifier_rows(outputs->front());
}

// Chains the two stages. They are separate so that a caller can also run them apart, passing the
// decoded image from one to the other.
Result<ClassifyResult> ClassifierModel::classify(const RunnerRequest& request, const ImageInput& image,
                                                 std::optional<std::uint32_t> top_k) const {
  QUORVEL_TRY(const models::DecodedImage decoded, decode_image(request, image));
  return classify_decoded(request, decoded, top_k);
}

// First stage: produces the model's input tensor along with the decoded image's details. The time
// points taken between steps travel with the result, so the later stage can report on them.
Result<models::DecodedImage> ClassifierModel::decode_image(const RunnerRequest& request,
                                                           const ImageInput& image) const {
  const models::Clock::time_point start = models::Clock::now();
  // The session belongs to the device it was loaded on, so a request from another device is turned
  // away before work is queued.
  if (auto done = models::check_same_device(*request.context, device_ordinal_, "ClassifierModel::classify"); !done) {
    return std::move(done).error();
  }
  const cuda::CudaStream stream = cuda::CudaStream::default_stream(request.context);
  QUORVEL_TRY(const models::SourceImage source, models::SourceImage::read(image));
  const models::Clock::time_point bytes_read = models::Clock::now();
  QUORVEL_TRY(const GpuRgbImage decoded, source.to_gpu(stream, request.lent_decoder()));
  const models::Clock::time_point decoded_at = models::Clock::now();
  QUORVEL_TRY(cuda::DeviceBuffer tensor, prepare(stream, request.kernels, decoded, image));
  // GPU work is queued and may still be running here. Waiting makes the tensor complete before the
  // session reads it, and lets the kernels finish with `decoded` before that local is destroyed.
  if (auto done = stream.synchronize("stream.synchronize before run"); !done) return std::move(done).error();
  const auto [width, height] = *manifest_->input_size;
  return models::DecodedImage::prepared_from(decoded, models::PreparedTensor{std::move(tensor), width, height, {}},
                                             image, start, bytes_read, decoded_at);
}

// Second stage: expects an image that this model's `decode_image` prepared, because the shape
// below comes from this manifest and not from the buffer.
Result<ClassifyResult> ClassifierModel::classify_decoded(const RunnerRequest& request,
                                                         const models::DecodedImage& decoded,
                                                         std::optional<std::uint32_t> top_k) const {
  const models::Clock::time_point start = models::Clock::now();
  const cuda::CudaStream stream = cuda::CudaStream::default_stream(request.context);
  // This runner's first stage always prepares the input.
  const cuda::DeviceBuffer& tensor = decoded.model_input.value().tensor;

  const auto shape = nchw_shape(1, *manifest_->input_size);
  // Called on the spot so that two ways of building the input yield one result; the returns inside
  // leave the lambda, not the method.
  Result<models::SessionInput> input = [&]() -> Result<models::SessionInput> {
    if (!models::environment_flag_is_one("QUORVEL_ENGINE_GPU_CLASSIFIER_HOST_ROUNDTRIP")) {
      // The usual path hands the device buffer over directly. `decoded` belongs to the caller and
      // keeps that buffer alive during the run.
      return models::SessionInput::over_device(binding_.memory_info, tensor, shape);
    }
    // Bytes to floats: a 3×224×224 tensor has 602112 bytes, hence 150528 values.
    std::vector<float> host_copy(tensor.size_bytes() / sizeof(float));
    if (auto done = cuda::copy_to_host<float>(stream, tensor, host_copy, "stream.clone_dtoh (host roundtrip)"); !done) {
      return std::move(done).error();
    }
    // The copy has to be finished before `host_copy` is moved on, or the session input could be
    // built from incomplete values.
    if (auto done = stream.synchronize("stream.synchronize after dtoh"); !done) return std::move(done).error();
    return models::SessionInput::over_host_copy(std::move(host_copy), shape);
  }();
  if (!input) return std::move(input).error();
  QUORVEL_TRY(const classifier::ClassifierRows logits, run(input->value()));
  // A single image is a batch of one, so its scores are row 0.
  QUORVEL_TRY(std::vector<Classification> classifications,
              classifier::extract_classifier_top_k(logits, 0, *labels_, top_k, manifest_->postprocess_method.kind()));
  return ClassifyResult{std::move(classifications), {decoded.width, decoded.height}, decoded.processing_ms(start)};
}

// Succeeds or fails as a whole: an error on one image returns no results for the others. On
// success the results follow the order of `images`.
Result<std::vector<ClassifyResult>> ClassifierModel::classify_batch(const RunnerRequest& request,
                                                                    std::span<const ImageInput> images,
                                                                    std::optional<std::uint32_t> top_k) const {
  const std::shared_ptr<const cuda::CudaContext>& context = request.context;
  const std::size_t count = images.size();
  // An empty batch succeeds before the device check, and this also keeps `count` from being a zero
  // divisor later on.
  if (count == 0) return std::vector<ClassifyResult>{};
  const models::Clock::time_point start = models::Clock::now();
  if (auto done = models::check_same_device(*context, device_ordinal_, "ClassifierModel::classify_batch"); !done) {
    return std::move(done).error();
  }
  const ModelManifest& manifest = *manifest_;
  bool static_single_batch = false;
  {
    // Asks the session itself for its input shape, under the lock like a run.
    auto inputs =
        binding_.session->with_session(kSessionPoisoned, [](ort::Session& session) { return session.inputs(); });
    if (!inputs) return models::ort_step_error("session inputs", inputs.error());
    // Emptiness is tested before either `front()`. An input of [1, 3, 224, 224] is fixed at one
    // image, while an open first dimension is not 1 and accepts larger batches.
    static_single_batch = !inputs->empty() && inputs->front().kind == ONNX_TYPE_TENSOR &&
                          !inputs->front().dims.empty() && inputs->front().dims.front() == 1;
  }
  if (count > 1 && static_single_batch) {
    return QuorvelEngineError::ort("classifier '" + manifest.id + "' has a static batch dimension of 1");
  }
  // The optional is compared directly, so a manifest without an interpolation is refused as well;
  // the bilinear default of the single path does not apply here.
  if (manifest.preprocess_method.kind() != PreprocessKind::Resize || manifest.interpolation != Interpolation::Nearest) {
    return QuorvelEngineError::invalid_manifest(
        "classifier '" + manifest.id +
        "' batch path currently requires preprocessing.method='resize' and interpolation='nearest'");
  }

  const UnsignedPair input_size = *manifest.input_size;
  const bool bgr = models::wants_bgr(manifest);
  const NormalizeStats stats = classifier::host_normalize_stats(manifest.normalization);
  std::vector<float> batch;
  std::vector<ImageSize> sizes;
  for (const ImageInput& image : images) {
    QUORVEL_TRY(const RgbImage decoded, preprocess::decode_to_rgb(image));
    QUORVEL_TRY(const RgbImage resized, preprocess::resize_torch_nearest(decoded, input_size[0], input_size[1]));
    QUORVEL_TRY(const std::vector<float> tensor, classifier::rgb_to_host_nchw(resized, input_size, bgr, stats));
    // Tensors are laid end to end, so image i starts at i × 3 × height × width, the layout a
    // [count, 3, height, width] shape describes.
    batch.insert(batch.end(), tensor.begin(), tensor.end());
    // Records the size before resizing, since the result reports the source image's dimensions and
    // not the network's.
    sizes.emplace_back(decoded.width, decoded.height);
  }
  const cuda::CudaStream stream = cuda::CudaStream::default_stream(context);
  QUORVEL_TRY(cuda::DeviceBuffer device_batch, upload(stream, batch, "classifier batch host-to-device upload"));
  // The upload must be complete before the session reads the buffer, and the wait also ends the
  // use of `batch` by the copy.
  if (auto done = stream.synchronize("stream.synchronize before classifier batch run"); !done) {
    return std::move(done).error();
  }
  const auto shape = nchw_shape(count, input_size);
  // Built over `device_batch`, which stays in scope until the method returns and so outlives the
  // run.
  QUORVEL_TRY(const models::SessionInput input,
              models::SessionInput::over_device(binding_.memory_info, device_batch, shape));
  QUORVEL_TRY(const classifier::ClassifierRows logits, run(input.value()));
  // The loop below reads one row per image, so fewer rows would send it past the end of the
  // values. A rank-1 output counts as one row and passes for one image alone.
  if (logits.rows != count) {
    return QuorvelEngineError::output_shape_mismatch(manifest.id,
                                                     "classifier batch output [" + std::to_string(logits.rows) + ", " +
                                                         std::to_string(logits.columns) + "] for " +
                                                         std::to_string(count) + " inputs",
                                                     std::string(manifest.postprocess_method.spelling()));
  }
  // Each image gets an equal part of the time up to here: 40 ms for 4 images is reported as 10 ms
  // each. Ranking the scores comes later and is not included.
  const float share = models::elapsed_ms(start) / static_cast<float>(count);
  std::vector<ClassifyResult> results;
  for (std::size_t row = 0; row < count; ++row) {
    QUORVEL_TRY(std::vector<Classification> classifications,
                classifier::extract_classifier_top_k(logits, row, *labels_, top_k, manifest.postprocess_method.kind()));
    // Row i of the output belongs to image i, so `sizes` is read with the same index.
    results.push_back(ClassifyResult{std::move(classifications), sizes[row], share});
  }
  return results;
}

}  // namespace quorvel

/*
 * Carries an image from its encoded input to a finished embedding. An image is decoded and resized
 * on the GPU into one tensor, the tensors are copied side by side into a batch, the session runs
 * on it, and the output is cut into one host row per image. Each row is then finalized and joined
 * with manifest metadata. Single-image embedding goes through the same batch path with a span of
 * one, and the start time taken by the caller travels along so that the reported time covers the
 * work before inference.
 */
#include <array>
#include <string>

#include "quorvel/gpu/kernels/letterbox.h"
#include "quorvel/gpu/kernels/resize.h"
#include "quorvel/gpu/kernels/resize_crop.h"
#include "quorvel/gpu/models/encoder.h"
#include "quorvel/gpu/models/image_source.h"
#include "quorvel/gpu/models/session_input.h"

namespace quorvel {
namespace {

constexpr std::string_view kSessionPoisoned = "EncoderModel session lock poisoned";

QuorvelEngineError shape_mismatch(const ModelManifest& manifest, std::string shape) {
  return QuorvelEngineError::output_shape_mismatch(manifest.id, std::move(shape),
                                                   std::string(manifest.postprocess_method.spelling()));
}

// Turns an absent manifest string into an invalid-manifest error with the given text; a present
// but empty string passes.
Result<std::string> required(const std::optional<std::string>& value, std::string_view refusal) {
  if (!value) return QuorvelEngineError::invalid_manifest(std::string(refusal));
  return *value;
}

}  // namespace

namespace encoder {

// Checks the output again with its real sizes, because load may have seen only -1 for batch or
// width. On success there is exactly one row per image, in batch order, which lets infer_one_run
// index rows by image.
Result<std::vector<std::vector<float>>> extract_embeddings(const ort::Value& output, std::size_t batch,
                                                           const ModelManifest& manifest) {
  auto element_type = output.element_type();
  if (!element_type) return models::ort_step_error("encoder output type", element_type.error());
  // Tested before the values are read, so a wrong dtype is reported as a shape mismatch and not as
  // a failed read.
  if (*element_type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT && *element_type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) {
    return shape_mismatch(manifest, "non-float embedding output dtype " + std::to_string(*element_type));
  }
  auto shape = output.shape();
  if (!shape) return models::ort_step_error("encoder output shape", shape.error());
  auto values = output.float32_values();
  if (!values) return models::ort_step_error("encoder output values", values.error());
  const std::vector<std::int64_t>& dims = *shape;
  std::vector<std::vector<float>> rows;
  if (dims.size() == 1) {
    // A rank-1 output has no batch axis, so it can stand for one image only.
    if (batch != 1) {
      return shape_mismatch(manifest, "rank-1 output for a batch of " + std::to_string(batch) + "; expected [" +
                                          std::to_string(batch) + ", dim]");
    }
    rows.push_back(std::move(*values));
  } else if (dims.size() == 2) {
    const auto row_count = static_cast<std::size_t>(dims[0]);
    const auto columns = static_cast<std::size_t>(dims[1]);
    // A row count that differs from the batch would pair embeddings with the wrong images or read
    // past the values.
    if (row_count != batch || columns == 0) {
      return shape_mismatch(manifest, ort::dims_text(dims) + " for a batch of " + std::to_string(batch));
    }
    // Values lie row after row. For an output of [2, 3], row 0 takes values 0 to 2 and row 1 takes
    // values 3 to 5.
    for (std::size_t row = 0; row < row_count; ++row) {
      rows.emplace_back(values->begin() + static_cast<std::ptrdiff_t>(row * columns),
                        values->begin() + static_cast<std::ptrdiff_t>((row + 1) * columns));
    }
  } else {
    return shape_mismatch(manifest, "rank " + std::to_string(dims.size()));
  }
  // For a dynamic width this is the first comparison with the manifest dim. For example, a runtime
  // width of 768 against a manifest dim of 512 fails here.
  if (manifest.embedding_dim) {
    for (const std::vector<float>& row : rows) {
      if (row.size() != *manifest.embedding_dim) {
        return shape_mismatch(manifest, "runtime embedding dim " + std::to_string(row.size()) + " != manifest dim " +
                                            std::to_string(*manifest.embedding_dim));
      }
    }
  }
  return rows;
}

}  // namespace encoder

// Yields one model-sized tensor plus the size of the source image. The manifest picks the kernel,
// and the channel order, statistics and interpolation are worked out once before the switch.
Result<PreprocessedImage> EncoderModel::preprocess(const RunnerRequest& request, const ImageInput& image) const {
  const std::shared_ptr<const cuda::CudaContext>& context = request.context;
  const ImageKernels& kernels = request.kernels;
  // Must come before decoding, since the session is bound to the device it was loaded on and the
  // tensor has to live there too.
  if (auto done = models::check_same_device(*context, device_ordinal_, "EncoderModel::embed"); !done) {
    return std::move(done).error();
  }
  const cuda::CudaStream stream = cuda::CudaStream::default_stream(context);
  QUORVEL_TRY(const GpuRgbImage decoded, models::decode_image_to_gpu(stream, request.lent_decoder(), image));
  const ModelManifest& manifest = *manifest_;
  // No test is needed, as load refuses a manifest without input_size.
  const auto [width, height] = *manifest.input_size;
  const bool bgr = models::wants_bgr(manifest);
  const NormalizeStats stats = models::normalize_stats_for(manifest.normalization);
  const Interpolation interpolation = manifest.interpolation.value_or(Interpolation::Bilinear);
  // Keeps two sizes: width and height describe the tensor and become the batch shape, while the
  // decoded ones are passed through to the result.
  const auto prepared = [&](cuda::DeviceBuffer tensor) {
    return PreprocessedImage{std::move(tensor), width, height, decoded.width, decoded.height};
  };
  switch (manifest.preprocess_method.kind()) {
    case PreprocessKind::Letterbox: {
      // The letterbox kernel only divides by 255: the normalisation has no say here.
      QUORVEL_TRY(letterbox::LetterboxedTensor letterboxed,
                  letterbox::letterbox_gpu(stream, kernels.letterbox, decoded, width, height,
                                           manifest.pad_value.value_or(0.0f), bgr, interpolation));
      return prepared(std::move(letterboxed.tensor));
    }
    case PreprocessKind::Resize: {
      QUORVEL_TRY(cuda::DeviceBuffer tensor,
                  resize::resize_gpu_with_rounding(stream, kernels.resize, decoded, width, height, bgr, stats,
                                                   interpolation, false));
      return prepared(std::move(tensor));
    }
    case PreprocessKind::ResizeCrop: {
      // Load does not look at this setting, so the method can be chosen without its config and is
      // refused on use.
      if (!manifest.resize_crop) {
        return QuorvelEngineError::invalid_manifest("EncoderModel::embed: manifest '" + manifest.id +
                                                    "' uses resize_crop with no config");
      }
      QUORVEL_TRY(cuda::DeviceBuffer tensor,
                  resize_crop::resize_crop_gpu(stream, kernels.resize_crop, decoded, *manifest.resize_crop, width,
                                               height, bgr, stats, interpolation));
      return prepared(std::move(tensor));
    }
    // Audio methods were turned away at load, which leaves the method named in the message.
    default:
      return QuorvelEngineError::invalid_manifest("EncoderModel::embed: manifest '" + manifest.id +
                                                  "' specifies detector-only preprocess method 'resize_min_max'");
  }
}

// Chooses between one run for the whole span and one run per image. Results keep the order of the
// images, an empty span gives an empty list without touching the session, and the first failing
// image ends the call with no partial results.
Result<std::vector<EmbedResult>> EncoderModel::infer_prepared(const std::shared_ptr<const cuda::CudaContext>& context,
                                                              std::span<const PreprocessedImage> images,
                                                              models::Clock::time_point start) const {
  if (images.empty()) return std::vector<EmbedResult>{};
  bool static_single_batch = false;
  {
    auto inputs =
        binding_.session->with_session(kSessionPoisoned, [](ort::Session& session) { return session.inputs(); });
    if (!inputs) return models::ort_step_error("session inputs", inputs.error());
    // True only for a model whose first input has a fixed leading size of 1. A dynamic leading
    // size of -1 gives false, so three images go through in one run; with a fixed 1 they take
    // three.
    static_single_batch = !inputs->empty() && !inputs->front().dims.empty() && inputs->front().dims.front() == 1;
  }
  if (!static_single_batch || images.size() == 1) return infer_one_run(context, images, start);
  std::vector<EmbedResult> results;
  for (std::size_t index = 0; index < images.size(); ++index) {
    QUORVEL_TRY(std::vector<EmbedResult> one, infer_one_run(context, images.subspan(index, 1), start));
    results.insert(results.end(), std::make_move_iterator(one.begin()), std::make_move_iterator(one.end()));
  }
  return results;
}

// Needs at least one image, since the first sets the slot size and shape for the whole batch;
// infer_prepared returns early on an empty span.
Result<std::vector<EmbedResult>> EncoderModel::infer_one_run(const std::shared_ptr<const cuda::CudaContext>& context,
                                                             std::span<const PreprocessedImage> images,
                                                             models::Clock::time_point start) const {
  const PreprocessedImage& first = images.front();
  // One tensor shape describes the whole batch, so sizes may not differ. Two images of 224x224 and
  // 256x256 are refused before anything is allocated.
  for (const PreprocessedImage& image : images) {
    if (image.input_width != first.input_width || image.input_height != first.input_height) {
      return QuorvelEngineError::ort("EncoderModel::infer_prepared: mixed input geometry in one batch");
    }
  }
  const std::size_t count = images.size();
  const std::size_t slot_bytes = first.tensor.size_bytes();
  const cuda::CudaStream stream = cuda::CudaStream::default_stream(context);
  // Left unzeroed: the slot copies below write every byte of it.
  QUORVEL_TRY(cuda::DeviceBuffer batch, cuda::DeviceBuffer::alloc(stream, count * slot_bytes, "alloc_zeros (batch)"));
  // Slot n starts at n times slot_bytes. A 3x224x224 float32 image takes 602112 bytes, so slot 2
  // starts at byte 1204224.
  for (std::size_t index = 0; index < count; ++index) {
    const std::string step = "memcpy_dtod (batch slot " + std::to_string(index) + ")";
    if (auto done = batch.copy_from_device(stream, index * slot_bytes, images[index].tensor, 0, slot_bytes, step);
        !done) {
      return std::move(done).error();
    }
  }
  // The session is not given this stream, so the copies must be finished before it reads the
  // batch; without the wait it could run on slots not yet written.
  if (auto done = stream.synchronize("stream.synchronize before run"); !done) return std::move(done).error();

  // Height comes before width because the kernels emit NCHW, the only layout load lets through.
  const std::array<std::int64_t, 4> shape = {static_cast<std::int64_t>(count), 3, first.input_height,
                                             first.input_width};
  QUORVEL_TRY(const models::SessionInput input, models::SessionInput::over_device(binding_.memory_info, batch, shape));
  // Declared outside the block so the rows outlive the session's outputs, which are released when
  // the block ends.
  std::vector<std::vector<float>> rows;
  {
    const std::array<const char*, 1> input_names = {binding_.input_name.c_str()};
    const std::array<const char*, 1> output_names = {binding_.output_name.c_str()};
    auto outputs = binding_.session->with_session(kSessionPoisoned, [&](ort::Session& session) {
      return session.run(input_names, std::span<const ort::Value>(&input.value(), 1), output_names);
    });
    if (!outputs) return models::ort_step_error("session.run", outputs.error());
    if (outputs->empty()) return QuorvelEngineError::ort("encoder output '" + binding_.output_name + "' not found");
    QUORVEL_TRY(rows, encoder::extract_embeddings(outputs->front(), count, *manifest_));
  }

  const ModelManifest& manifest = *manifest_;
  // Load accepts only embedding postprocessing, so this get finds its alternative and does not
  // throw.
  const bool normalize = std::get<postprocess::Embedding>(manifest.postprocess_method.settings).normalize;
  // Metric, version and model hash go into every result, so a manifest lacking one of them is
  // refused before any result is built.
  if (!manifest.embedding_metric) {
    return QuorvelEngineError::invalid_manifest("image encoders require [embedding] metric");
  }
  QUORVEL_TRY(const std::string version,
              required(manifest.embedding_version, "image encoders require [embedding] version"));
  QUORVEL_TRY(const std::string model_hash,
              required(manifest.onnx_sha256, "image encoders require [model] onnx_sha256"));
  // The time since start is split evenly: 40 ms for a batch of 4 gives 10 ms per image.
  const float share = models::elapsed_ms(start) / static_cast<float>(count);
  std::vector<EmbedResult> results;
  for (std::size_t index = 0; index < count; ++index) {
    std::vector<float>& row = rows[index];
    // A single row that cannot be finalized, such as one with a zero norm, fails the whole batch.
    if (auto done = encoder::finalize_embedding_for_model(row, normalize, manifest.id); !done) {
      return std::move(done).error();
    }
    // Read before the move below, which may leave the row empty.
    const std::uint64_t dim = row.size();
    results.push_back(EmbedResult{std::move(row), dim, normalize, *manifest.embedding_metric, manifest.id, version,
                                  model_hash, images[index].source_width, images[index].source_height, share});
  }
  return results;
}

// The clock starts before preprocessing, so the reported time includes decoding and resizing.
Result<EmbedResult> EncoderModel::embed(const RunnerRequest& request, const ImageInput& image) const {
  const models::Clock::time_point start = models::Clock::now();
  QUORVEL_TRY(PreprocessedImage prepared, preprocess(request, image));
  QUORVEL_TRY(std::vector<EmbedResult> results,
              infer_prepared(request.context, std::span<const PreprocessedImage>(&prepared, 1), start));
  if (results.empty()) return QuorvelEngineError::ort("EncoderModel::embed: inference returned no result");
  return std::move(results.back());
}

}  // namespace quorvel

/*
 * Finds objects in an image of any size by cutting it into tiles, running the session on each and
 * turning heatmap peaks into boxes in whole-image coordinates. decode_image puts the image on the
 * GPU, and detect_decoded then walks the tiles, with detect_in_tile adding to one shared list of
 * detections. When the walk is over the list is sorted, cleared of near duplicates if tiles
 * overlap, and cut to the requested maximum, in that order. The limits on covered pixels and held
 * detections bound the work and memory along the way.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include "quorvel/core/postprocess/class_labels.h"
#include "quorvel/core/postprocess/confidence_threshold.h"
#include "quorvel/core/postprocess/detection_order.h"
#include "quorvel/core/postprocess/heatmap.h"
#include "quorvel/core/preprocess/preprocess_sizes.h"
#include "quorvel/gpu/kernels/tiled_preprocess.h"
#include "quorvel/gpu/models/image_source.h"
#include "quorvel/gpu/models/ort_runtime.h"
#include "quorvel/gpu/models/runner_support.h"
#include "quorvel/gpu/models/tiled.h"
#include "quorvel/types/path_text.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel {
namespace {

// A map copied out of the session's output, shaped [N, C, H, W].
struct OwnedMap {
  std::vector<float> values;
  std::array<std::size_t, 4> shape{};

  // The view refers to `values`, so it must not outlive this map or be used after the map is moved
  // from.
  postprocess::TensorView4d view() const { return postprocess::TensorView4d::contiguous(values, shape); }
};

// An output's values and dimensions, read before any of its checks.
struct ExtractedOutput {
  std::vector<float> values;
  std::vector<std::int64_t> dims;
};

Result<ExtractedOutput> extract_output(const ort::Value& output, std::string_view extract_step) {
  auto values = output.float32_values();
  if (!values) return models::ort_step_error(extract_step, values.error());
  auto dims = output.shape();
  if (!dims) return models::ort_step_error(extract_step, dims.error());
  return ExtractedOutput{std::move(*values), std::move(*dims)};
}

// The rank must be checked before the copy below, which reads exactly four dimensions.
Result<OwnedMap> four_dimensional(ExtractedOutput output, std::string_view dim_step) {
  if (output.dims.size() != 4) {
    return QuorvelEngineError::ort(std::string(dim_step) + ": expected 4 dimensions, got " +
                                   ort::dims_text(output.dims));
  }
  OwnedMap map{std::move(output.values), {}};
  for (std::size_t axis = 0; axis < 4; ++axis) map.shape[axis] = static_cast<std::size_t>(output.dims[axis]);
  return map;
}

// The decoder's road for files: a read failure is reported as a decoding failure.
Result<models::SourceImage> read_tiled_input(const ImageInput& image) {
  auto source = models::SourceImage::read(image);
  // Success and errors of other kinds pass through unchanged. An error can come from reading a
  // file alone, so the input is known to hold a path in the line below.
  if (source || source.error().kind() != ErrorKind::Io) return source;
  return QuorvelEngineError::image_decode("read \"" + path_display(std::get<std::filesystem::path>(image)) +
                                          "\": " + source.error().fields().front());
}

}  // namespace

namespace tiled {

// Keeps a detection unless its centre is closer than `radius` pixels to one already kept. Classes
// are not compared, so a near detection of another class is dropped too. The list is taken in its
// given order, so the caller's sort decides which of two neighbours survives.
void deduplicate_tiled(std::vector<Detection>& detections, float width, float height, float radius) {
  // Written as a negation so that a NaN radius returns here as well; a zero radius would be a
  // division by zero in the cell computation.
  if (detections.size() < 2 || !(radius > 0.0f)) return;
  const float radius_squared = radius * radius;
  // Kept centres by grid cell a radius wide: a centre within the radius of one
  // lies in its cell or a neighbour, and kept centres are a radius apart, so
  // each cell holds a few and the pass is linear in the detections.
  struct Centre {
    float x;
    float y;
  };
  std::unordered_map<std::uint64_t, std::vector<Centre>> kept_by_cell;
  // Packs the column into the high half and the row into the low half. The mask keeps a negative
  // row from flipping column bits: column 1, row -1 gives 0x1ffffffff. Should two cells share a
  // key, they merely share a list, as the distance test still decides.
  const auto cell_key = [](std::int64_t column, std::int64_t row) {
    return (static_cast<std::uint64_t>(column) << 32) ^ static_cast<std::uint64_t>(row & 0xffffffff);
  };
  const auto is_kept = [&](const Detection& detection) {
    const BBox& box = detection.bbox;
    // Boxes are stored as fractions of the image, so the centre is scaled back to pixels, the unit
    // of the radius.
    const Centre centre{(box.x_min + box.x_max) * 0.5f * width, (box.y_min + box.y_max) * 0.5f * height};
    // A centre that is not finite is no distance from any other: it stays and drops none.
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) return true;
    // floor, not truncation, so that cells on both sides of zero have the same width. With radius
    // 20, a centre at x = 109 falls in column 5, and columns 4 to 6 are searched.
    const auto column = static_cast<std::int64_t>(std::floor(centre.x / radius));
    const auto row = static_cast<std::int64_t>(std::floor(centre.y / radius));
    for (std::int64_t near_column = column - 1; near_column <= column + 1; ++near_column) {
      for (std::int64_t near_row = row - 1; near_row <= row + 1; ++near_row) {
        const auto cell = kept_by_cell.find(cell_key(near_column, near_row));
        if (cell == kept_by_cell.end()) continue;
        for (const Centre& other : cell->second) {
          const float dx = centre.x - other.x;
          const float dy = centre.y - other.y;
          // Squares are compared to spare a root, and the test is strict: with radius 20, centres
          // 19 apart give 361 < 400 and the later one goes, while centres exactly 20 apart both
          // stay.
          if (dx * dx + dy * dy < radius_squared) return false;
        }
      }
    }
    // A dropped centre is not recorded, so it cannot suppress others further along a chain.
    kept_by_cell[cell_key(column, row)].push_back(centre);
    return true;
  };
  std::erase_if(detections, [&](const Detection& detection) { return !is_kept(detection); });
}

// The lowest score a location peak must reach. In adaptive mode the threshold is scaled by the
// map's maximum, but the result falls below neither the threshold nor 0.1: threshold 0.3 with
// maximum 2.0 gives 0.6, with maximum 0.8 it stays 0.3, and threshold 0.05 with maximum 1.0 gives
// 0.1.
float peak_floor(float threshold, float location_max, bool adaptive) {
  if (!adaptive) return threshold;
  float scaled = threshold * location_max;
  // Zero times an infinite maximum is NaN, which would make the comparisons below meaningless.
  if (std::isnan(scaled)) scaled = threshold;
  return std::max(std::max(threshold, scaled), 0.1f);
}

}  // namespace tiled

// Runs one tile and appends its detections. `tile` holds the preprocessed floats, which the input
// tensor uses in place, and `tile_x` and `tile_y` are the tile's corner in the image, added to
// each peak to place it there.
Result<void> TiledModel::detect_in_tile(std::span<float> tile, std::uint32_t tile_x, std::uint32_t tile_y,
                                        float threshold, const GpuRgbImage& image, const ImageInput& image_input,
                                        std::vector<Detection>& detections) const {
  const auto [tile_w, tile_h] = tile_size_;
  QUORVEL_TRY(const models::OrtRuntime* runtime, models::ort_runtime());
  auto host_memory = ort::MemoryInfo::host(runtime->library);
  if (!host_memory) return models::ort_step_error("tile tensor reshape", host_memory.error());
  // The tile size is stored as width, height, while the tensor wants height before width.
  const std::array<std::int64_t, 4> shape = {1, 3, tile_h, tile_w};
  auto input = ort::Value::tensor_over(runtime->library.api(), *host_memory, tile.data(), tile.size_bytes(), shape,
                                       ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  if (!input) return models::ort_step_error("tile tensor reshape", input.error());

  // Owned copies, so the session's outputs can be released at the end of the block below, before
  // the search for peaks.
  OwnedMap location;
  std::optional<OwnedMap> classes;
  {
    const std::array<const char*, 1> input_names = {input_name_.c_str()};
    std::vector<const char*> output_names;
    // The pointers refer to strings of the model, which outlive the run.
    for (const std::string& name : output_names_) output_names.push_back(name.c_str());
    auto outputs = session_->with_session("TiledModel session lock poisoned", [&](ort::Session& session) {
      return session.run(input_names, std::span<const ort::Value>(&*input, 1), output_names);
    });
    if (!outputs) return models::ort_step_error("session.run", outputs.error());
    if (outputs->empty()) return QuorvelEngineError::ort("session.run returned no outputs (tiled inference)");
    // Both outputs are read before either shape is checked, class map first.
    QUORVEL_TRY(ExtractedOutput location_output, extract_output((*outputs)[0], "extract loc"));
    // The second output is the class map and is optional; further outputs are ignored.
    if (outputs->size() >= 2) {
      QUORVEL_TRY(ExtractedOutput class_output, extract_output((*outputs)[1], "extract cls"));
      QUORVEL_TRY(OwnedMap class_map, four_dimensional(std::move(class_output), "cls dim"));
      classes.emplace(std::move(class_map));
    }
    QUORVEL_TRY(location, four_dimensional(std::move(location_output), "loc dim"));
  }
  const postprocess::TensorView4d loc = location.view();
  std::optional<postprocess::TensorView4d> cls;
  if (classes) cls.emplace(classes->view());
  const postprocess::TensorView4d* class_map = cls ? &*cls : nullptr;
  if (auto done = postprocess::validate_heatmap_maps(loc, class_map, "tiled detector"); !done) {
    return std::move(done).error();
  }
  const std::size_t height = loc.size(2);
  const std::size_t width = loc.size(3);
  // Starts below any number, and std::max in this argument order passes over NaN values, so one
  // NaN in the map does not spoil the maximum.
  float location_max = -std::numeric_limits<float>::infinity();
  for (float value : location.values) location_max = std::max(location_max, value);
  // The adaptive floor applies just to models without a class map; with one, the plain threshold
  // is used.
  const float floor = tiled::peak_floor(threshold, location_max, adaptive_ && !cls);
  // Pixels of the tile per map cell. A tile 512 wide with a map 64 wide gives 8, so a peak at cell
  // 10 of the tile at x = 448 lands at 10 * 8 + 448 = 528.
  const float scale_x = static_cast<float>(tile_w) / static_cast<float>(width);
  const float scale_y = static_cast<float>(tile_h) / static_cast<float>(height);
  const auto half = static_cast<float>(half_size_);
  const auto image_w = static_cast<float>(image.width);
  const auto image_h = static_cast<float>(image.height);

  const std::vector<postprocess::HeatmapPeak> peaks = postprocess::heatmap_peaks(loc, class_map, floor, threshold);
  // Counted before they are added: one location map may hold millions.
  if (auto within = tiled::check_held_detections(image_limits_, image_input, detections.size() + peaks.size());
      !within) {
    return std::move(within).error();
  }
  for (const postprocess::HeatmapPeak& peak : peaks) {
    const float centre_x = static_cast<float>(peak.x) * scale_x + static_cast<float>(tile_x);
    const float centre_y = static_cast<float>(peak.y) * scale_y + static_cast<float>(tile_y);
    // A fixed-size box around the point, as fractions of the image. With half 10 and an image 1000
    // wide, centre 528 gives 0.518 to 0.538. Clamping cuts boxes that reach over the border.
    const BBox box{std::clamp((centre_x - half) / image_w, 0.0f, 1.0f),
                   std::clamp((centre_y - half) / image_h, 0.0f, 1.0f), std::min((centre_x + half) / image_w, 1.0f),
                   std::min((centre_y + half) / image_h, 1.0f)};
    detections.push_back(
        Detection{postprocess::label_for_id(*labels_, peak.class_id), peak.class_id, peak.score, box, std::nullopt});
  }
  return ok();
}

Result<DetectResult> TiledModel::detect(const RunnerRequest& request, const ImageInput& image,
                                        const DetectOverrides& overrides) const {
  QUORVEL_TRY(const models::DecodedImage decoded, decode_image(request, image));
  return detect_decoded(request, decoded, overrides);
}

Result<models::DecodedImage> TiledModel::decode_image(const RunnerRequest& request, const ImageInput& image) const {
  const models::Clock::time_point start = models::Clock::now();
  // Checked before the decoder lock is taken, so a request for the wrong device does not wait for
  // it.
  if (auto done = models::check_same_device(*request.context, device_ordinal_, "TiledModel::detect_tiled"); !done) {
    return std::move(done).error();
  }
  const cuda::CudaStream stream = cuda::CudaStream::default_stream(request.context);
  // The whole read is done under the decoder lock.
  return decoder_mutex_.with_call_lock(
      "JpegDecoder mutex poisoned", manifest_->id, [&]() -> Result<models::DecodedImage> {
        QUORVEL_TRY(const models::SourceImage input, read_tiled_input(image));
        // Marks where reading ends and decoding begins, so the two can be timed apart.
        const models::Clock::time_point bytes_read = models::Clock::now();
        QUORVEL_TRY(GpuRgbImage source, input.to_gpu(stream, decoder_));
        return models::DecodedImage::keeping(std::move(source), image, start, bytes_read);
      });
}

Result<DetectResult> TiledModel::detect_decoded(const RunnerRequest& request, const models::DecodedImage& decoded,
                                                const DetectOverrides& overrides) const {
  const models::Clock::time_point start = models::Clock::now();
  const cuda::CudaStream stream = cuda::CudaStream::default_stream(request.context);
  // This runner's first stage keeps the pixels: its tiles are cut here.
  const GpuRgbImage& source = decoded.image.value();
  QUORVEL_TRY(const float threshold, postprocess::resolve_confidence_threshold(overrides.threshold, peak_threshold_));
  const auto [tile_w, tile_h] = tile_size_;
  QUORVEL_TRY(const std::size_t tile_length, preprocess::checked_tensor_len_3hw(tile_h, tile_w));
  // One host buffer serves all tiles; each copy from the device overwrites the last tile.
  std::vector<float> tile(tile_length, 0.0f);
  // Neighbouring tiles share `tile_overlap_` pixels: 512 with overlap 64 steps by 448. The lower
  // bound of 1 matters when overlap equals tile size, as a step of 0 would keep the loops from
  // advancing.
  const std::uint32_t stride_x = std::max(tile_w - tile_overlap_, 1u);
  const std::uint32_t stride_y = std::max(tile_h - tile_overlap_, 1u);
  // Has to come before the loops, since it bounds how many tiles they will run.
  if (auto within = tiled::check_tile_cover(image_limits_, *decoded.input, {source.width, source.height}, tile_size_,
                                            {stride_x, stride_y});
      !within) {
    return std::move(within).error();
  }

  std::vector<Detection> detections;
  for (std::uint32_t y = 0; y < source.height; y += stride_y) {
    for (std::uint32_t x = 0; x < source.width; x += stride_x) {
      // A large image with small tiles runs for minutes: each tile hears a stop.
      if (stop_requested()) return stopped_error();
      // Tiles at the right and bottom edges may hold less image than a full tile: in a width of
      // 1000 with step 448, the tile at 896 has 104 columns. The tensor keeps the full tile size.
      const std::uint32_t crop_w = std::min(source.width - x, tile_w);
      const std::uint32_t crop_h = std::min(source.height - y, tile_h);
      QUORVEL_TRY(const cuda::DeviceBuffer tensor,
                  tiled_preprocess::tiled_preprocess_gpu(stream, kernel_, source, x, y, crop_w, crop_h, tile_w, tile_h,
                                                         stats_, bgr_));
      if (auto done = cuda::copy_to_host<float>(stream, tensor, tile, "memcpy_dtoh (tile)"); !done) {
        return std::move(done).error();
      }
      // The host reads `tile` next, so the copy queued on the stream must have finished.
      if (auto done = stream.synchronize("synchronize (after dtoh)"); !done) return std::move(done).error();
      if (auto done = detect_in_tile(tile, x, y, threshold, source, *decoded.input, detections); !done) {
        return std::move(done).error();
      }
    }
  }
  postprocess::sort_by_confidence(detections);
  // Without overlap no pixel is seen by two tiles, so the pass is skipped. The radius is the full
  // side of a box, twice the half size.
  if (tile_overlap_ > 0) {
    const auto half = static_cast<float>(half_size_);
    tiled::deduplicate_tiled(detections, static_cast<float>(source.width), static_cast<float>(source.height),
                             half + half);
  }
  // Cut last, so duplicates do not take up places within the maximum.
  postprocess::apply_max_detections(detections, overrides.max_detections);
  return DetectResult{std::move(detections), {source.width, source.height}, decoded.processing_ms(start)};
}

}  // namespace quorvel

/*
 * Takes one image through a pipeline in two stages. The first runs the detector's first stage and,
 * if there is a classifier, decodes the image to RGB on the host for cropping. The second finishes
 * the detection, cuts a crop for each detection with a usable window, classifies the crops in one
 * call and writes the answers back by index. The detections keep their order and number
 * throughout: one that cannot be cropped or classified stays in the list with a failure.
 */
#include <string>
#include <variant>
#include <vector>

#include "detect_stages.h"
#include "pipeline_stages.h"
#include "quorvel/core/crop.h"
#include "quorvel/core/image/decode_budget.h"
#include "quorvel/core/postprocess/classification.h"
#include "quorvel/core/preprocess/preprocess_decode.h"
#include "quorvel/gpu/requests/classify.h"
#include "quorvel/gpu/requests/detect.h"
#include "quorvel/gpu/requests/pipeline.h"
#include "quorvel/gpu/requests/pipeline_failure.h"
#include "quorvel/types/duration.h"

namespace quorvel::pipeline {
namespace {

// Wraps each detection with its classification, crop and failure still empty; the later steps fill
// them in place. The list is taken by value so that its elements can be moved.
std::vector<PipelineDetection> bare_detections(std::vector<Detection> detections) {
  std::vector<PipelineDetection> bare;
  bare.reserve(detections.size());
  for (Detection& detection : detections) {
    bare.push_back(PipelineDetection{std::move(detection), std::nullopt, std::nullopt, std::nullopt});
  }
  return bare;
}

PipelineCropRegion crop_region(const crop::CropRect& rect, const RgbImage& image) {
  const auto width = static_cast<float>(image.width);
  const auto height = static_cast<float>(image.height);
  // The box is the pixel window as fractions of the image, given by its two corners. In a 200x100
  // image, a window at x 50, y 20 that is 100 wide and 40 high becomes 0.25, 0.2, 0.75, 0.6. The
  // width and height beside it stay in pixels.
  return PipelineCropRegion{
      BBox{static_cast<float>(rect.x) / width, static_cast<float>(rect.y) / height,
           static_cast<float>(rect.x + rect.width) / width, static_cast<float>(rect.y + rect.height) / height},
      rect.width, rect.height, rect.source};
}

// The crops of the detections that have a window, and which detection each
// belongs to; the others get their crop-stage failure.
struct Crops {
  // Both lists run in parallel: images[k] was cut from the detection at detection_indices[k]. If
  // the second of three detections has no window, the indices are {0, 2}.
  std::vector<ImageInput> images;
  std::vector<std::size_t> detection_indices;
};

Crops cut_crops(std::vector<PipelineDetection>& detections, const RgbImage& image, const CropConfig& config,
                std::string_view detector_id, std::string_view classifier_id) {
  Crops crops;
  for (std::size_t index = 0; index < detections.size(); ++index) {
    PipelineDetection& detection = detections[index];
    const auto window = crop::crop_window(detection.detection, image.width, image.height, config);
    if (const auto* reason = std::get_if<crop::CropSkipReason>(&window)) {
      // The detection is left without a crop region and adds nothing to either list, so the
      // classifier step passes it by.
      detection.failure = crop_failure(*reason, detector_id, classifier_id, image.width, image.height);
      continue;
    }
    const auto& rect = std::get<crop::CropRect>(window);
    detection.crop = crop_region(rect, image);
    crops.images.push_back(crop::extract_crop(image, rect));
    crops.detection_indices.push_back(index);
  }
  return crops;
}

void attach_classifications(std::vector<PipelineDetection>& detections, const Crops& crops,
                            const ModelHandle& classifier, std::optional<std::uint32_t> top_k,
                            std::uint32_t batch_size) {
  const std::string& classifier_id = classifier.model().manifest->id;
  // Errors come on two levels: the outer one means that the call failed as a whole, while each
  // entry inside has its own result for one crop.
  auto classified = classify::classify_batch(classifier, crops.images, top_k, batch_size);
  if (!classified) {
    const PipelineFailure failure = classifier_failure(classified.error(), classifier_id);
    // Only detections that got a crop are marked, so the failures recorded while cropping are not
    // overwritten.
    for (std::size_t index : crops.detection_indices) detections[index].failure = failure;
    return;
  }
  for (std::size_t crop = 0; crop < crops.detection_indices.size(); ++crop) {
    // The crop number is not the detection number once a detection has been skipped, hence the
    // step through the index list.
    PipelineDetection& detection = detections[crops.detection_indices[crop]];
    Result<ClassifyResult>& result = (*classified)[crop];
    if (!result) {
      detection.failure = classifier_failure(result.error(), classifier_id);
    } else if (result->classifications.empty()) {
      detection.failure = classifier_empty(classifier_id);
    } else {
      // The best class; the rest of the result is not kept.
      detection.classification = std::move(result->classifications.front());
    }
  }
}

}  // namespace

PipelineStageProvenance stage_provenance(const LoadedModel& model) {
  const ModelManifest& manifest = *model.manifest;
  return PipelineStageProvenance{manifest.id, manifest.version, manifest.onnx_sha256};
}

Result<StagedPipeline> stage_with_handles(std::string pipeline_id, const ModelHandle& detector,
                                          const std::optional<ModelHandle>& classifier, const ImageInput& image,
                                          const DetectOverrides& overrides, std::optional<std::size_t> pool_decoder,
                                          Clock::time_point start) {
  // The detector's picture is let go (or kept apart from the decode budget,
  // as the batch road keeps what an input holds) before the crops' decode
  // asks for its turn: a thread holding a decode's ticket would be admitted
  // past the budget.
  QUORVEL_TRY(requests::DecodedRequest detection, [&] {
    // Lives only as long as the lambda, which is there to end this scope before the crops' decode
    // below.
    const image::HeldDecodes detector_decode;
    return detect::decode_for_detect(detector, image, overrides, pool_decoder);
  }());
  // Decoded even without detections: an unreadable image fails the same way either way.
  std::optional<Result<RgbImage>> crop_source;
  // A failed decode is stored and does not end this stage, so the detector's own error can still
  // come first.
  if (classifier) crop_source.emplace(preprocess::decode_to_rgb(image));
  return StagedPipeline{std::move(pipeline_id), classifier, std::move(detection), std::move(crop_source),
                        Clock::now() - start};
}

Result<PipelineResult> finish_pipeline(const StagedPipeline& staged, const DetectOverrides& overrides,
                                       std::optional<std::uint32_t> top_k) {
  const Clock::time_point start = Clock::now();
  // A top-k of 0 fails the image whether or not it has crops to classify.
  if (const std::optional<ModelHandle>& classifier = staged.classifier) {
    const bool sigmoid = classifier->model().manifest->postprocess_method.kind() == PostprocessKind::Sigmoid;
    // Stands before the detector's second stage, so a bad value is refused without doing that
    // work. Without a classifier top_k is neither checked nor used.
    if (auto checked = postprocess::check_top_k(top_k, sigmoid); !checked) return std::move(checked).error();
  }
  const LoadedModel& detector = *staged.detection.model;
  QUORVEL_TRY(DetectResult detected, detect::detect_decoded(staged.detection, overrides));
  PipelineResult result;
  result.pipeline_id = staged.pipeline_id;
  result.image_size = detected.image_size;
  result.stage_provenance.detector = stage_provenance(detector);
  result.detections = bare_detections(std::move(detected.detections));

  if (const std::optional<ModelHandle>& classifier = staged.classifier) {
    const ModelManifest& classifier_manifest = *classifier->model().manifest;
    result.stage_provenance.classifier = stage_provenance(classifier->model());
    // Holds a value here because the first stage fills it whenever it stores a classifier; a
    // StagedPipeline built otherwise must keep that rule.
    const Result<RgbImage>& crop_source = staged.crop_source.value();
    // Fails the whole request, unlike a crop that cannot be cut, since no detection could be
    // classified without the image.
    if (!crop_source) return crop_source.error();
    const RgbImage& decoded = *crop_source;
    // A classifier manifest without crop settings gets the defaults, which also supply the batch
    // size used below.
    const CropConfig config = classifier_manifest.crop.value_or(CropConfig{});
    const Crops crops = cut_crops(result.detections, decoded, config, detector.manifest->id, classifier_manifest.id);
    // With no crops the classifier is not called, though the result still names it in its
    // provenance.
    if (!crops.images.empty()) attach_classifications(result.detections, crops, *classifier, top_k, config.batch_size);
  }

  // Adds the work of both stages and leaves out the wait between them: 30 ms in the first, 100 ms
  // waiting and 20 ms in the second are reported as 50 ms.
  result.processing_time_ms = static_cast<float>(duration_ms(staged.first_stage + (Clock::now() - start)));
  return result;
}

// Runs both stages back to back. The caller supplies `start`, so work it did after that moment,
// such as lookups, is counted too.
Result<PipelineResult> run_pipeline_with_handles(std::string pipeline_id, const ModelHandle& detector,
                                                 const std::optional<ModelHandle>& classifier, const ImageInput& image,
                                                 const DetectOverrides& overrides, std::optional<std::uint32_t> top_k,
                                                 Clock::time_point start) {
  QUORVEL_TRY(const StagedPipeline staged,
              stage_with_handles(std::move(pipeline_id), detector, classifier, image, overrides, std::nullopt, start));
  return finish_pipeline(staged, overrides, top_k);
}

}  // namespace quorvel::pipeline

/*
 * Runs pipelines of a detector and an optional classifier, either registered under an id or put
 * together from two model ids. Both kinds resolve their models to handles, pass them to a common
 * first stage and end in a common second stage. A registered pipeline needs its models loaded
 * already, while an ad hoc one loads them on demand. The clock starts before the lookups, so these
 * and any loading count towards the request's processing time.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "pipeline_stages.h"
#include "quorvel/core/catalog.h"
#include "quorvel/core/pipeline_compat.h"
#include "quorvel/gpu/requests/decode_ahead.h"
#include "quorvel/gpu/requests/pipeline.h"
#include "quorvel/types/logging.h"

namespace quorvel::pipeline {
namespace {

// An empty result means the id is not in the catalog, which the caller does not treat as an error.
// If an id occurs twice, the first entry decides.
std::optional<ModelType> catalog_type(const std::vector<ModelInfo>& catalog, std::string_view id) {
  const auto entry = std::find_if(catalog.begin(), catalog.end(), [&](const ModelInfo& info) { return info.id == id; });
  if (entry == catalog.end()) return std::nullopt;
  return entry->model_type;
}

}  // namespace

Result<StagedPipeline> stage_named(const Engine& engine, std::string_view pipeline_id, const ImageInput& image,
                                   const DetectOverrides& overrides, std::optional<std::size_t> pool_decoder) {
  const Clock::time_point start = Clock::now();
  QUORVEL_TRY(const PipelineManifest manifest, engine.get_pipeline(pipeline_id));
  std::vector<std::string> model_ids;
  for (const PipelineStep& step : manifest.steps) model_ids.push_back(step.model);
  ModelHandles handles = engine.get_model_handles(model_ids);
  // One missing model refuses the whole request, and the error carries the full list of those not
  // loaded.
  if (!handles.not_loaded.empty()) {
    return QuorvelEngineError::pipeline_models_not_loaded(std::string(pipeline_id), handles.not_loaded);
  }
  // Every step was found, so handles.found runs parallel to the steps.
  std::optional<std::size_t> detector_step;
  std::vector<std::size_t> classifier_steps;
  for (std::size_t step = 0; step < manifest.steps.size(); ++step) {
    // Any role other than classifier counts as a detector, and only the first such step is kept.
    // Steps with the roles detector, classifier, classifier give detector_step 0 and
    // classifier_steps {1, 2}, of which step 1 is run.
    if (manifest.steps[step].role == PipelineRole::Classifier) {
      classifier_steps.push_back(step);
    } else if (!detector_step) {
      detector_step = step;
    }
  }
  if (!detector_step) {
    return QuorvelEngineError::invalid_pipeline_manifest(
        "Pipeline '" + std::string(pipeline_id) +
        "' has no detector step (load_pipeline_manifest should have rejected this)");
  }
  // Extra classifiers do not fail the request. The warning is logged on every pass through here,
  // so once for each image when a list is processed.
  if (classifier_steps.size() > 1) {
    log_event(
        LogLevel::Warn, "quorvel_engine::pipeline", "pipeline runtime executes only the first classifier step",
        {{"pipeline_id", std::string(pipeline_id)}, {"classifier_count", std::to_string(classifier_steps.size())}});
  }
  std::optional<ModelHandle> classifier;
  // Without a classifier step the handle stays empty, and the request ends with plain detections.
  if (!classifier_steps.empty()) classifier = handles.found[classifier_steps.front()];
  return stage_with_handles(std::string(pipeline_id), handles.found[*detector_step], classifier, image, overrides,
                            pool_decoder, start);
}

Result<StagedPipeline> stage_adhoc(Engine& engine, const ImageInput& image, std::string_view detector_id,
                                   std::string_view classifier_id, const DetectOverrides& overrides,
                                   std::optional<std::size_t> pool_decoder) {
  const Clock::time_point start = Clock::now();
  const std::vector<ModelInfo> catalog = catalog::list_available_models(engine.inner()->model_dir());
  const std::optional<ModelType> detector_type = catalog_type(catalog, detector_id);
  const std::optional<ModelType> classifier_type = catalog_type(catalog, classifier_id);
  // A pair the catalog does not know is left to the loads to refuse.
  if (detector_type && classifier_type) {
    // Checked ahead of both loads, so a pair known to be incompatible is refused without loading
    // either model.
    if (auto compatible = validate_pipeline_compat(detector_type, classifier_type); !compatible) {
      return std::move(compatible).error();
    }
  }
  QUORVEL_TRY(const ModelHandle detector, engine.get_or_load_model(detector_id));
  // Reached only once the detector is available, so a detector that fails to load decides the
  // error and the classifier is not tried.
  QUORVEL_TRY(ModelHandle classifier, engine.get_or_load_model(classifier_id));
  // The ids "det" and "cls" give "adhoc:det+cls", which is the pipeline id the result carries.
  std::string pipeline_id = "adhoc:" + std::string(detector_id) + "+" + std::string(classifier_id);
  return stage_with_handles(std::move(pipeline_id), detector, std::move(classifier), image, overrides, pool_decoder,
                            start);
}

Result<PipelineResult> run_pipeline(const Engine& engine, std::string_view pipeline_id, const ImageInput& image,
                                    const DetectOverrides& overrides, std::optional<std::uint32_t> top_k) {
  // No pool decoder is named here, since a single request runs both stages in turn without a batch
  // helper.
  QUORVEL_TRY(const StagedPipeline staged, stage_named(engine, pipeline_id, image, overrides, std::nullopt));
  return finish_pipeline(staged, overrides, top_k);
}

Result<PipelineResult> run_pipeline_adhoc(Engine& engine, const ImageInput& image, std::string_view detector_id,
                                          std::string_view classifier_id, const DetectOverrides& overrides,
                                          std::optional<std::uint32_t> top_k) {
  QUORVEL_TRY(const StagedPipeline staged,
              stage_adhoc(engine, image, detector_id, classifier_id, overrides, std::nullopt));
  return finish_pipeline(staged, overrides, top_k);
}

void pipeline_each(Engine& engine, const PipelineChoice& choice, std::span<const ImageInput> images,
                   const DetectOverrides& overrides, std::optional<std::uint32_t> top_k, const PipelineReport& report,
                   const requests::AheadLimits& limits) {
  requests::run_decode_ahead(
      images.size(),
      [&](std::size_t index, requests::AheadHelper helper) {
        // A registered id takes precedence, and the two model ids are then not read. The lookups
        // are repeated for each image, so a model unloaded midway fails the images staged after
        // that. The helper value is passed on as the pool decoder to use.
        return choice.registered_id
                   ? stage_named(engine, *choice.registered_id, images[index], overrides, helper)
                   : stage_adhoc(engine, images[index], choice.detector_id, choice.classifier_id, overrides, helper);
      },
      [&](const StagedPipeline& staged) { return finish_pipeline(staged, overrides, top_k); }, report, limits);
}

}  // namespace quorvel::pipeline

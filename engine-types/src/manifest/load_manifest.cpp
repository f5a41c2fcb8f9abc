/*
 * Loads a model manifest from a TOML file. The text is parsed twice: once as a plain table, to
 * recognise a pipeline manifest, and once into typed raw tables. validate then runs a fixed chain
 * of checks that fill one ModelManifest as they go, later steps reading fields that earlier ones
 * set. The first error ends the load, and the partly filled manifest is dropped.
 */
#include "quorvel/types/manifest/manifest_loader.h"

#include <functional>
#include <optional>
#include <string>

#include "cross_checks.h"
#include "image_encoder_rules.h"
#include "inference_rules.h"
#include "postprocessing_rules.h"
#include "preprocessing_rules.h"
#include "quorvel/types/manifest/model_kind.h"
#include "quorvel/types/manifest/toml_schema.h"
#include "quorvel/types/manifest/unsafe_path.h"
#include "quorvel/types/readable_file.h"
#include "raw_model_toml.h"
#include "text_file.h"
#include "trt_mode_warning.h"

namespace quorvel {
namespace {

// A builder's refusal message as an InvalidManifest error, or its value.
template <class T>
Result<T> as_manifest_result(Checked<T> checked) {
  if (auto* refusal = std::get_if<Refusal>(&checked)) return QuorvelEngineError::invalid_manifest(refusal->message);
  // Taken by position, so the value must stay the first alternative of Checked.
  return std::get<0>(std::move(checked));
}

Result<void> check_model_table(const RawModel& model) {
  if (model.format != "onnx" && model.format != "tflite") return QuorvelEngineError::unsupported_format(model.format);
  if (model.id.empty()) return QuorvelEngineError::invalid_manifest("model id must not be empty");
  if (model.file.empty()) return QuorvelEngineError::invalid_manifest("model file must not be empty");
  return ok();
}

Result<bool> parse_subtype(const std::optional<std::string>& subtype) {
  // The result is the overhead flag; a missing subtype counts as 'standard'.
  if (!subtype || *subtype == "standard") return false;
  if (*subtype == "overhead") return true;
  return QuorvelEngineError::invalid_manifest("Unknown model subtype: '" + *subtype +
                                              "' (expected 'standard' or 'overhead')");
}

Result<void> apply_crop_rules(const std::optional<RawCrop>& raw, ModelManifest& manifest) {
  if (!raw) return ok();
  // Built before the model type is looked at, so a bad crop value is reported first, even on a
  // model that may not have [crop] at all.
  QUORVEL_TRY(manifest.crop, build_crop_config(*raw));
  if (derive_model_type(manifest.preprocess_method, manifest.postprocess_method, manifest.overhead) !=
      ModelType::Classifier) {
    return QuorvelEngineError::invalid_manifest("[crop] is only valid on image classifiers; model '" + manifest.id +
                                                "' is not an image classifier");
  }
  return ok();
}

// Takes the raw tables by value because the steps move parts out of them.
Result<ModelManifest> validate(RawModelToml raw) {
  RawModel& model = raw.model;
  ModelManifest manifest;
  // Set ahead of the chain because its steps read them: the precision rules need the format and
  // the fp16 file, the image encoder rules need onnx_sha256.
  manifest.id = model.id;
  manifest.format = model.format;
  manifest.model_file_fp16 = model.file_fp16;
  manifest.onnx_sha256 = model.onnx_sha256;
  // The checks in the order they run; the first failure is the answer.
  const std::function<Result<void>()> chain[] = {
      [&] { return check_model_table(model); },
      [&] { return apply_preprocessing_rules(raw.preprocessing, manifest.format, manifest); },
      [&] { return apply_strategy_rules(raw.inference, manifest); },
      [&] { return apply_precision_rules(raw.inference, manifest); },
      [&] { return model.file_fp16 ? reject_unsafe_path(*model.file_fp16, "fp16 model file") : ok(); },
      [&] {
        // Stored before it is checked, and ahead of check_event_detector, which finds the TensorRT
        // settings in the manifest.
        manifest.trt = raw.inference.trt;
        return validate_trt_config(manifest.trt);
      },
      [&] { return apply_postprocessing_rules(raw.postprocessing, raw.inference.batch_size, manifest); },
      [&] { return check_audio_pairings(manifest); },
      [&] { return check_event_detector(manifest, raw.labels.has_value()); },
      [&] { return check_multi_label(manifest); },
      [&] { return apply_label_rules(raw.labels, manifest); },
      [&] { return check_tiles(manifest); },
      [&] { return check_image_pairings(manifest); },
      [&] { return apply_image_encoder_rules(raw.embedding, manifest); },
      [&] {
        // Stored before the check, but a refusal ends the chain, so a rejected path never reaches
        // the caller.
        manifest.model_file = model.file;
        return reject_unsafe_path(model.file, "model file");
      },
      [&] { return raw.labels ? reject_unsafe_path(raw.labels->file, "label file") : ok(); },
      [&]() -> Result<void> {
        // Must come before the crop step, which derives the model type from this flag.
        QUORVEL_TRY(manifest.overhead, parse_subtype(model.subtype));
        return ok();
      },
      [&]() -> Result<void> {
        if (!raw.provenance) return ok();
        QUORVEL_TRY(manifest.provenance, as_manifest_result(build_provenance_record(std::move(*raw.provenance))));
        return ok();
      },
      [&]() -> Result<void> {
        // Moves out the RawCatalog part of model, so no later step may read those fields.
        QUORVEL_TRY(manifest.catalog,
                    as_manifest_result(build_catalog_metadata(std::move(static_cast<RawCatalog&>(model)))));
        return ok();
      },
      [&] { return apply_interpolation_rule(raw.preprocessing, manifest); },
      [&] { return apply_crop_rules(raw.crop, manifest); },
      [&] { return apply_resize_crop_rules(raw.preprocessing, manifest); },
  };
  // The order matters twice: it decides which error a manifest with several faults gets, and a
  // step moved forward may read a field that is not yet set.
  for (const std::function<Result<void>()>& step : chain) {
    if (auto checked = step(); !checked) return std::move(checked).error();
  }
  // These fields have no check in the chain and are filled once it has passed.
  manifest.is_default = model.is_default;
  manifest.onnx_size_bytes = model.onnx_size_bytes;
  manifest.version = std::move(model.version);
  manifest.description = std::move(model.description);
  if (raw.drift_reference)
    manifest.drift_reference = DriftReference{std::move(raw.drift_reference->class_distribution)};
  return manifest;
}

}  // namespace

Result<ModelManifest> load_manifest(const std::filesystem::path& path) {
  if (!has_metadata(path)) return QuorvelEngineError::manifest_not_found(path);
  QUORVEL_TRY(const std::string text, read_utf8_file(path));
  // The plain pass only looks for a pipeline manifest and the TensorRT
  // contradiction; its syntax errors are reported by the typed read.
  Result<toml::table> plain = toml_schema::parse_document(text);
  // Asked before the typed read, so a pipeline manifest gets this specific error and not one about
  // the model tables.
  if (plain && plain->contains("pipeline")) return QuorvelEngineError::expected_model_manifest();
  QUORVEL_TRY(RawModelToml raw, read_raw_model_toml(text));
  // Waits until the typed read has succeeded. Nothing is taken back from the call, so loading goes
  // on to validate either way.
  if (plain) warn_on_trt_mode_contradiction(*plain);
  return validate(std::move(raw));
}

}  // namespace quorvel

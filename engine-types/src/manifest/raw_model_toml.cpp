/*
 * Reads the whole of manifest.toml into a RawModelToml through a tree of schemas: the top record
 * names the tables, and each table's own schema lists its keys. read_raw_model_toml hands the text
 * and the top schema to read_document. Building the top schema calls the nested schema functions,
 * so those statics are initialised first, whatever translation unit they live in. Strings such as
 * format are kept as text for later validation to judge.
 */
#include "raw_model_toml.h"

#include "catalog_fields.h"
#include "quorvel/lifetime/immortal.h"
#include "quorvel/types/manifest/toml_schema.h"

namespace quorvel {
namespace toml_schema {
namespace {

// class_distribution is a plain map, not an optional, so a missing key and an empty table both
// leave it empty.
const RecordSchema<RawDriftReference>& raw_drift_reference_schema() {
  static const Immortal<RecordSchema<RawDriftReference>> schema{RecordSchema<RawDriftReference>{
      "RawDriftReference",
      {defaulted("class_distribution", &RawDriftReference::class_distribution, map_of(float32()))}}};
  return *schema;
}

RecordSchema<RawModel> make_raw_model_schema() {
  using M = RawModel;
  RecordSchema<M> schema{"RawModel",
                         {
                             required("id", &M::id, text()),
                             required("format", &M::format, text()),
                             required("file", &M::file, text()),
                             optional("file_fp16", &M::file_fp16, text()),
                             defaulted("default", &M::is_default, boolean()),
                             optional("subtype", &M::subtype, text()),
                             optional("onnx_sha256", &M::onnx_sha256, text()),
                             optional("onnx_size_bytes", &M::onnx_size_bytes, unsigned64()),
                             optional("version", &M::version, text()),
                             optional("description", &M::description, text()),
                         }};
  // Appending last keeps id, format and file at array positions 0 to 2 and puts the catalog keys
  // after description at position 9. It has to happen here, because raw_model_schema keeps the
  // result as a const static.
  append_catalog_fields(schema.fields);
  return schema;
}

// An optional table that is absent stays nullopt, while an empty [embedding] gives a RawEmbedding
// with no key set, so later steps can tell the two apart.
const RecordSchema<RawModelToml>& raw_model_toml_schema() {
  using T = RawModelToml;
  static const Immortal<RecordSchema<T>> schema{
      RecordSchema<T>{"RawModelToml",
                      {
                          required("model", &T::model, record(raw_model_schema())),
                          required("preprocessing", &T::preprocessing, record(raw_preprocessing_schema())),
                          required("inference", &T::inference, record(raw_inference_schema())),
                          required("postprocessing", &T::postprocessing, record(raw_postprocessing_schema())),
                          optional("labels", &T::labels, record(raw_labels_schema())),
                          optional("provenance", &T::provenance, record(raw_provenance_schema())),
                          optional("drift_reference", &T::drift_reference, record(raw_drift_reference_schema())),
                          optional("embedding", &T::embedding, record(raw_embedding_schema())),
                          optional("crop", &T::crop, record(raw_crop_schema())),
                      }}};
  return *schema;
}

}  // namespace

const RecordSchema<RawModel>& raw_model_schema() {
  static const Immortal<RecordSchema<RawModel>> schema(make_raw_model_schema());
  return *schema;
}

}  // namespace toml_schema

Result<RawModelToml> read_raw_model_toml(std::string_view text) {
  return toml_schema::read_document(text, toml_schema::raw_model_toml_schema());
}

}  // namespace quorvel

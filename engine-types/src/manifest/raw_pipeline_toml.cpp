/*
 * Reads the whole of pipeline.toml into a RawPipelineToml. read_raw_pipeline_toml passes the text
 * to read_document with the top schema, which nests the pipeline schema, which in turn nests the
 * step schema for the entries of steps. Shape and types are settled here; whether a role, model or
 * crop_from makes sense is left for validation.
 */
#include "raw_pipeline_toml.h"

#include "catalog_fields.h"
#include "quorvel/lifetime/immortal.h"

namespace quorvel {
namespace toml_schema {
namespace {

const RecordSchema<RawPipelineStep>& raw_pipeline_step_schema() {
  using S = RawPipelineStep;
  static const Immortal<RecordSchema<S>> schema{RecordSchema<S>{"RawPipelineStep",
                                                                {
                                                                    required("role", &S::role, text()),
                                                                    required("model", &S::model, text()),
                                                                    optional("crop_from", &S::crop_from, text()),
                                                                }}};
  return *schema;
}

RecordSchema<RawPipeline> make_raw_pipeline_schema() {
  using P = RawPipeline;
  RecordSchema<P> schema{"RawPipeline",
                         {
                             required("id", &P::id, text()),
                             required("steps", &P::steps, list_of(record(raw_pipeline_step_schema()))),
                         }};
  // The catalog keys go in after id and steps, which therefore keep array positions 0 and 1. This
  // must be done before the schema becomes the const static in raw_pipeline_schema.
  append_catalog_fields(schema.fields);
  return schema;
}

const RecordSchema<RawPipeline>& raw_pipeline_schema() {
  static const Immortal<RecordSchema<RawPipeline>> schema(make_raw_pipeline_schema());
  return *schema;
}

// `model` takes any value because its presence is what counts; its contents are not read against
// raw_model_schema.
const RecordSchema<RawPipelineToml>& raw_pipeline_toml_schema() {
  using T = RawPipelineToml;
  static const Immortal<RecordSchema<T>> schema{
      RecordSchema<T>{"RawPipelineToml",
                      {
                          required("pipeline", &T::pipeline, record(raw_pipeline_schema())),
                          optional("model", &T::model, any_value()).needed_in_array(),
                          optional("provenance", &T::provenance, record(raw_provenance_schema())),
                      }}};
  return *schema;
}

}  // namespace
}  // namespace toml_schema

Result<RawPipelineToml> read_raw_pipeline_toml(std::string_view text) {
  return toml_schema::read_document(text, toml_schema::raw_pipeline_toml_schema());
}

}  // namespace quorvel

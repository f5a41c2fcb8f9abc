/*
 * Declares how the [inference] table is read into RawInference, key by key, with [inference.trt]
 * read through the nested trt_config_schema().
 */
#include "raw_inference.h"

#include "quorvel/lifetime/immortal.h"
#include "quorvel/types/manifest/toml_schema.h"

namespace quorvel::toml_schema {

// List order sets the array positions: an array must run at least to segment_stride_s at position
// 5, so it needs six elements, while batch_size and trt may be left off the end.
const RecordSchema<RawInference>& raw_inference_schema() {
  using I = RawInference;
  static const Immortal<RecordSchema<I>> schema{
      RecordSchema<I>{"RawInference",
                      {
                          required("strategy", &I::strategy, text()),
                          optional("precision", &I::precision, text()),
                          optional("tile_size", &I::tile_size, unsigned32_pair()).needed_in_array(),
                          optional("tile_overlap", &I::tile_overlap, unsigned32()).needed_in_array(),
                          optional("segment_duration_s", &I::segment_duration_s, float32()).needed_in_array(),
                          optional("segment_stride_s", &I::segment_stride_s, float32()).needed_in_array(),
                          optional("batch_size", &I::batch_size, unsigned64()),
                          optional("trt", &I::trt, record(trt_config_schema())),
                      }}};
  return *schema;
}

}  // namespace quorvel::toml_schema

/*
 * Declares how the [postprocessing] and [embedding] tables are read into flat records. One
 * RawPostprocessing holds the settings of different methods side by side and only method is
 * required, so this schema does not tie a key to the method that uses it. The schemas are built on
 * first call and shared by reference afterwards.
 */
#include "raw_postprocessing.h"

#include "quorvel/lifetime/immortal.h"
#include "quorvel/types/manifest/toml_schema.h"

namespace quorvel::toml_schema {

// In a table, keys go by name and only method must be there. In an array, values go by position,
// so everything up to anchor at position 22 must be present: 23 elements are enough, 22 are not,
// and normalize at position 23 may be left off.
const RecordSchema<RawPostprocessing>& raw_postprocessing_schema() {
  using P = RawPostprocessing;
  // Moving or inserting an entry shifts the positions after it and changes what an existing array
  // means. A new key placed after normalize, without needed_in_array, leaves the old positions and
  // the minimum length as they are.
  static const Immortal<RecordSchema<P>> schema{RecordSchema<P>{
      "RawPostprocessing",
      {
          required("method", &P::method, text()),
          optional("confidence_threshold", &P::confidence_threshold, float32()).needed_in_array(),
          optional("activation", &P::activation, text()).needed_in_array(),
          optional("max_classes", &P::max_classes, unsigned64()).needed_in_array(),
          optional("frames_per_window", &P::frames_per_window, unsigned64()).needed_in_array(),
          optional("iou_threshold", &P::iou_threshold, float32()).needed_in_array(),
          optional("candidate_threshold", &P::candidate_threshold, float32()).needed_in_array(),
          optional("sigma", &P::sigma, float32()).needed_in_array(),
          optional("soft_score_threshold", &P::soft_score_threshold, float32()).needed_in_array(),
          optional("hard_iou_threshold", &P::hard_iou_threshold, float32()).needed_in_array(),
          optional("max_detections", &P::max_detections, unsigned64()).needed_in_array(),
          optional("peak_threshold", &P::peak_threshold, float32()).needed_in_array(),
          optional("adaptive", &P::adaptive, boolean()).needed_in_array(),
          optional("point_to_box_half_size", &P::point_to_box_half_size, unsigned32()).needed_in_array(),
          optional("topk", &P::topk, unsigned64()).needed_in_array(),
          optional("nms_kernel_time", &P::nms_kernel_time, unsigned64()).needed_in_array(),
          optional("nms_kernel_freq", &P::nms_kernel_freq, unsigned64()).needed_in_array(),
          optional("detection_threshold", &P::detection_threshold, float32()).needed_in_array(),
          optional("classification_threshold", &P::classification_threshold, float32()).needed_in_array(),
          optional("top_k_per_second", &P::top_k_per_second, unsigned64()).needed_in_array(),
          optional("size_time_scale", &P::size_time_scale, float64()).needed_in_array(),
          optional("size_frequency_hz_per_unit", &P::size_frequency_hz_per_unit, float64()).needed_in_array(),
          optional("anchor", &P::anchor, text()).needed_in_array(),
          optional("normalize", &P::normalize, boolean()),
      }}};
  return *schema;
}

// No key here is needed in the array form either, and an empty [embedding] table reads as a record
// of three empty optionals.
const RecordSchema<RawEmbedding>& raw_embedding_schema() {
  using E = RawEmbedding;
  static const Immortal<RecordSchema<E>> schema{RecordSchema<E>{"RawEmbedding",
                                                                {
                                                                    optional("version", &E::version, text()),
                                                                    optional("dim", &E::dim, unsigned64()),
                                                                    optional("metric", &E::metric, text()),
                                                                }}};
  return *schema;
}

}  // namespace quorvel::toml_schema

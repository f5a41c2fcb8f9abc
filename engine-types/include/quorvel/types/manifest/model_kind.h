// derive_model_type: a model's kind from its preprocessing method,
// postprocessing method and overhead flag.
#pragma once

#include "quorvel/types/manifest/postprocess_method.h"
#include "quorvel/types/manifest/preprocess_method.h"
#include "quorvel/types/model_type.h"

namespace quorvel {

// Image methods: softmax/sigmoid are classifiers, embedding an encoder, any
// other method a detector (overhead when flagged). Audio methods: the pairings
// validation accepts; the flag is ignored. An audio pairing that validation
// refuses never reaches here and is reported as an audio classifier.
ModelType derive_model_type(PreprocessKind preprocessing, PostprocessKind postprocessing, bool overhead);

inline ModelType derive_model_type(const PreprocessMethod& preprocessing, const PostprocessMethod& postprocessing,
                                   bool overhead) {
  return derive_model_type(preprocessing.kind(), postprocessing.kind(), overhead);
}

}  // namespace quorvel

// What kind of model a manifest describes: derive_model_type from its
// preprocessing method, postprocessing method and overhead flag, and the
// method predicates the runner choice and the request checks ask.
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

// softmax and sigmoid: the methods of the image classifier and of the
// mel-spectrogram classifier.
bool is_classifier_method(PostprocessKind postprocessing);

// A classifier method or multi_label (the raw-waveform classifier's): the
// model scores classes of its whole input rather than locating objects.
bool scores_classes(PostprocessKind postprocessing);

inline ModelType derive_model_type(const PreprocessMethod& preprocessing, const PostprocessMethod& postprocessing,
                                   bool overhead) {
  return derive_model_type(preprocessing.kind(), postprocessing.kind(), overhead);
}

}  // namespace quorvel

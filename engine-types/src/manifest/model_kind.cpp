/*
 * Derives a model's type from its preprocessing, its postprocessing and the overhead flag. Image
 * methods share image_model_type; audio methods are decided in the switch itself and ignore the
 * flag.
 */
#include "quorvel/types/manifest/model_kind.h"

namespace quorvel {
namespace {

ModelType image_model_type(PostprocessKind postprocessing, bool overhead) {
  // Classifiers and encoders are settled before the flag is read, so an overhead model with
  // Softmax is still a Classifier.
  if (is_classifier_method(postprocessing)) return ModelType::Classifier;
  if (postprocessing == PostprocessKind::Embedding) return ModelType::ImageEncoder;
  return overhead ? ModelType::OverheadDetector : ModelType::Detector;
}

}  // namespace

bool is_classifier_method(PostprocessKind postprocessing) {
  return postprocessing == PostprocessKind::Softmax || postprocessing == PostprocessKind::Sigmoid;
}

bool scores_classes(PostprocessKind postprocessing) {
  return is_classifier_method(postprocessing) || postprocessing == PostprocessKind::MultiLabel;
}

ModelType derive_model_type(PreprocessKind preprocessing, PostprocessKind postprocessing, bool overhead) {
  switch (preprocessing) {
    case PreprocessKind::Letterbox:
    case PreprocessKind::Resize:
    case PreprocessKind::ResizeMinMax:
    case PreprocessKind::ResizeCrop: return image_model_type(postprocessing, overhead);
    case PreprocessKind::MelSpectrogram:
      // Sigmoid makes a mel model a detector, while on an image method it makes a classifier.
      return postprocessing == PostprocessKind::Sigmoid ? ModelType::AudioDetector : ModelType::AudioClassifier;
    case PreprocessKind::RawAudio: return ModelType::AudioClassifier;
    case PreprocessKind::PcenSpectrogram: return ModelType::AudioEventDetector;
  }
  // Reached only by a value outside the listed kinds.
  return ModelType::AudioClassifier;
}

}  // namespace quorvel

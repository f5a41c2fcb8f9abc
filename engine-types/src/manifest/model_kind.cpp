#include "quorvel/types/manifest/model_kind.h"

namespace quorvel {
namespace {

ModelType image_model_type(PostprocessKind postprocessing, bool overhead) {
  switch (postprocessing) {
    case PostprocessKind::Softmax:
    case PostprocessKind::Sigmoid: return ModelType::Classifier;
    case PostprocessKind::Embedding: return ModelType::ImageEncoder;
    case PostprocessKind::YoloE2e:
    case PostprocessKind::KovabinV5a:
    case PostprocessKind::HeatmapPeaks:
    case PostprocessKind::RtDetrTopk:
    case PostprocessKind::RetinaNetSoftNms:
    case PostprocessKind::MultiLabel:
    case PostprocessKind::TfEventPeaks: return overhead ? ModelType::OverheadDetector : ModelType::Detector;
  }
  return ModelType::Detector;
}

}  // namespace

ModelType derive_model_type(PreprocessKind preprocessing, PostprocessKind postprocessing, bool overhead) {
  switch (preprocessing) {
    case PreprocessKind::Letterbox:
    case PreprocessKind::Resize:
    case PreprocessKind::ResizeMinMax:
    case PreprocessKind::ResizeCrop: return image_model_type(postprocessing, overhead);
    case PreprocessKind::MelSpectrogram:
      return postprocessing == PostprocessKind::Sigmoid ? ModelType::AudioDetector : ModelType::AudioClassifier;
    case PreprocessKind::RawAudio: return ModelType::AudioClassifier;
    case PreprocessKind::PcenSpectrogram: return ModelType::AudioEventDetector;
  }
  return ModelType::AudioClassifier;
}

}  // namespace quorvel

// One registry entry: a loaded model's runner, manifest, labels, the alive
// flag that tells handles whether the model may still be used, and its
// TensorRT warm-up slot.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "quorvel/types/manifest/model_manifest.h"

namespace quorvel {

class YoloModel;
class ClassifierModel;
class EncoderModel;
class TiledModel;
class AudioModel;
class AudioEventModel;
class RawAudioModel;

namespace trt {
class WarmSlot;
}

// The runner of one loaded model, one alternative per runner kind (see
// RunnerKind; models/runners.h includes their classes). Runners are held by
// owning reference so that entries stay small and the registry needs only
// their names.
using LoadedModelInner =
    std::variant<std::shared_ptr<YoloModel>, std::shared_ptr<ClassifierModel>, std::shared_ptr<EncoderModel>,
                 std::shared_ptr<TiledModel>, std::shared_ptr<AudioModel>, std::shared_ptr<AudioEventModel>,
                 std::shared_ptr<RawAudioModel>>;

struct LoadedModel {
  LoadedModelInner inner;
  std::filesystem::path manifest_path;  // model directory / requested id / manifest.toml
  std::shared_ptr<const ModelManifest> manifest;
  std::shared_ptr<const std::vector<std::string>> labels;  // by class id; empty without [labels]
  // True from the load until the entry is replaced or the engine is torn
  // down; written only under the models write lock. The flag object itself
  // identifies this incarnation of the load.
  std::shared_ptr<std::atomic<bool>> alive;
  // This incarnation's TensorRT warm-up record; a warmed replacement of the
  // entry shares it.
  std::shared_ptr<trt::WarmSlot> warm_slot;
};

}  // namespace quorvel

// Shared set-up of the entry-point tests (detect, classify, embed, pipeline):
// an engine whose registry builds the real vision runners, fixture models
// copied into its model directory, and the manifests that describe them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "quorvel/core/hash.h"
#include "quorvel/gpu/engine/runner_selection.h"
#include "quorvel/types/inputs.h"

namespace quorvel::testing {

inline std::filesystem::path fixture_path(const std::string& name) {
  return std::filesystem::path(QUORVEL_FIXTURES_DIR) / name;
}

// Copies a generated fixture to <model dir>/<model id>/model.onnx.
inline void install_model_file(const ModelDirectory& directory, const std::string& model_id,
                               const std::string& fixture) {
  std::filesystem::create_directories(directory.root() / model_id);
  std::filesystem::copy_file(fixture_path(fixture), directory.root() / model_id / "model.onnx",
                             std::filesystem::copy_options::overwrite_existing);
}

// A fixture model with its manifest, ready to be loaded under `model_id`.
inline void install_model(const ModelDirectory& directory, const std::string& model_id, const std::string& fixture,
                          const std::string& manifest) {
  install_model_file(directory, model_id, fixture);
  directory.write(model_id + "/manifest.toml", manifest);
}

// A letterbox yolo_e2e detector with a 64 x 64 input.
inline std::string letterbox_detector_manifest(const std::string& id, const std::string& extra_model_keys = "") {
  return model_table(id, extra_model_keys) +
         "[preprocessing]\nmethod = \"letterbox\"\ninput_size = [64, 64]\nlayout = \"nchw\"\n"
         "normalization = \"unit\"\n\n[inference]\nstrategy = \"single\"\n\n"
         "[postprocessing]\nmethod = \"yolo_e2e\"\n";
}

// An RT-DETR detector (resize 64 x 64): its detections carry no source pixels.
inline std::string rtdetr_manifest(const std::string& id) {
  return model_table(id) +
         "[preprocessing]\nmethod = \"resize\"\ninput_size = [64, 64]\nlayout = \"nchw\"\n"
         "normalization = \"unit\"\n\n[inference]\nstrategy = \"single\"\n\n"
         "[postprocessing]\nmethod = \"rtdetr_topk\"\n";
}

// A 32 x 32 softmax classifier of the three classes of install_classifier,
// resized with nearest so that batches can be prepared on the host, with any
// tables (such as [crop]) after it.
inline std::string softmax_classifier_manifest(const std::string& id, const std::string& extra_model_keys = "",
                                               const std::string& trailing_tables = "") {
  return model_table(id, extra_model_keys) +
         "[preprocessing]\nmethod = \"resize\"\ninput_size = [32, 32]\nlayout = \"nchw\"\n"
         "normalization = \"imagenet\"\ninterpolation = \"nearest\"\n\n[inference]\nstrategy = \"single\"\n\n"
         "[postprocessing]\nmethod = \"softmax\"\n\n[labels]\nfile = \"labels.txt\"\nformat = \"one_per_line\"\n" +
         trailing_tables;
}

// A classifier fixture with its manifest and the labels ant, bee, cat.
inline void install_classifier(const ModelDirectory& directory, const std::string& model_id, const std::string& fixture,
                               const std::string& manifest) {
  install_model(directory, model_id, fixture, manifest);
  directory.write(model_id + "/labels.txt", "ant\nbee\ncat\n");
}

// A mel-spectrogram audio classifier; the vision entry points refuse it
// before any runner is needed.
inline std::string mel_classifier_manifest(const std::string& id) {
  return model_table(id) +
         "[preprocessing]\nmethod = \"mel_spectrogram\"\nsample_rate = 16000\nn_fft = 512\nhop_length = 160\n"
         "n_mels = 64\nfmin = 50\nfmax = 8000\ntop_db = 80\nwindow = \"hann_symmetric\"\nmel_scale = \"slaney\"\n"
         "filter_norm = \"slaney\"\n\n[inference]\nstrategy = \"sliding_window\"\nsegment_duration_s = 3.0\n"
         "segment_stride_s = 3.0\n\n[postprocessing]\nmethod = \"softmax\"\n";
}

// A 4 x 4 image encoder whose embedding is its own input tensor (the
// encoder probe fixture), digest included.
inline std::string probe_encoder_manifest(const std::string& id, const std::filesystem::path& onnx_path) {
  auto digest = hash::hash_file(onnx_path);
  EXPECT_TRUE(digest) << digest.error().display();
  return model_table(id, "onnx_sha256 = \"" + (digest ? *digest : std::string()) + "\"\n") +
         "[preprocessing]\nmethod = \"resize\"\ninput_size = [4, 4]\nlayout = \"nchw\"\n"
         "normalization = \"unit\"\n\n[inference]\nstrategy = \"single\"\n\n"
         "[postprocessing]\nmethod = \"embedding\"\nnormalize = false\n\n[embedding]\nversion = \"probe-v1\"\n";
}

// The registry's own runners, except that an audio manifest gets an empty
// audio slot: the vision entry points must refuse it before using any runner.
inline Engine::RunnerBuilder vision_runners() {
  return [](const std::shared_ptr<const cuda::CudaContext>& context, const ModelManifest& manifest,
            const std::filesystem::path& model_dir) -> Result<LoadedModelInner> {
    if (!manifest.preprocess_method.is_image()) return LoadedModelInner(std::shared_ptr<AudioModel>());
    return build_loaded_model_inner(context, manifest, model_dir);
  };
}

inline std::unique_ptr<Engine> create_vision_engine(const ModelDirectory& directory) {
  auto created = Engine::create(config_for(directory), vision_runners());
  EXPECT_TRUE(created) << created.error().display();
  return created ? std::move(created).value() : nullptr;
}

// The handle of `id` loaded through `engine`; the test fails on the load error.
inline ModelHandle load_handle(Engine& engine, const std::string& id) {
  auto handle = engine.get_or_load_model(id);
  EXPECT_TRUE(handle) << handle.error().display();
  return std::move(handle).value();
}

// An RGB picture of one colour, as raw pixels.
inline ImageInput solid_image(std::uint32_t width, std::uint32_t height, std::uint8_t red, std::uint8_t green,
                              std::uint8_t blue) {
  RawImage raw;
  raw.width = width;
  raw.height = height;
  raw.stride = width * 3;
  raw.format = PixelFormat::Rgb;
  for (std::uint32_t pixel = 0; pixel < width * height; ++pixel) raw.data.insert(raw.data.end(), {red, green, blue});
  return raw;
}

}  // namespace quorvel::testing

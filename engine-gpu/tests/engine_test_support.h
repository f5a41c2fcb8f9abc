// Shared set-up of the engine tests: a model directory in a fresh temporary
// folder, small manifests to write into it, and engine creation on the
// stand-in platform.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "quorvel/gpu/engine/engine.h"
#include "scoped_environment.h"

namespace quorvel {

// Failed comparisons show the error's message.
inline void PrintTo(const QuorvelEngineError& error, std::ostream* out) { *out << error.display(); }

}  // namespace quorvel

namespace quorvel::testing {

class ModelDirectory {
 public:
  ModelDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-engine-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ModelDirectory(const ModelDirectory&) = delete;
  ModelDirectory& operator=(const ModelDirectory&) = delete;
  ~ModelDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  const std::filesystem::path& root() const { return root_; }

  // Writes `text` to <root>/<relative>, creating folders on the way.
  void write(const std::filesystem::path& relative, const std::string& text) const {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

 private:
  std::filesystem::path root_;
};

// A [model] table with the given id and the rest of a manifest after it.
inline std::string model_table(const std::string& id, const std::string& extra_model_keys = "") {
  return "[model]\nid = \"" + id + "\"\nformat = \"onnx\"\nfile = \"model.onnx\"\n" + extra_model_keys + "\n";
}

inline constexpr const char* kSinglePass = "[inference]\nstrategy = \"single\"\n";
inline constexpr const char* kYoloE2e = "[postprocessing]\nmethod = \"yolo_e2e\"\n";

// A letterbox detector: single-pass yolo_e2e unless told otherwise.
inline std::string detector_manifest(const std::string& id, const std::string& extra_model_keys = "",
                                     const std::string& inference_table = kSinglePass,
                                     const std::string& postprocessing_table = kYoloE2e) {
  return model_table(id, extra_model_keys) +
         "[preprocessing]\nmethod = \"letterbox\"\ninput_size = [64, 64]\nlayout = \"nchw\"\n"
         "normalization = \"unit\"\n\n" +
         inference_table + "\n" + postprocessing_table;
}

inline constexpr const char* kLabelsTable = "\n[labels]\nfile = \"labels.txt\"\nformat = \"one_per_line\"\n";

// A resize classifier reading its class names from labels.txt.
inline std::string classifier_manifest(const std::string& id, const std::string& extra_model_keys = "") {
  return model_table(id, extra_model_keys) +
         "[preprocessing]\nmethod = \"resize\"\ninput_size = [32, 32]\nlayout = \"nchw\"\n"
         "normalization = \"imagenet\"\n\n[inference]\nstrategy = \"single\"\n\n"
         "[postprocessing]\nmethod = \"softmax\"\n" +
         kLabelsTable;
}

// A resize image encoder with the given [model] keys (digest, precision...).
inline std::string encoder_manifest(const std::string& id, const std::string& extra_model_keys,
                                    const std::string& precision = "fp32") {
  return model_table(id, extra_model_keys) +
         "[preprocessing]\nmethod = \"resize\"\ninput_size = [32, 32]\nlayout = \"nchw\"\n"
         "normalization = \"imagenet\"\n\n[inference]\nstrategy = \"single\"\nprecision = \"" +
         precision + "\"\n\n[postprocessing]\nmethod = \"embedding\"\n\n[embedding]\nversion = \"v1\"\n";
}

// A mel-spectrogram audio classifier (softmax) or detector (sigmoid).
inline std::string mel_manifest(const std::string& id,
                                const std::string& postprocessing_keys = "method = \"softmax\"\n") {
  return model_table(id) +
         "[preprocessing]\nmethod = \"mel_spectrogram\"\nsample_rate = 16000\nn_fft = 512\nhop_length = 160\n"
         "n_mels = 64\nfmin = 50\nfmax = 8000\ntop_db = 80\nwindow = \"hann_symmetric\"\nmel_scale = \"slaney\"\n"
         "filter_norm = \"slaney\"\n\n[inference]\nstrategy = \"sliding_window\"\nsegment_duration_s = 3.0\n"
         "segment_stride_s = 3.0\n\n[postprocessing]\n" +
         postprocessing_keys;
}

// A raw-waveform multi-label classifier.
inline std::string raw_audio_manifest(const std::string& id) {
  return model_table(id) +
         "[preprocessing]\nmethod = \"raw_audio\"\nsample_rate = 32000\nwindow_samples = 96000\n\n"
         "[inference]\nstrategy = \"sliding_window\"\nsegment_duration_s = 3.0\nsegment_stride_s = 3.0\n\n"
         "[postprocessing]\nmethod = \"multi_label\"\nconfidence_threshold = 0.25\nactivation = \"sigmoid\"\n"
         "max_classes = 3\n" +
         kLabelsTable;
}

// A time-frequency event detector expecting `max_classes` labels from labels.txt.
inline std::string event_manifest(const std::string& id, int max_classes) {
  return model_table(id) +
         "[preprocessing]\nmethod = \"pcen_spectrogram\"\nsample_rate = 16000\nresampler = \"scipy_poly\"\n"
         "n_fft = 1024\nhop_length = 160\ncenter = true\nfmin = 0\nfmax = 8000\nspec_height = 128\n"
         "resize_factor = 0.5\nframe_rate_hz = 50\nmodel_time_frames = 100\npcen_smoothing_constant = 0.025\n"
         "pcen_gain = 0.98\npcen_bias = 2.0\npcen_power = 0.5\npcen_eps = 0.000001\npcen_input_scale = 1.0\n"
         "spectral_mean_subtraction = true\ntail_policy = \"drop\"\nmax_input_duration_s = 600\n"
         "window = \"hann_periodic\"\nresize_interpolation = \"torch_bilinear\"\npower = 1\n\n"
         "[inference]\nstrategy = \"sliding_window\"\nsegment_duration_s = 2.0\nsegment_stride_s = 2.0\n\n"
         "[inference.trt]\nmode = \"off\"\ncuda_tf32 = false\n\n[postprocessing]\nmethod = \"tf_event_peaks\"\nanchor "
         "= \"bottom_left\"\nnms_kernel_time = 3\n"
         "nms_kernel_freq = 3\ndetection_threshold = 0.5\nclassification_threshold = 0.3\n"
         "top_k_per_second = 10\nsize_time_scale = 1.0\nsize_frequency_hz_per_unit = 100.0\nmax_classes = " +
         std::to_string(max_classes) + "\n" + kLabelsTable;
}

inline EngineConfig config_for(const ModelDirectory& directory, Device device = Device::auto_select()) {
  return EngineConfig(device, directory.root());
}

// Creates an engine or fails the test with the creation error.
inline std::unique_ptr<Engine> create_engine(EngineConfig config) {
  auto created = Engine::create(std::move(config));
  EXPECT_TRUE(created) << created.error().display();
  return created ? std::move(created).value() : nullptr;
}

}  // namespace quorvel::testing

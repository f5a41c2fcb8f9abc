// Manifests of the audio runner tests, each matching the generated fixture
// models it names, with the model id a test picks.
#pragma once

#include <string>

#include "engine_test_support.h"

namespace quorvel::testing {

// 16 kHz, n_fft 512, hop 256, 16 bands; segments of 1600 samples every 800.
// Fixtures: audio_segment_max.onnx (sigmoid), audio_segment_max3.onnx (softmax).
inline std::string mel_model_manifest(const std::string& id, const std::string& postprocessing,
                                      const std::string& inference_keys = "") {
  return model_table(id) +
         "[preprocessing]\nmethod = \"mel_spectrogram\"\nsample_rate = 16000\nn_fft = 512\nhop_length = 256\n"
         "n_mels = 16\nfmin = 0\nfmax = 8000\ntop_db = 80\nwindow = \"hann_symmetric\"\nmel_scale = \"slaney\"\n"
         "filter_norm = \"slaney\"\n\n[inference]\n" +
         inference_keys +
         "strategy = \"sliding_window\"\nsegment_duration_s = 0.1\nsegment_stride_s = 0.05\n\n[postprocessing]\n" +
         postprocessing;
}

// Windows of 8 samples at 16 kHz, three classes from labels.txt. Fixtures:
// raw_select3.onnx and its variants.
inline std::string raw_model_manifest(const std::string& id, const std::string& preprocessing_keys,
                                      const std::string& stride_s, const std::string& postprocessing) {
  return model_table(id) + "[preprocessing]\nmethod = \"raw_audio\"\nsample_rate = 16000\nwindow_samples = 8\n" +
         preprocessing_keys +
         "\n[inference]\nstrategy = \"sliding_window\"\nsegment_duration_s = 0.0005\nsegment_stride_s = " + stride_s +
         "\n\n[postprocessing]\n" + postprocessing + kLabelsTable;
}

// 3 s clips at 8 kHz: 301 STFT frames halved to 150 model frames, 16 rows
// over 125-3500 Hz,
// two classes from labels.txt. Fixtures: event_peaks4.onnx and its variants.
inline std::string event_model_manifest(const std::string& id, const std::string& max_input_duration_s = "600") {
  return model_table(id) +
         "[preprocessing]\nmethod = \"pcen_spectrogram\"\nsample_rate = 8000\nresampler = \"scipy_poly\"\n"
         "n_fft = 256\nhop_length = 80\ncenter = true\nfmin = 125\nfmax = 3500\nspec_height = 16\n"
         "resize_factor = 0.5\nframe_rate_hz = 50\nmodel_time_frames = 150\npcen_smoothing_constant = 0.025\n"
         "pcen_gain = 0.98\npcen_bias = 2.0\npcen_power = 0.5\npcen_eps = 0.000001\npcen_input_scale = 1.0\n"
         "spectral_mean_subtraction = true\ntail_policy = \"drop\"\nmax_input_duration_s = " +
         max_input_duration_s +
         "\nwindow = \"hann_periodic\"\nresize_interpolation = \"torch_bilinear\"\npower = 1\n\n"
         "[inference]\nstrategy = \"sliding_window\"\nsegment_duration_s = 3.0\nsegment_stride_s = 3.0\n\n"
         "[inference.trt]\nmode = \"off\"\ncuda_tf32 = false\n\n[postprocessing]\nmethod = \"tf_event_peaks\"\n"
         "anchor = \"bottom_left\"\nnms_kernel_time = 3\nnms_kernel_freq = 3\ndetection_threshold = 0.5\n"
         "classification_threshold = 0.3\ntop_k_per_second = 10\nsize_time_scale = 1.0\n"
         "size_frequency_hz_per_unit = 100.0\nmax_classes = 2\n" +
         kLabelsTable;
}

}  // namespace quorvel::testing

// Valid manifest.toml texts, one per kind of model, for tests to load or to
// change one line of.
#pragma once

namespace quorvel::testing {

inline constexpr const char* kDetectorManifest = R"([model]
id = "det"
format = "onnx"
file = "det.onnx"

[preprocessing]
method = "letterbox"
input_size = [640, 640]
layout = "nchw"
normalization = "unit"

[inference]
strategy = "single"

[postprocessing]
method = "yolo_e2e"
)";

// A [labels] table needs both file and format to be read, so neither line can be removed alone.
inline constexpr const char* kClassifierManifest = R"([model]
id = "cls"
format = "onnx"
file = "cls.onnx"

[preprocessing]
method = "resize"
input_size = [224, 224]
layout = "nchw"
normalization = "imagenet"

[inference]
strategy = "single"

[postprocessing]
method = "softmax"

[labels]
file = "labels.txt"
format = "one_per_line"
)";

// The [embedding] table goes with the embedding method; this text has no [labels].
inline constexpr const char* kEncoderManifest = R"([model]
id = "enc"
format = "onnx"
file = "enc.onnx"
onnx_sha256 = "ab12"

[preprocessing]
method = "resize"
input_size = [224, 224]
layout = "nchw"
normalization = "imagenet"

[inference]
strategy = "single"

[postprocessing]
method = "embedding"

[embedding]
version = "v1"
)";

// At 16000 samples per second a hop of 160 is 10 ms, and fmax 8000 is half the rate, the highest
// frequency it can carry. Stride equals duration, so windows follow each other without overlap.
inline constexpr const char* kMelManifest = R"([model]
id = "mel"
format = "onnx"
file = "mel.onnx"

[preprocessing]
method = "mel_spectrogram"
sample_rate = 16000
n_fft = 512
hop_length = 160
n_mels = 64
fmin = 50
fmax = 8000
top_db = 80
window = "hann_symmetric"
mel_scale = "slaney"
filter_norm = "slaney"

[inference]
strategy = "sliding_window"
segment_duration_s = 3.0
segment_stride_s = 3.0

[postprocessing]
method = "softmax"
)";

// window_samples is 32000 samples per second times the 3.0 s segment, which is 96000; change the
// three together.
inline constexpr const char* kMultiLabelManifest = R"([model]
id = "birds"
format = "onnx"
file = "birds.onnx"

[preprocessing]
method = "raw_audio"
sample_rate = 32000
window_samples = 96000

[inference]
strategy = "sliding_window"
segment_duration_s = 3.0
segment_stride_s = 3.0

[postprocessing]
method = "multi_label"
confidence_threshold = 0.25
activation = "sigmoid"
max_classes = 3

[labels]
file = "labels.csv"
format = "index_name_csv"
)";

// The time values depend on one another: 16000 / 160 gives 100 frames per second, resize_factor
// 0.5 brings that to 50, which is frame_rate_hz, and a 2.0 s segment then holds 100 frames, which
// is model_time_frames. Changing one of them alone breaks that agreement.
inline constexpr const char* kEventManifest = R"([model]
id = "events"
format = "onnx"
file = "events.onnx"

[preprocessing]
method = "pcen_spectrogram"
sample_rate = 16000
resampler = "scipy_poly"
n_fft = 1024
hop_length = 160
center = true
fmin = 0
fmax = 8000
spec_height = 128
resize_factor = 0.5
frame_rate_hz = 50
model_time_frames = 100
pcen_smoothing_constant = 0.025
pcen_gain = 0.98
pcen_bias = 2.0
pcen_power = 0.5
pcen_eps = 0.000001
pcen_input_scale = 1.0
spectral_mean_subtraction = true
tail_policy = "drop"
max_input_duration_s = 600
window = "hann_periodic"
resize_interpolation = "torch_bilinear"
power = 1

[inference]
strategy = "sliding_window"
segment_duration_s = 2.0
segment_stride_s = 2.0

[inference.trt]
mode = "off"
cuda_tf32 = false

[postprocessing]
method = "tf_event_peaks"
anchor = "bottom_left"
nms_kernel_time = 3
nms_kernel_freq = 3
detection_threshold = 0.5
classification_threshold = 0.3
top_k_per_second = 10
size_time_scale = 1.0
size_frequency_hz_per_unit = 100.0
max_classes = 2

[labels]
file = "labels.txt"
format = "one_per_line"
)";

}  // namespace quorvel::testing

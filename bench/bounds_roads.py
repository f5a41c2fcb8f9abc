"""Manifests at every size bound, each road run once on a short recording or
photo: the peak resident size and time of the call, beside the memory bound
the README states for one segment, chunk, window batch or image (24 GiB).

  bench/bounds_roads.py <data dir> <build dir> [road ...]   (mel, raw, event, ensemble, tiled; all by default)

Each road runs in a child process of its own, under an address-space limit
of the stated bound, so its peak is its own and a road past the bound fails
its row rather than the machine. The models cost next to nothing themselves
(the test fixtures' segment maximum for the mel road, bench/bounds_models.py
for the others): the figures are the engine's own buffers at the bounds.
  mel: n_fft, n_mels and one segment's spectrogram at their bounds.
  raw: a multi-label window of 16,777,216 samples at 1 MHz scored as 268
    frames of 1,000,000 classes (frames x classes at the bound).
  event: a PCEN clip whose spectrogram (131,071 frames of 2048 rows) and class
    map (2 x 2048 x 65,535) are at their bounds, one clip of a short recording.
  tiled: 8192-pixel tiles stepping half a tile over an 8192 x 8192 photo.
  ensemble: a frame ensemble whose window batch (2048 x 131,072 values), frame
    batch (262,144 frames of 1024 classes), chunk samples and cached
    spectrogram a second (2048 rows x 1 MHz / hop 2048) are at or just under
    their bounds.
"""
import os
import resource
import shutil
import subprocess
import sys
import time
import wave

import numpy as np

import bounds_models

STATED_BOUND_GIB = 24
RATE = 1_000_000  # the sample_rate bound
RECORDING_S = 20  # a short file: one segment at the bound and a second one begun

# mel: n_fft and n_mels at their bounds, one 16,777,216-sample segment whose
# frames × n_fft / 2 + 1 sits just under the spectrogram bound.
MEL = '''[model]
id = "mel_at_bounds"
format = "onnx"
file = "audio_segment_max.onnx"

[preprocessing]
method = "mel_spectrogram"
sample_rate = 1000000
n_fft = 65536
hop_length = 2048
n_mels = 2048
fmin = 0
fmax = 500000
top_db = 80
window = "hann_symmetric"
mel_scale = "slaney"
filter_norm = "slaney"

[inference]
strategy = "sliding_window"
segment_duration_s = 16.777216
segment_stride_s = 16.777216

[postprocessing]
method = "sigmoid"
confidence_threshold = 0.5
'''

RAW = '''[model]
id = "raw_at_bounds"
format = "onnx"
file = "raw_at_bounds.onnx"

[preprocessing]
method = "raw_audio"
sample_rate = 1000000
window_samples = 16777216

[inference]
strategy = "sliding_window"
segment_duration_s = 16.777216
segment_stride_s = 16.777216

[postprocessing]
method = "multi_label"
confidence_threshold = 0.99
activation = "sigmoid"
max_classes = 1
frames_per_window = 268

[labels]
file = "labels.txt"
format = "one_per_line"
'''

# Clips of 65,535 / 32,768 s at 524,288 Hz, hop 8: 131,071 STFT frames of
# 2048 rows (one segment's spectrogram at its bound), halved to 65,535 model
# frames; two classes, so the class map is at its bound too.
EVENT = '''[model]
id = "event_at_bounds"
format = "onnx"
file = "event_at_bounds.onnx"

[preprocessing]
method = "pcen_spectrogram"
sample_rate = 524288
resampler = "scipy_poly"
n_fft = 1024
hop_length = 8
center = true
fmin = 1024
fmax = 262144
spec_height = 2048
resize_factor = 0.5
frame_rate_hz = 32768
model_time_frames = 65535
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
segment_duration_s = 1.999969482421875
segment_stride_s = 1.999969482421875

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
'''

TILED = '''[model]
id = "tiled_at_bounds"
format = "onnx"
file = "tiled_at_bounds.onnx"

[preprocessing]
method = "resize"
input_size = [8192, 8192]
layout = "nchw"
normalization = "unit"

[inference]
strategy = "tiled"
tile_size = [8192, 8192]
tile_overlap = 4096

[postprocessing]
method = "heatmap_peaks"
peak_threshold = 0.5
point_to_box_half_size = 8
adaptive = false
'''

PHOTO_SIDE = 8192
EVENT_RECORDING_S = 2.2  # one clip

CHILD = r'''
import resource, sys, time
import quorvel_engine._quorvel_engine_core as core
call, model_dir, model, path, limit = sys.argv[1:]
resource.setrlimit(resource.RLIMIT_AS, (int(limit), int(limit)))
engine = core.PyEngine("auto", model_dir)
started = time.perf_counter()
if call == "detect":
    result, = engine.detect([path], model)
    found = len(result.detections)
elif call == "detect_audio_events":
    result, = engine.detect_audio_events([path], model)
    found = len(result.events)
else:
    result, = engine.detect_audio([path], model)
    found = len(result.segments)
print("%.2f %d" % (time.perf_counter() - started, found))
'''


def write_recording(path, seconds):
    rng = np.random.default_rng(51)
    pcm = np.round(np.clip(rng.normal(0.0, 0.2, int(seconds * RATE)), -1.0, 1.0) * 32767).astype("<i2")
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(pcm.tobytes())


def write_photo(path):
    from PIL import Image
    Image.new("RGB", (PHOTO_SIDE, PHOTO_SIDE), (100, 100, 100)).save(path, quality=90)


def model_folder(models, name, manifest, files, labels=0):
    folder = os.path.join(models, name)
    os.makedirs(folder, exist_ok=True)
    for source in files:
        shutil.copy(source, folder)
    with open(os.path.join(folder, "manifest.toml"), "w") as out:
        out.write(manifest)
    if labels:
        with open(os.path.join(folder, "labels.txt"), "w") as out:
            out.write("".join("c%d\n" % index for index in range(labels)))


def run_road(build, models, call, model, path):
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.path.join(build, "python")
    environment["LD_LIBRARY_PATH"] = os.path.join(build, "platform-standin") + ":" + environment.get(
        "LD_LIBRARY_PATH", "")
    started = time.perf_counter()
    child = subprocess.Popen([sys.executable, "-c", CHILD, call, models, model, path,
                              str(STATED_BOUND_GIB << 30)], env=environment,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    stdout, stderr = child.communicate()
    wall = time.perf_counter() - started
    # The child's own peak, from its own rusage: each road has a process of its own.
    peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    if child.returncode != 0:
        return "failed: " + (stderr.strip().splitlines() or ["exit %d" % child.returncode])[-1]
    call_s, found = stdout.split()
    return "peak RSS %7.0f MiB   call %6.2f s   process %6.2f s   %s found" % (peak_kib / 1024, float(call_s), wall,
                                                                             found)


def main():
    data, build = sys.argv[1:3]
    fixtures = os.path.join(build, "fixtures")
    bound_models = os.path.join(data, "bound_models")
    bounds_models.write_all(bound_models)
    models = os.path.join(data, "models")
    model_folder(models, "mel_at_bounds", MEL, [os.path.join(fixtures, "audio_segment_max.onnx")])
    model_folder(models, "raw_at_bounds", RAW, [os.path.join(bound_models, "raw_at_bounds.onnx")],
                 labels=bounds_models.RAW_CLASSES)
    model_folder(models, "event_at_bounds", EVENT, [os.path.join(bound_models, "event_at_bounds.onnx")], labels=2)
    model_folder(models, "tiled_at_bounds", TILED, [os.path.join(bound_models, "tiled_at_bounds.onnx")])
    shutil.rmtree(os.path.join(models, "ensemble_at_bounds"), ignore_errors=True)
    shutil.copytree(bounds_models.ensemble_at_bounds(bound_models), os.path.join(models, "ensemble_at_bounds"))
    recording = os.path.join(data, "short_1mhz.wav")
    if not os.path.exists(recording):
        write_recording(recording, RECORDING_S)
    clip = os.path.join(data, "clip_1mhz.wav")
    if not os.path.exists(clip):
        write_recording(clip, EVENT_RECORDING_S)
    photo = os.path.join(data, "grey_8192.jpg")
    if not os.path.exists(photo):
        write_photo(photo)
    print("manifests at every bound, a %d s recording at %d Hz (the event road: %.1f s), a %d x %d photo; "
          "stated bound per segment, chunk, window batch or image: %d GiB" %
          (RECORDING_S, RATE, EVENT_RECORDING_S, PHOTO_SIDE, PHOTO_SIDE, STATED_BOUND_GIB))
    rows = [("mel", "detect_audio", "mel_at_bounds", recording), ("raw", "detect_audio", "raw_at_bounds", recording),
            ("event", "detect_audio_events", "event_at_bounds", clip),
            ("ensemble", "detect_audio", "ensemble_at_bounds", recording), ("tiled", "detect", "tiled_at_bounds", photo)]
    chosen = sys.argv[3:] or [row[0] for row in rows]
    for road, call, model, path in [row for row in rows if row[0] in chosen]:
        # RUSAGE_CHILDREN's peak is the largest of all waited-for children, so
        # each road is measured by a fresh interpreter of its own.
        print("  %-8s %s   (bound %d GiB)" % (road, measure(build, models, call, model, path), STATED_BOUND_GIB),
              flush=True)


def measure(build, models, call, model, path):
    """One road in a process of its own, whose own peak this process reads back."""
    reader, writer = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(reader)
        with os.fdopen(writer, "w") as out:
            out.write(run_road(build, models, call, model, path))
        os._exit(0)
    os.close(writer)
    with os.fdopen(reader) as source:
        line = source.read()
    os.waitpid(pid, 0)
    return line


if __name__ == "__main__":
    main()

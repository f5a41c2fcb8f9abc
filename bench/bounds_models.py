"""Models at the size bounds for bench/bounds_roads.py: tiny graphs whose
inputs and outputs take the largest shapes their manifests allow, so a road's
figures are the engine's own buffers at the bounds, not a network's work.

  raw_at_bounds.onnx: audio [batch, 16,777,216] -> "logits" [batch, 268, 1,000,000],
    every score the window's largest sample (268,000,000 scores a window, just
    under the 268,435,456-value bound, over the most labels a file may name).
  event_at_bounds.onnx: spec [1, 1, 2048, 65535] -> zero maps "detection_probs"
    [1, 1, H, W], "size_preds" [1, 2, H, W] and "class_probs" [1, 2, H, W]: the
    class map at its bound of max_classes x spec_height x model_time_frames.
  tiled_at_bounds.onnx: images [1, 3, 8192, 8192] -> channel 0 as "loc" [1, 1,
    8192, 8192], the largest tile.
  ensemble_at_bounds/: a frame ensemble entry whose one member takes windows
    of 2048 x 131,072 values (a batch of them at the bound) and answers
    "frames" [batch, 262,144, 1024], 0.5 everywhere (the frame batch at its
    bound, and 1024 classes at 976.5625 frames a second within the frame
    grid's bound a second), its window and filterbank files and its
    ensemble.toml with their true sizes and digests.
"""
import hashlib
import os
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures"))
from onnx_fixture import save  # noqa: E402

FLOAT = TensorProto.FLOAT
RAW_WINDOW = 16_777_216
RAW_FRAMES = 268
RAW_CLASSES = 1_000_000
EVENT_HEIGHT = 2048
EVENT_WIDTH = 65_535
TILE = 8192
ENSEMBLE_ROWS = 2048
ENSEMBLE_COLUMNS = 131_072
ENSEMBLE_FRAMES = 262_144
ENSEMBLE_CLASSES = 1024
ENSEMBLE_N_FFT = 4096

# 1 MHz, hop 2048: 2048 rows of 488 columns a second sit just under the
# cached spectrogram's bound a second; a window of 131,072 columns is
# 268.435456 s, which a short recording fills in part (min_coverage_columns);
# chunks are of 16,777,216 samples, their bound.
ENSEMBLE_TOML = """[ensemble]
id = "ensemble_at_bounds"
kind = "audio_frame_ensemble"
frame_rate_hz = 976.5625
frames_per_window = {frames}
class_count = {classes}
confidence_threshold = 0.25
max_classes = 3
inference_batch_size = 1
combine = "mean"
labels_file = "labels.txt"
labels_sha256 = "{labels_sha256}"

[frontend]
sample_rate = 1000000
n_fft = {n_fft}
win_length = {n_fft}
hop_length = 2048
filter_rows = {rows}
filter_columns = {bins}
chunk_samples = 16777216
chunk_columns = 8192
window_duration_s = 268.435456
window_columns = {columns}
min_coverage_columns = 100
audio_power = 1.0
channel_selection = "average"
channel_check_seconds = 1
short_window = "skip"
window_file = "assets/window.bin"
window_sha256 = "{window_sha256}"
filterbank_file = "assets/filterbank.bin"
filterbank_sha256 = "{filterbank_sha256}"

[[member]]
id = "m1"
file = "members/frames.onnx"
sha256 = "{member_sha256}"
size_bytes = {member_size}
input_name = "spec"
output_name = "frames"
offset_s = 0
lead_window = false
"""


def int64s(name, values):
    return numpy_helper.from_array(np.array(values, dtype=np.int64), name)


def raw_at_bounds(folder):
    graph = helper.make_graph(
        [
            helper.make_node("ReduceMax", ["audio"], ["largest"], axes=[1], keepdims=1),
            helper.make_node("Reshape", ["largest", "column"], ["cell"]),
            helper.make_node("Expand", ["cell", "scores_shape"], ["logits"]),
        ],
        "raw_at_bounds",
        [helper.make_tensor_value_info("audio", FLOAT, ["batch", RAW_WINDOW])],
        [helper.make_tensor_value_info("logits", FLOAT, ["batch", RAW_FRAMES, RAW_CLASSES])],
        initializer=[int64s("column", [-1, 1, 1]), int64s("scores_shape", [1, RAW_FRAMES, RAW_CLASSES])],
    )
    save(graph, folder, "raw_at_bounds.onnx")


def event_at_bounds(folder):

    def output(name, channels):
        return helper.make_tensor_value_info(name, FLOAT, [1, channels, "height", "width"])

    graph = helper.make_graph(
        [
            helper.make_node("Mul", ["spec", "zero"], ["detection_probs"]),
            helper.make_node("Concat", ["detection_probs", "detection_probs"], ["size_preds"], axis=1),
            helper.make_node("Concat", ["detection_probs", "detection_probs"], ["class_probs"], axis=1),
        ],
        "event_at_bounds",
        [helper.make_tensor_value_info("spec", FLOAT, [1, 1, "height", "width"])],
        [output("detection_probs", 1), output("size_preds", 2), output("class_probs", 2)],
        initializer=[numpy_helper.from_array(np.zeros((1,), dtype=np.float32), "zero")],
    )
    save(graph, folder, "event_at_bounds.onnx")


def tiled_at_bounds(folder):
    graph = helper.make_graph(
        [helper.make_node("Slice", ["images", "starts", "ends", "axes"], ["loc"])],
        "tiled_at_bounds",
        [helper.make_tensor_value_info("images", FLOAT, [1, 3, TILE, TILE])],
        [helper.make_tensor_value_info("loc", FLOAT, [1, 1, TILE, TILE])],
        initializer=[int64s("starts", [0]), int64s("ends", [1]), int64s("axes", [1])],
    )
    save(graph, folder, "tiled_at_bounds.onnx")


def ensemble_member(folder):
    graph = helper.make_graph(
        [
            helper.make_node("ReduceMean", ["spec"], ["mean"], axes=[1, 2, 3], keepdims=1),
            helper.make_node("Reshape", ["mean", "to_batch11"], ["means"]),
            helper.make_node("Mul", ["means", "zero"], ["nothing"]),
            helper.make_node("Add", ["nothing", "half"], ["cell"]),
            helper.make_node("Expand", ["cell", "frames_shape"], ["frames"]),
        ],
        "ensemble_at_bounds",
        [helper.make_tensor_value_info("spec", FLOAT, ["batch", 1, ENSEMBLE_ROWS, ENSEMBLE_COLUMNS])],
        [helper.make_tensor_value_info("frames", FLOAT, ["batch", ENSEMBLE_FRAMES, ENSEMBLE_CLASSES])],
        initializer=[int64s("to_batch11", [-1, 1, 1]), int64s("frames_shape", [1, ENSEMBLE_FRAMES, ENSEMBLE_CLASSES]),
                     numpy_helper.from_array(np.zeros((1,), dtype=np.float32), "zero"),
                     numpy_helper.from_array(np.full((1,), 0.5, dtype=np.float32), "half")],
    )
    save(graph, folder, "frames.onnx")


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        for block in iter(lambda: source.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def ensemble_at_bounds(folder):
    entry = os.path.join(folder, "ensemble_at_bounds")
    for part in ("assets", "members"):
        os.makedirs(os.path.join(entry, part), exist_ok=True)
    bins = ENSEMBLE_N_FFT // 2 + 1
    np.hanning(ENSEMBLE_N_FFT + 1)[:ENSEMBLE_N_FFT].astype("<f4").tofile(os.path.join(entry, "assets/window.bin"))
    filterbank = np.random.default_rng(7).uniform(0.0, 1.0, (ENSEMBLE_ROWS, bins)).astype("<f4")
    filterbank.tofile(os.path.join(entry, "assets/filterbank.bin"))
    with open(os.path.join(entry, "labels.txt"), "w") as out:
        out.write("".join("c%d\n" % index for index in range(ENSEMBLE_CLASSES)))
    ensemble_member(os.path.join(entry, "members"))
    member = os.path.join(entry, "members/frames.onnx")
    with open(os.path.join(entry, "ensemble.toml"), "w") as out:
        out.write(ENSEMBLE_TOML.format(
            frames=ENSEMBLE_FRAMES, classes=ENSEMBLE_CLASSES, n_fft=ENSEMBLE_N_FFT, rows=ENSEMBLE_ROWS, bins=bins,
            columns=ENSEMBLE_COLUMNS, labels_sha256=sha256(os.path.join(entry, "labels.txt")),
            window_sha256=sha256(os.path.join(entry, "assets/window.bin")),
            filterbank_sha256=sha256(os.path.join(entry, "assets/filterbank.bin")), member_sha256=sha256(member),
            member_size=os.path.getsize(member)))
    return entry


def write_all(folder):
    os.makedirs(folder, exist_ok=True)
    raw_at_bounds(folder)
    event_at_bounds(folder)
    tiled_at_bounds(folder)

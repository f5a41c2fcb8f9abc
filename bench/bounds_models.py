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
"""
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


def write_all(folder):
    os.makedirs(folder, exist_ok=True)
    raw_at_bounds(folder)
    event_at_bounds(folder)
    tiled_at_bounds(folder)

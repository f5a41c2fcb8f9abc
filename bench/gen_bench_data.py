"""Benchmark data: a YOLO-size detector, an image encoder and 1920 x 1080 JPEGs.

  gen_bench_data.py <output folder>

models/bench_yolo      letterbox 640 x 640, yolo_e2e [1, 300, 6]: a stride-2
                       convolution backbone of about 4.7 GFLOPs (the size of a
                       small YOLO) whose head is shaped into valid boxes
models/bench_encoder   resize 224 x 224, embedding [batch, 256]: a convolution
                       stack of about 0.37 GFLOPs per image with average pooling
images/scene_NN.jpg    16 pictures of 1920 x 1080 (gradients, shapes, noise),
                       quality 90
Nothing is rewritten when the folder already holds this version's files.
"""
import hashlib
import os
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper
from PIL import Image, ImageDraw

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures"))
from onnx_fixture import save  # noqa: E402

VERSION = "1"
FLOAT = TensorProto.FLOAT
IMAGE_COUNT = 16


class Graph:
    def __init__(self, seed):
        self.rng = np.random.RandomState(seed)
        self.nodes = []
        self.initializers = []
        self.count = 0

    def name(self, prefix):
        self.count += 1
        return "%s_%d" % (prefix, self.count)

    def constant(self, array, prefix="w"):
        name = self.name(prefix)
        self.initializers.append(numpy_helper.from_array(np.asarray(array, np.float32), name))
        return name

    def int64_constant(self, values, prefix="i"):
        name = self.name(prefix)
        self.initializers.append(numpy_helper.from_array(np.asarray(values, np.int64), name))
        return name

    def conv(self, source, in_channels, out_channels, kernel, stride, relu=True):
        fan_in = in_channels * kernel * kernel
        weights = self.rng.normal(0, np.sqrt(2.0 / fan_in), (out_channels, in_channels, kernel, kernel))
        bias = np.zeros(out_channels)
        out = self.name("conv")
        pad = kernel // 2
        self.nodes.append(helper.make_node("Conv", [source, self.constant(weights), self.constant(bias, "b")], [out],
                                           kernel_shape=[kernel, kernel], strides=[stride, stride],
                                           pads=[pad, pad, pad, pad]))
        if not relu:
            return out
        activated = self.name("relu")
        self.nodes.append(helper.make_node("Relu", [out], [activated]))
        return activated

    def save(self, path, inputs, outputs):
        graph = helper.make_graph(self.nodes, "bench", inputs, outputs, initializer=self.initializers)
        save(graph, os.path.dirname(path), os.path.basename(path))


def yolo_model(path):
    g = Graph(1)
    x = g.conv("images", 3, 16, 3, 2)
    channels = 16
    for width in (32, 64, 128, 256):
        x = g.conv(x, channels, width, 3, 2)
        x = g.conv(x, width, width, 3, 1)
        x = g.conv(x, width, width, 3, 1)
        channels = width
    head = g.conv(x, channels, 6, 1, 1, relu=False)  # [1, 6, 20, 20]
    # Columns x1, y1, x2, y2, score, class from sigmoids s: x1 = 500 s0,
    # y1 = 500 s1, x2 = x1 + 20 + 100 s2, y2 = y1 + 20 + 100 s3, score s4, class 10 s5.
    mixing = np.zeros((6, 6), np.float32)
    mixing[0, 0] = mixing[0, 2] = 500
    mixing[1, 1] = mixing[1, 3] = 500
    mixing[2, 2] = mixing[3, 3] = 100
    mixing[4, 4] = 1
    mixing[5, 5] = 10
    g.nodes += [
        helper.make_node("Reshape", [head, g.int64_constant([1, 6, 400])], ["flat_head"]),
        helper.make_node("Transpose", ["flat_head"], ["rows_all"], perm=[0, 2, 1]),
        helper.make_node("Slice", ["rows_all", g.int64_constant([0]), g.int64_constant([300]), g.int64_constant([1])],
                         ["rows"]),
        helper.make_node("Sigmoid", ["rows"], ["squashed"]),
        helper.make_node("MatMul", ["squashed", g.constant(mixing, "mix")], ["mixed"]),
        helper.make_node("Add", ["mixed", g.constant(np.array([0, 0, 20, 20, 0, 0]), "offset")], ["output"]),
    ]
    g.save(path, [helper.make_tensor_value_info("images", FLOAT, [1, 3, 640, 640])],
           [helper.make_tensor_value_info("output", FLOAT, [1, 300, 6])])


def encoder_model(path):
    g = Graph(2)
    x = g.conv("images", 3, 32, 3, 2)
    x = g.conv(x, 32, 64, 3, 2)
    x = g.conv(x, 64, 128, 3, 2)
    x = g.conv(x, 128, 256, 3, 2)
    g.nodes += [
        helper.make_node("GlobalAveragePool", [x], ["pooled"]),
        helper.make_node("Flatten", ["pooled"], ["embedding"], axis=1),
    ]
    g.save(path, [helper.make_tensor_value_info("images", FLOAT, ["batch", 3, 224, 224])],
           [helper.make_tensor_value_info("embedding", FLOAT, ["batch", 256])])


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def write_model(folder, model_id, build, manifest_body):
    directory = os.path.join(folder, "models", model_id)
    os.makedirs(directory, exist_ok=True)
    onnx_path = os.path.join(directory, "model.onnx")
    build(onnx_path)
    with open(os.path.join(directory, "manifest.toml"), "w") as f:
        f.write('[model]\nid = "%s"\nformat = "onnx"\nfile = "model.onnx"\nonnx_sha256 = "%s"\n\n%s'
                % (model_id, sha256(onnx_path), manifest_body))


def scene(index, rng):
    height, width = 1080, 1920
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float32)
    phase = index * 0.7
    red = 128 + 100 * np.sin(xs / (180 + 20 * index) + phase)
    green = 128 + 100 * np.cos(ys / (140 + 15 * index) - phase)
    blue = 128 + 80 * np.sin((xs + ys) / 260 + 2 * phase)
    pixels = np.stack([red, green, blue], axis=-1) + rng.normal(0, 12, (height, width, 3))
    picture = Image.fromarray(np.clip(pixels, 0, 255).astype(np.uint8))
    draw = ImageDraw.Draw(picture)
    for _ in range(40):
        x, y = rng.randint(0, width - 200), rng.randint(0, height - 200)
        w, h = rng.randint(30, 200), rng.randint(30, 200)
        colour = tuple(int(c) for c in rng.randint(0, 255, 3))
        (draw.ellipse if rng.rand() < 0.5 else draw.rectangle)([x, y, x + w, y + h], fill=colour)
    return picture


def main(folder):
    stamp = os.path.join(folder, ".version")
    if os.path.exists(stamp) and open(stamp).read() == VERSION:
        return
    write_model(folder, "bench_yolo", yolo_model,
                '[preprocessing]\nmethod = "letterbox"\ninput_size = [640, 640]\nlayout = "nchw"\n'
                'normalization = "unit"\n\n[inference]\nstrategy = "single"\n\n'
                '[postprocessing]\nmethod = "yolo_e2e"\nconfidence_threshold = 0.25\n')
    write_model(folder, "bench_encoder", encoder_model,
                '[preprocessing]\nmethod = "resize"\ninput_size = [224, 224]\nlayout = "nchw"\n'
                'normalization = "imagenet"\n\n[inference]\nstrategy = "single"\n\n'
                '[postprocessing]\nmethod = "embedding"\nnormalize = true\n\n[embedding]\nversion = "bench-v1"\n')
    images = os.path.join(folder, "images")
    os.makedirs(images, exist_ok=True)
    rng = np.random.RandomState(3)
    for index in range(IMAGE_COUNT):
        scene(index, rng).save(os.path.join(images, "scene_%02d.jpg" % index), quality=90)
    with open(stamp, "w") as f:
        f.write(VERSION)


if __name__ == "__main__":
    main(sys.argv[1])

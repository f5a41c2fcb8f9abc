"""Benchmark data: two detectors, an image encoder and JPEGs of three sizes.

  gen_bench_data.py <output folder>

models/bench_yolo      letterbox 640 x 640, yolo_e2e [1, 300, 6]: a stride-2
                       convolution backbone of about 4.7 GFLOPs (the size of a
                       small YOLO) whose head is shaped into valid boxes
models/bench_face      letterbox 256 x 256, yolo_e2e [1, 256, 6]: depthwise
                       separable blocks with residuals of about 0.3 GFLOPs (the
                       size of a BlazeFace-class face detector)
models/bench_face_cv2  the same detector letterboxed with the 2 x 2 bilinear
                       (interpolation "cv2_bilinear", as cv2.resize does)
                       rather than the triangle filter over each output
                       pixel's whole window
models/bench_encoder   resize 224 x 224, embedding [batch, 256]: a convolution
                       stack of about 0.37 GFLOPs per image with average pooling
images/<size>/scene_NN.jpg   pictures (gradients, shapes, noise), quality 90:
                       small 16 of 640 x 480 (0.3 MP), 1080p 16 of 1920 x 1080,
                       large 4 of 4000 x 3000 (12 MP), camera 12 camera-trap
                       sized ones of 12, 16 and 18 MP in turn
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

VERSION = "4"
FLOAT = TensorProto.FLOAT
# Size name: width, height, number of pictures.
IMAGE_SETS = {"small": (640, 480, 16), "1080p": (1920, 1080, 16), "large": (4000, 3000, 4)}
# Camera-trap photos: the sizes of 12, 16 and 18 MP sensors in turn.
CAMERA_SIZES = [(4000, 3000), (4608, 3456), (5184, 3456)]
CAMERA_COUNT = 12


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

    def depthwise(self, source, channels, kernel, stride):
        weights = self.rng.normal(0, np.sqrt(2.0 / (kernel * kernel)), (channels, 1, kernel, kernel))
        out = self.name("dwconv")
        pad = kernel // 2
        self.nodes.append(helper.make_node("Conv", [source, self.constant(weights), self.constant(np.zeros(channels), "b")],
                                           [out], kernel_shape=[kernel, kernel], strides=[stride, stride],
                                           pads=[pad, pad, pad, pad], group=channels))
        return out

    def add(self, left, right):
        out = self.name("add")
        self.nodes.append(helper.make_node("Add", [left, right], [out]))
        return out

    def save(self, path, inputs, outputs):
        graph = helper.make_graph(self.nodes, "bench", inputs, outputs, initializer=self.initializers)
        save(graph, os.path.dirname(path), os.path.basename(path))


def box_rows(g, head, anchors, rows, scale):
    """Shapes a [1, 6, h, w] head into [1, rows, 6] boxes x1, y1, x2, y2, score,
    class: from sigmoids s, x1 = scale s0, y1 = scale s1, x2 = x1 + scale / 25
    + scale / 5 s2, y2 likewise, score s4, class 10 s5."""
    mixing = np.zeros((6, 6), np.float32)
    mixing[0, 0] = mixing[0, 2] = scale
    mixing[1, 1] = mixing[1, 3] = scale
    mixing[2, 2] = mixing[3, 3] = scale / 5
    mixing[4, 4] = 1
    mixing[5, 5] = 10
    g.nodes += [
        helper.make_node("Reshape", [head, g.int64_constant([1, 6, anchors])], ["flat_head"]),
        helper.make_node("Transpose", ["flat_head"], ["rows_all"], perm=[0, 2, 1]),
        helper.make_node("Slice", ["rows_all", g.int64_constant([0]), g.int64_constant([rows]), g.int64_constant([1])],
                         ["rows"]),
        helper.make_node("Sigmoid", ["rows"], ["squashed"]),
        helper.make_node("MatMul", ["squashed", g.constant(mixing, "mix")], ["mixed"]),
        helper.make_node("Add", ["mixed", g.constant(np.array([0, 0, scale / 25, scale / 25, 0, 0]), "offset")],
                         ["output"]),
    ]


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
    box_rows(g, head, 400, 300, 500)
    g.save(path, [helper.make_tensor_value_info("images", FLOAT, [1, 3, 640, 640])],
           [helper.make_tensor_value_info("output", FLOAT, [1, 300, 6])])


def face_model(path):
    g = Graph(4)
    x = g.conv("images", 3, 24, 5, 2)  # 128 x 128
    channels = 24
    for width, stride in ((24, 1), (24, 1), (48, 2), (48, 1), (48, 1), (96, 2), (96, 1), (96, 1), (96, 2), (96, 1)):
        # A separable block: depthwise 5 x 5, pointwise, residual when the shape stays.
        y = g.depthwise(x, channels, 5, stride)
        y = g.conv(y, channels, width, 1, 1, relu=False)
        if stride == 1 and width == channels:
            y = g.add(y, x)
        activated = g.name("relu")
        g.nodes.append(helper.make_node("Relu", [y], [activated]))
        x, channels = activated, width
    head = g.conv(x, channels, 6, 1, 1, relu=False)  # [1, 6, 16, 16]
    box_rows(g, head, 256, 256, 200)
    g.save(path, [helper.make_tensor_value_info("images", FLOAT, [1, 3, 256, 256])],
           [helper.make_tensor_value_info("output", FLOAT, [1, 256, 6])])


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


def scene(index, rng, width, height, noise=None):
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float32)
    phase = index * 0.7
    red = 128 + 100 * np.sin(xs / (180 + 20 * index) + phase)
    green = 128 + 100 * np.cos(ys / (140 + 15 * index) - phase)
    blue = 128 + 80 * np.sin((xs + ys) / 260 + 2 * phase)
    if noise is None:
        noise = rng.normal(0, 12, (height, width, 3)).astype(np.float32)
    pixels = np.stack([red, green, blue], axis=-1) + noise
    picture = Image.fromarray(np.clip(pixels, 0, 255).astype(np.uint8))
    draw = ImageDraw.Draw(picture)
    largest = max(40, width // 10)
    for _ in range(40):
        x, y = rng.randint(0, width - largest), rng.randint(0, height - largest)
        w, h = rng.randint(largest // 6, largest), rng.randint(largest // 6, largest)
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
    for model_id, interpolation in (("bench_face", ""), ("bench_face_cv2", 'interpolation = "cv2_bilinear"\n')):
        write_model(folder, model_id, face_model,
                    '[preprocessing]\nmethod = "letterbox"\ninput_size = [256, 256]\nlayout = "nchw"\n'
                    'normalization = "unit"\n' + interpolation + '\n[inference]\nstrategy = "single"\n\n'
                    '[postprocessing]\nmethod = "yolo_e2e"\nconfidence_threshold = 0.25\n')
    rng = np.random.RandomState(3)
    for size, (width, height, count) in IMAGE_SETS.items():
        images = os.path.join(folder, "images", size)
        os.makedirs(images, exist_ok=True)
        for index in range(count):
            scene(index, rng, width, height).save(os.path.join(images, "scene_%02d.jpg" % index), quality=90)
    # Noise drawn in single precision: an 18 MP picture's is 200 MB rather than 430.
    camera_rng = np.random.default_rng(5)
    images = os.path.join(folder, "images", "camera")
    os.makedirs(images, exist_ok=True)
    for index in range(CAMERA_COUNT):
        width, height = CAMERA_SIZES[index % len(CAMERA_SIZES)]
        noise = camera_rng.standard_normal((height, width, 3), dtype=np.float32) * 12
        picture = scene(index, rng, width, height, noise)
        picture.save(os.path.join(images, "scene_%02d.jpg" % index), quality=90)
    with open(stamp, "w") as f:
        f.write(VERSION)


if __name__ == "__main__":
    main(sys.argv[1])

"""The engine against what users would write instead, side by side.

  compare_opencv.py <data folder written by gen_bench_data.py> [<decode floor, ms per image>]

For each detector and picture size, every picture goes through the engine
(PyEngine.detect on the file) and through a Python + OpenCV pipeline on the same
ONNX model: cv2.imread, a cv2.resize letterbox, a cv2.dnn forward, a numpy
decode of the box rows and cv2.dnn.NMSBoxes. The two take turns, a pass over
the pictures each per round, so both see the same machine and neither's idle
threads linger into the other's timings. Figures are medians per picture; the
"engine list" column is PyEngine.detect on the whole list at once (the next
pictures decoded ahead), its time divided by the number of pictures. The
camera-trap set is listed several times over, as such batches are long, and
is summed up against the all-core libjpeg-turbo decode floor of the same files
when that is given (bench/run measures it with decode_floor), for the face
detector letterboxed as the engine does by default (the triangle filter over
each output pixel's whole window) and with the 2 x 2 bilinear that the script's
cv2.resize uses.
"""
import os
import resource
import statistics
import sys
import time

import cv2
import numpy as np

import quorvel_engine._quorvel_engine_core as core

ROUNDS = 3
WARMUP_RUNS = 2
CONFIDENCE = 0.25
NMS_IOU = 0.45
# Detector, its square input side, picture sets.
CASES = [("bench_face", 256, ("small", "1080p", "large", "camera")), ("bench_face_cv2", 256, ("camera",)),
         ("bench_yolo", 640, ("1080p",))]
# How many times over a set's files its whole list holds them.
LIST_REPEATS = {"camera": 4}
CAMERA_SET = "camera"


class OpenCvDetector:
    def __init__(self, onnx_path, side):
        self.net = cv2.dnn.readNetFromONNX(onnx_path)
        self.side = side

    def detect(self, path):
        image = cv2.imread(path, cv2.IMREAD_COLOR)
        height, width = image.shape[:2]
        scale = min(self.side / width, self.side / height)
        new_w, new_h = max(1, round(width * scale)), max(1, round(height * scale))
        resized = cv2.resize(image, (new_w, new_h), interpolation=cv2.INTER_LINEAR)
        pad_x, pad_y = (self.side - new_w) // 2, (self.side - new_h) // 2
        canvas = cv2.copyMakeBorder(resized, pad_y, self.side - new_h - pad_y, pad_x, self.side - new_w - pad_x,
                                    cv2.BORDER_CONSTANT, value=(114, 114, 114))
        self.net.setInput(cv2.dnn.blobFromImage(canvas, 1.0 / 255.0, swapRB=True))
        rows = self.net.forward()[0]
        rows = rows[rows[:, 4] >= CONFIDENCE]
        boxes = (rows[:, :4] - [pad_x, pad_y, pad_x, pad_y]) / scale
        xywh = np.column_stack([boxes[:, :2], boxes[:, 2:] - boxes[:, :2]])
        kept = cv2.dnn.NMSBoxes(xywh.tolist(), rows[:, 4].tolist(), CONFIDENCE, NMS_IOU)
        return [(boxes[i] / [width, height, width, height], rows[i, 4], int(rows[i, 5])) for i in np.ravel(kept)]


def elapsed_ms(call):
    start = time.perf_counter()
    call()
    return (time.perf_counter() - start) * 1000.0


def main(folder, floor_ms=None):
    engine = core.PyEngine("auto", os.path.join(folder, "models"))
    print("engine (PyEngine.detect per file) against Python + OpenCV %s (cv2.dnn, %d threads), median per picture:"
          % (cv2.__version__, cv2.getNumThreads()))
    camera = []
    print("  %-14s %-6s %6s %12s %12s %18s %12s %16s" % (
        "detector", "size", "images", "engine", "opencv", "engine speed-up", "engine list", "list speed-up"))
    for model_id, side, sizes in CASES:
        engine.load_model(model_id)
        peer = OpenCvDetector(os.path.join(folder, "models", model_id, "model.onnx"), side)
        for size in sizes:
            images_dir = os.path.join(folder, "images", size)
            images = sorted(os.path.join(images_dir, name) for name in os.listdir(images_dir))
            listed = images * LIST_REPEATS.get(size, 1)
            for _ in range(WARMUP_RUNS):
                engine.detect([images[0]], model_id)
                peer.detect(images[0])
            engine_ms, peer_ms, list_ms = [], [], []
            for _ in range(ROUNDS):
                engine_ms += [elapsed_ms(lambda: engine.detect([path], model_id)) for path in images]
                peer_ms += [elapsed_ms(lambda: peer.detect(path)) for path in images]
                list_ms.append(elapsed_ms(lambda: engine.detect(listed, model_id)) / len(listed))
            ours, theirs = statistics.median(engine_ms), statistics.median(peer_ms)
            whole_list = statistics.median(list_ms)
            print("  %-14s %-6s %6d %9.2f ms %9.2f ms %17.2fx %9.2f ms %15.2fx" % (
                model_id, size, len(images), ours, theirs, theirs / ours, whole_list, theirs / whole_list))
            if size == CAMERA_SET:
                camera.append((model_id, len(listed), whole_list, theirs))
    for model_id, count, whole_list, theirs in camera:
        print("camera-trap list: %d paths of 12-18 MP JPEGs through %s, per image:" % (count, model_id))
        print("  engine (PyEngine.detect on the list)      %9.2f ms" % whole_list)
        print("  Python + OpenCV script                    %9.2f ms   (%.2fx the engine)"
              % (theirs, theirs / whole_list))
        if floor_ms is not None:
            print("  libjpeg-turbo decode floor, every core    %9.2f ms   (engine at %.2fx the floor)"
                  % (floor_ms, whole_list / floor_ms))
    print("peak RSS of this process: %.0f MB" % (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024))


if __name__ == "__main__":
    main(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else None)

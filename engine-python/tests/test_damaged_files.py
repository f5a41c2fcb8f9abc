"""Damaged and oversized files on the image and audio roads: each gives the
outcome of its table row, the warning that names it, and a peak of memory
(the growth of the child's ru_maxrss during the one call) far below what
decoding it in full would take.

- A grey JPEG declaring 20000 x 20000 pixels is refused by the decode limit,
  counted on the RGB (detect) or RGBA (visualize) picture the road would
  hold and libjpeg's rows: 1.2 GB and 1.6 GB, against a limit of 512 MiB.
- Half a JPEG (a camera trap whose battery died mid-write) still decodes and
  gets its result, with a warning that it ends early.
- A WAV whose data chunk declares 0 bytes with a second of samples after it,
  and one declaring twice what it holds, keep their outcomes (a recording of
  no samples; the decoder's error) and are warned about.
- A 64 KB WAV declaring 18 hours at 1 Hz is refused by visualize_audio from
  its header: at 16 kHz its spectrogram would be 4 million columns wide.

Each row runs in a child process of its own, so that its peak is its own."""
import io
import json
import os
import struct
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

from engine_fixtures import AUDIO_MODELS, AUDIO_RATE, CHILD_WARNING_CAPTURE, DAY_JPG, MODELS

# Far below the gigabytes a full decode of the large files takes, far above
# what the small ones need.
PEAK_GROWTH_BOUND = 200 << 20
DECODE_LIMIT = 536870912

CHILD = r'''
import json, logging, os, resource, sys
import quorvel_engine._quorvel_engine_core as core

road, model_dir, model, path, reference = sys.argv[1:]
''' + CHILD_WARNING_CAPTURE + r'''engine = core.PyEngine("auto", model_dir)
if road == "visualize":
    [drawn] = engine.detect([reference], model)
elif road == "visualize_audio":
    [drawn] = engine.detect_audio([reference], model)
else:
    getattr(engine, road)([reference], model)  # loads the model and warms the road up
del warnings[:]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    if road == "visualize":
        outcome = "%d image(s)" % len(core.visualize([(path, drawn)]))
    elif road == "visualize_audio":
        outcome = "%d item(s)" % len(core.visualize_audio(engine, [(path, drawn)]))
    elif road == "detect":
        outcome = "%d result(s)" % len(engine.detect([path], model))
    else:
        outcome = "durations %s" % [result.duration_s for result in engine.detect_audio([path], model)]
except core.QuorvelEngineError as error:
    outcome = "QuorvelEngineError: %s" % error
growth = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
print(json.dumps({"outcome": outcome, "warnings": warnings, "peak_growth": growth}))
'''


def wav_bytes(rate, bits, data, declared_bytes):
    """A mono PCM WAV whose data chunk declares `declared_bytes`."""
    block = bits // 8
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * block, block, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", declared_bytes) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def jpeg_bytes(mode, size, seed):
    pixels = np.random.default_rng(seed).integers(0, 256, (size, size, 3 if mode == "RGB" else 1), np.uint8)
    buffer = io.BytesIO()
    Image.fromarray(pixels.squeeze()).convert(mode).save(buffer, "JPEG", quality=90)
    return buffer.getvalue()


def with_frame_size(jpeg, width, height):
    """The JPEG with its baseline frame header declaring width x height."""
    at = jpeg.index(b"\xff\xc0")
    return jpeg[:at + 5] + struct.pack(">HH", height, width) + jpeg[at + 9:]


@pytest.fixture(scope="module")
def damaged(tmp_path_factory):
    root = tmp_path_factory.mktemp("damaged")
    second_of_samples = np.full(AUDIO_RATE, 1000, "<i2").tobytes()
    files = {
        "grey_20000.jpg": with_frame_size(jpeg_bytes("L", 64, 1), 20000, 20000),
        "half.jpg": jpeg_bytes("RGB", 256, 2)[:len(jpeg_bytes("RGB", 256, 2)) // 2],
        "data_size_0.wav": wav_bytes(AUDIO_RATE, 16, second_of_samples, 0),
        "data_size_too_large.wav": wav_bytes(AUDIO_RATE, 16, second_of_samples, 2 * len(second_of_samples)),
        "18h_at_1hz.wav": wav_bytes(1, 8, bytes(range(256)) * 256, 65536),
    }
    for name, data in files.items():
        (root / name).write_bytes(data)
    return root


def decode_refusal(side, channels):
    """The refusal of a grey JPEG: its picture, which has a limit of its own."""
    return ("Failed to decode image: memory limit exceeded: a %dx%d image needs %d bytes, the limit is %d"
            % (side, side, side * side * channels, DECODE_LIMIT))


# road, file, outcome, the warning that names the file (logger, text; {} is the path)
ROWS = [
    ("detect", "grey_20000.jpg", "QuorvelEngineError: All files failed processing.",
     ("quorvel_engine.python", "skipping {}: " + decode_refusal(20000, 3))),
    ("visualize", "grey_20000.jpg", "QuorvelEngineError: 1 of 1 visualization(s) failed",
     ("quorvel_engine.python", "visualization failed for {}: " + decode_refusal(20000, 4))),
    ("detect", "half.jpg", "1 result(s)",
     ("quorvel_engine_gpu.decode",
      "JPEG file {} ends before its end-of-image marker: the decoder fills in the part that is missing")),
    ("detect_audio", "data_size_0.wav", "durations [0.0]",
     ("quorvel_engine_core.preprocess_audio",
      "WAV file {}: the data chunk declares 0 bytes, the file holds 32000 bytes after its header")),
    ("detect_audio", "data_size_too_large.wav", "QuorvelEngineError: All files failed processing.",
     ("quorvel_engine_core.preprocess_audio",
      "WAV file {}: the data chunk declares 64000 bytes, the file holds 32000 bytes after its header")),
    ("visualize_audio", "18h_at_1hz.wav", "QuorvelEngineError: 1 of 1 audio visualization(s) failed",
     ("quorvel_engine.python",
      "audio visualization failed for {}: failed to render mel spectrogram: Audio preprocessing error: "
      "spectrogram of 4095999 frames is wider than 1000000 columns")),
]


@pytest.mark.parametrize("road, name, outcome, warning", ROWS, ids=[row[0] + ":" + row[1] for row in ROWS])
def test_a_damaged_file_gives_its_outcome_a_warning_and_a_bounded_peak(damaged, road, name, outcome, warning):
    image_road = road in ("detect", "visualize")
    model_dir, model = (MODELS, "animals") if image_road else (AUDIO_MODELS, "chirps")
    reference = DAY_JPG if image_road else str(damaged / "reference.wav")
    if not image_road:
        (damaged / "reference.wav").write_bytes(wav_bytes(AUDIO_RATE, 16, np.zeros(AUDIO_RATE, "<i2").tobytes(),
                                                          2 * AUDIO_RATE))
    path = str(damaged / name)
    completed = subprocess.run([sys.executable, "-c", CHILD, road, model_dir, model, path, reference],
                               capture_output=True, text=True, timeout=600, env=os.environ)
    assert completed.returncode == 0, completed.stderr
    row = json.loads(completed.stdout)
    assert row["outcome"] == outcome
    logger, text = warning
    assert [logger, text.format(path)] in row["warnings"], row["warnings"]
    assert row["peak_growth"] < PEAK_GROWTH_BOUND, "%d MB" % (row["peak_growth"] >> 20)

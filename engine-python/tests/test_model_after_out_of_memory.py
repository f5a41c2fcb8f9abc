"""A model stays usable after one of its calls ran out of memory: under a real
address-space limit (RLIMIT_AS, what the child holds once the model is
loaded plus the row's headroom) a call on a file too large for it fails that
file with the out-of-memory text; then, the limit lifted, the same model on
a small file gives its result, on every model kind. Each row runs in a child
process of its own (a process holds one engine)."""
import json
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

from engine_fixtures import AUDIO_ENSEMBLES, AUDIO_MODELS, AUDIO_RATE, CHILD_WARNING_CAPTURE, DAY_JPG, MODELS, write_wav
from worst_images import grey_jpeg

MiB = 1 << 20

CHILD = r'''
import json, logging, os, resource, sys
import quorvel_engine._quorvel_engine_core as core

road, model_dir, model, headroom, large, small = sys.argv[1:]
''' + CHILD_WARNING_CAPTURE + r'''engine = core.PyEngine("auto", model_dir)
calls = {
    "detect": lambda path: "%d result(s)" % len(engine.detect([path], model)),
    "classify": lambda path: "%d result(s)" % len(engine.classify([path], model)),
    "embed": lambda path: "%d embedding(s)" % len(engine.embed([path], model)),
    "pipeline": lambda path: "%d result(s)" % len(engine.pipeline([path], pipeline_id=model)),
    "detect_audio": lambda path: "%d result(s)" % len(engine.detect_audio([path], model)),
    "detect_audio_events": lambda path: "%d result(s)" % len(engine.detect_audio_events([path], model)),
}


def outcome(path):
    try:
        return calls[road](path)
    except core.QuorvelEngineError as error:
        return "%s: %s" % (type(error).__name__, error)


outcome(small)  # loads the model and warms its road up
del warnings[:]
limits = resource.getrlimit(resource.RLIMIT_AS)
with open("/proc/self/status") as status:
    held = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (held + int(headroom), limits[1]))
failed = outcome(large)
resource.setrlimit(resource.RLIMIT_AS, limits)
print(json.dumps({"failed": failed, "warnings": warnings, "after": outcome(small)}))
'''


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    root = tmp_path_factory.mktemp("after_oom")
    models = root / "models"
    for name in ("animals", "species", "encoder", "wildlife"):
        shutil.copytree(os.path.join(MODELS, name), models / name)
    for name in ("chirps", "clicks", "calls"):
        shutil.copytree(os.path.join(AUDIO_MODELS, name), models / name)
    shutil.copytree(os.path.join(AUDIO_ENSEMBLES, "ens_mean"), models / "ens_mean")
    # 507,000,000 bytes of RGB: more than the rows' headroom.
    (root / "large.jpg").write_bytes(grey_jpeg(13000, 13000))
    rng = np.random.default_rng(60)
    write_wav(root / "small.wav", rng.uniform(-0.5, 0.5, AUDIO_RATE), AUDIO_RATE)
    # 590 s at 16 kHz, within every model's longest recording: 37,760,000
    # bytes of samples once decoded.
    write_wav(root / "large.wav", np.zeros(590 * AUDIO_RATE, np.float32), AUDIO_RATE)
    return root


def skipped_for_memory(bytes_needed):
    return ["quorvel_engine.python", "skipping {}: out of memory: %d bytes could not be allocated" % bytes_needed]


IMAGE_MEMORY = skipped_for_memory(507000000)
ALL_FAILED = "QuorvelEngineError: All files failed processing."

# road, model, headroom, the large file's outcome and its warning, the small file's outcome after it
ROWS = [
    ("detect", "animals", 256 * MiB, ALL_FAILED, IMAGE_MEMORY, "1 result(s)"),
    ("classify", "species", 256 * MiB, ALL_FAILED, IMAGE_MEMORY, "1 result(s)"),
    ("embed", "encoder", 256 * MiB, "EmbedAllFailedError: All files failed processing.", IMAGE_MEMORY,
     "1 embedding(s)"),
    ("pipeline", "wildlife", 256 * MiB, ALL_FAILED, IMAGE_MEMORY, "1 result(s)"),
    ("detect_audio", "chirps", 16 * MiB, ALL_FAILED, None, "1 result(s)"),
    ("detect_audio", "clicks", 16 * MiB, ALL_FAILED, None, "1 result(s)"),
    ("detect_audio", "ens_mean", 16 * MiB, ALL_FAILED, None, "1 result(s)"),
    ("detect_audio_events", "calls", 16 * MiB, ALL_FAILED, None, "1 result(s)"),
]


@pytest.mark.parametrize("road, model, headroom, failed, warning, after", ROWS,
                         ids=[row[0] + ":" + row[1] for row in ROWS])
def test_a_model_whose_call_ran_out_of_memory_serves_the_next(files, road, model, headroom, failed, warning, after):
    audio = road.startswith("detect_audio")
    large, small = (files / "large.wav", files / "small.wav") if audio else (files / "large.jpg", DAY_JPG)
    completed = subprocess.run(
        [sys.executable, "-c", CHILD, road, str(files / "models"), model, str(headroom), str(large), str(small)],
        capture_output=True, text=True, timeout=600, env=os.environ)
    assert completed.returncode == 0, completed.stderr
    row = json.loads(completed.stdout)
    assert row["failed"] == failed
    skips = [text for logger, text in row["warnings"] if text.startswith("skipping %s: " % large)]
    assert len(skips) == 1 and ": out of memory: " in skips[0], row["warnings"]
    if warning is not None:
        assert [warning[0], warning[1].format(large)] in row["warnings"], row["warnings"]
    assert row["after"] == after

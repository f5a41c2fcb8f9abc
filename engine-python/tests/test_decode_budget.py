"""One decode budget for the whole process: a batch of tiny JPEG files that
each declare a 13000 x 13000 picture (a progressive one of three full-size
components holds 1.5 GB to decode, a baseline one 0.5 GB) decodes them one or
two at a time on every image road, however many helpers or decode workers
the call starts. Each row runs in a child process of its own under a real
address-space limit (RLIMIT_AS: what the child holds once its road is warmed
up, plus the budget, one decode and the threads' stacks and heaps): every
file is scored, none skipped for want of memory, the child is never killed,
and the growth of its peak (ru_maxrss) stays within the budget and one
decode."""
import json
import os
import subprocess
import sys

import pytest

from engine_fixtures import DAY_JPG, MODELS
from worst_images import grey_jpeg

MiB = 1 << 20
BUDGET = 1 << 30
FILES = 8
# embed's decode workers: the eight files are twice as many.
DECODE_WORKERS = 4
# Address space beside the decodes: the stacks and heap arenas of the
# helpers and decode workers, each reserved as it starts.
THREADS_HEADROOM = 1024 * MiB

CHILD = r'''
import json, os, resource, sys
import quorvel_engine._quorvel_engine_core as core

road, model_dir, headroom, reference = sys.argv[1:5]
paths = sys.argv[5:]
engine = core.PyEngine("auto", model_dir)
calls = {
    "detect": lambda batch: engine.detect(batch, "animals"),
    "classify": lambda batch: engine.classify(batch, "species"),
    "pipeline": lambda batch: engine.pipeline(batch, pipeline_id="wildlife"),
    "embed": lambda batch: engine.embed(batch, "encoder"),
}
call = calls[road]
call([reference, reference])  # loads the model and warms the road up
with open("/proc/self/status") as status:
    held = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (held + int(headroom), resource.getrlimit(resource.RLIMIT_AS)[1]))
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    outcome = "%d result(s)" % len(call(paths))
except core.QuorvelEngineError as error:
    outcome = "%s: %s" % (type(error).__name__, error)
growth = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
print(json.dumps({"outcome": outcome, "peak_growth": growth}))
'''


def declaring_only(jpeg):
    """The JPEG's headers and the header of its first scan, then its end: a
    file of a few hundred bytes that the decoder fills in whole."""
    scan = jpeg.index(b"\xff\xda")
    length = int.from_bytes(jpeg[scan + 2:scan + 4], "big")
    return jpeg[:scan + 2 + length] + b"\xff\xd9"


# What each file's decode holds, as the decoder counts it: the RGB picture,
# for the progressive one every coefficient of its three components (1625 x
# 1625 blocks of 128 bytes each), and libjpeg's rows.
PICTURE = 13000 * 13000 * 3
KINDS = {
    "progressive": (declaring_only(grey_jpeg(13000, 13000, scans=2, components=3)),
                    PICTURE + 3 * 1625 * 1625 * 128 + 3 * 1625 * 64 * 4 + 13000 * 8 * 3 * 2),
    "baseline": (declaring_only(grey_jpeg(13000, 13000, components=3)), PICTURE + 3 * 1625 * 64 * 4 +
                 13000 * 8 * 3 * 2),
}


@pytest.fixture(scope="module")
def declared(tmp_path_factory):
    root = tmp_path_factory.mktemp("declared")
    paths = {}
    for kind, (data, _) in KINDS.items():
        paths[kind] = []
        for index in range(FILES):
            path = root / ("%s_%d.jpg" % (kind, index))
            path.write_bytes(data)
            paths[kind].append(str(path))
    return paths


ROWS = [
    ("detect", "progressive"),
    ("detect", "baseline"),
    ("classify", "progressive"),
    ("pipeline", "progressive"),
    ("embed", "progressive"),
    ("embed", "baseline"),
]


@pytest.mark.parametrize("road, kind", ROWS, ids=["%s:%s" % row for row in ROWS])
def test_files_declaring_large_pictures_decode_within_one_budget(declared, road, kind):
    one_decode = KINDS[kind][1]
    headroom = BUDGET + one_decode + THREADS_HEADROOM
    env = dict(os.environ, QUORVEL_ENGINE_ENCODER_DECODE_WORKERS=str(DECODE_WORKERS))
    completed = subprocess.run([sys.executable, "-c", CHILD, road, MODELS, str(headroom), DAY_JPG] + declared[kind],
                               capture_output=True, text=True, timeout=900, env=env)
    assert completed.returncode == 0, completed.stderr[-4000:]
    row = json.loads(completed.stdout)
    assert row["outcome"] == "%d result(s)" % FILES, completed.stderr[-4000:]
    assert row["peak_growth"] < BUDGET + one_decode, "%d MB" % (row["peak_growth"] >> 20)

"""A PNG's image data on every image road, its inflation counted by a
preloaded library (stretch_signal) that wraps zlib's inflate, the work
counted, not timed:

- A 64 x 64 picture whose zlib stream goes on after the last row with 256
  MiB of compressed zeros decodes on each road, inflating only a bounded
  tail past its last row, where it inflated all of it (a KiB a call).
- A picture whose stream begins with 8 MiB of empty deflate blocks, which
  inflate to nothing (a call per 8 KiB piece read): a SIGINT raised half-way
  through them is heard at the next piece, where it waited for the rows."""
import json
import os
import subprocess
import sys

import pytest

from engine_fixtures import CHILD_WARNING_CAPTURE, DAY_PNG, MODELS
from worst_images import empty_blocks_png, surplus_png

CHILD = r'''
import ctypes, json, logging, signal, sys
import quorvel_engine._quorvel_engine_core as core

road, model_dir, path, reference, interrupt = sys.argv[1:]
preloaded = ctypes.CDLL(None)
preloaded.quorvel_test_signal_at.argtypes = [ctypes.c_char_p, ctypes.c_ulong]
preloaded.quorvel_test_calls.restype = ctypes.c_ulong
preloaded.quorvel_test_calls_after_signal.restype = ctypes.c_ulong
engine = None if road == "day_night" else core.PyEngine("auto", model_dir)
calls = {
    "day_night": lambda: core.day_night(path)["classification"],
    "visualize": lambda: "%d image(s)" % len(core.visualize([(path, drawn)])),
    "detect": lambda: "%d result(s)" % len(engine.detect([path], "animals")),
    "embed": lambda: "%d embedding(s)" % len(engine.embed([path], "encoder")),
}
# Loads what the road uses on a small picture first.
drawn = engine.detect([reference], "animals")[0] if engine else None
if road == "embed":
    engine.embed([reference], "encoder")
call = calls[road]
''' + CHILD_WARNING_CAPTURE + r'''
assert preloaded.quorvel_test_signal_at(b"inflate", 0) == 0
outcome = call()
units = preloaded.quorvel_test_calls()
after_the_signal = []
if interrupt == "yes":
    def on_sigint(signum, frame):
        after_the_signal.append(preloaded.quorvel_test_calls_after_signal())
        raise KeyboardInterrupt

    signal.signal(signal.SIGINT, on_sigint)
    preloaded.quorvel_test_signal_at(b"inflate", units // 2)
    try:
        outcome = call()
    except BaseException as error:
        outcome = type(error).__name__
print(json.dumps({"outcome": outcome, "units": units, "after": after_the_signal, "warnings": warnings}))
'''

# Inflate calls a decode of the 64 x 64 picture may make: two a row at most
# (a row whose data straddles two pieces read), and a KiB of output a call
# for what 24 KiB of compressed data past the last row (the piece read with
# it and 16 KiB more) inflate to at deflate's largest ratio (1032:1).
MOST_INFLATE_CALLS = 2 * 64 + 24 * 1032
# Inflate calls after the signal: the rest of the piece being inflated.
MOST_AFTER_THE_SIGNAL = 1


@pytest.fixture(scope="module")
def pngs(tmp_path_factory):
    root = tmp_path_factory.mktemp("png_data")
    (root / "surplus.png").write_bytes(surplus_png(64, 256))
    (root / "empty_blocks.png").write_bytes(empty_blocks_png(64, 8))
    return root


def run_child(library, road, path, interrupt):
    # The timeout only turns a hang into a failure; nothing here measures time.
    completed = subprocess.run([sys.executable, "-c", CHILD, road, MODELS, str(path), DAY_PNG, interrupt],
                               capture_output=True, text=True, timeout=600, env=dict(os.environ, LD_PRELOAD=library))
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout)


@pytest.fixture(scope="module")
def library():
    path = os.environ.get("QUORVEL_STRETCH_SIGNAL_LIBRARY")
    if not path or not os.path.exists(path):
        pytest.fail("QUORVEL_STRETCH_SIGNAL_LIBRARY does not name the built test library")
    return path


ROADS = [("day_night", "night"), ("visualize", "1 image(s)"), ("detect", "1 result(s)"), ("embed", "1 embedding(s)")]


@pytest.mark.parametrize("road, outcome", ROADS, ids=[row[0] for row in ROADS])
def test_data_after_the_last_row_is_not_inflated(library, pngs, road, outcome):
    row = run_child(library, road, pngs / "surplus.png", "no")
    assert row["outcome"] == outcome
    assert 64 <= row["units"] <= MOST_INFLATE_CALLS


@pytest.mark.parametrize("road", ["day_night", "visualize"])
def test_a_signal_while_image_data_is_inflated_is_heard_at_the_next_piece(library, pngs, road):
    row = run_child(library, road, pngs / "empty_blocks.png", "yes")
    # Long enough that waiting for the rows breaks the bound.
    assert row["units"] // 2 > 4 * MOST_AFTER_THE_SIGNAL
    assert row["outcome"] == "KeyboardInterrupt"
    assert len(row["after"]) == 1 and 0 <= row["after"][0] <= MOST_AFTER_THE_SIGNAL
    assert row["warnings"] == []

"""Repeated detect_audio calls hold no more memory than the first ones.

Field recordings each have a length of their own, so every call may need
buffers of a size not seen before. A subprocess (a process holds one engine)
runs the real-size mel-spectrogram and raw-waveform networks of
tests/fixtures/gen_audio_scale_models.py over 1-3 s recordings: a warm-up over
the whole length range, calls that let the allocator settle, then measured
calls, each with a length of its own. It counts the heap bytes malloc has
handed out (not the resident size, which glibc's free lists and trimming move
by megabytes either way), so the figure holds on a loaded machine.

The child runs on one core. The stand-in kernels' worker threads each keep
scratch of their own for good (16 MB of fiber stacks for a 256-thread block
with barriers), made the first time a block lands on them; with more cores,
how the load spreads the blocks decides whether a worker first gets one during
the measured calls. On one core every block runs on the launching thread.
"""
import json
import os
import subprocess
import sys

import pytest

from engine_fixtures import AUDIO_RATE, FIXTURES

SCALE_MODELS = os.path.join(FIXTURES, "audio_scale_models")
SETTLING_CALLS = 20
MEASURED_CALLS = 60
# A call that held on to its recording's samples (4 bytes each, 1 s at least)
# would add this much or more.
SHORTEST_RECORDING_BYTES = AUDIO_RATE * 4

GROWTH = r'''
import ctypes, json, os, sys
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import numpy as np
import quorvel_engine._quorvel_engine_core as core

tests_dir, model_dir, model, folder = sys.argv[1:5]
rate, settling_calls, measured_calls = map(int, sys.argv[5:8])
sys.path.insert(0, tests_dir)
from engine_fixtures import write_wav
shortest, longest = rate, 3 * rate


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
                                                     "fsmblks", "uordblks", "fordblks", "keepcost")]


libc = ctypes.CDLL("libc.so.6")
libc.mallinfo2.restype = MallInfo2


def held_bytes():
    """Allocated and not freed: in malloc's arenas and in blocks it mapped alone."""
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


engine = core.PyEngine("auto", model_dir)
rng = np.random.default_rng(38)
calls = 0


def detect(length):
    global calls
    calls += 1
    path = os.path.join(folder, "recording_%d.wav" % calls)
    write_wav(path, rng.normal(0.0, 0.2, length), rate)
    engine.detect_audio([path], model)
    os.remove(path)


def fresh_lengths(count):
    for _ in range(count):
        detect(int(rng.integers(shortest, longest)))


# Lengths spread over the whole range first, so the measured calls need no
# buffer larger than one already made.
for length in np.linspace(shortest, longest, 25).astype(int):
    detect(int(length))
fresh_lengths(settling_calls)
before = held_bytes()
fresh_lengths(measured_calls)
print(json.dumps({"held_per_call": (held_bytes() - before) / measured_calls}))
'''


@pytest.mark.parametrize("model", ["wake_mel", "wake_raw"])
def test_recordings_of_new_lengths_leave_no_memory_held(model, tmp_path):
    completed = subprocess.run(
        [sys.executable, "-c", GROWTH, os.path.dirname(os.path.abspath(__file__)), SCALE_MODELS, model, str(tmp_path),
         str(AUDIO_RATE), str(SETTLING_CALLS), str(MEASURED_CALLS)],
        capture_output=True, text=True, timeout=600, env=os.environ)
    assert completed.returncode == 0, completed.stderr
    held_per_call = json.loads(completed.stdout)["held_per_call"]
    assert held_per_call < SHORTEST_RECORDING_BYTES / 8, "%.0f bytes held per call" % held_per_call

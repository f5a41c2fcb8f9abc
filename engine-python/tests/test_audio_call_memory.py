"""Repeated detect_audio calls hold no more memory than the first ones.

Field recordings each have a length of their own, so every call may need
buffers of a size not seen before. A subprocess (a process holds one engine)
runs the real-size mel-spectrogram and raw-waveform networks of
tests/fixtures/gen_audio_scale_models.py over 1-3 s recordings: a warm-up over
the whole length range, calls that let the allocator settle, then measured
calls, each recording with a length of its own. It counts the heap bytes
malloc has handed out (not the resident size, which glibc's free lists and
trimming move by megabytes either way), so the figure holds on a loaded
machine.

The child runs on one core, one recording per call, and on several cores,
several recordings per call, so that the batch road's helper threads, the
thread budget's parallel loops and the stand-in kernels' worker pool all run
in the measured calls. Those workers each keep scratch of their own for good
(16 MB of fiber stacks for a 256-thread block with barriers), made the first
time a block lands on them, and how the load spreads the blocks decides
which worker gets its first one when: so on several cores the warm-up first
runs batches of long recordings, whose grids hold blocks for every worker,
until a round of them leaves the held bytes as they were.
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
# A call that held on to a recording's samples (4 bytes each, 1 s at least)
# would add this much or more per recording.
SHORTEST_RECORDING_BYTES = AUDIO_RATE * 4
# Cores of the several-core runs (fewer where the process may use fewer), and
# recordings per call there: more than one, so that helpers start.
SEVERAL_CORES = 4
RECORDINGS_PER_CALL = 3

GROWTH = r'''
import ctypes, json, os, sys
cores, per_call = map(int, sys.argv[8:10])
os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:cores])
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
recordings = 0


def detect(lengths):
    """One call over recordings of these lengths."""
    global recordings
    paths = []
    for length in lengths:
        recordings += 1
        paths.append(os.path.join(folder, "recording_%d.wav" % recordings))
        write_wav(paths[-1], rng.normal(0.0, 0.2, int(length)), rate)
    assert len(engine.detect_audio(paths, model)) == len(paths)
    for path in paths:
        os.remove(path)


def fresh_lengths(calls):
    for _ in range(calls):
        detect(rng.integers(shortest, longest, per_call))


# Lengths spread over the whole range first, so the measured calls need no
# buffer larger than one already made.
sweep = np.linspace(shortest, longest, 24).astype(int)
for start in range(0, len(sweep), per_call):
    detect(sweep[start:start + per_call])
# On several cores, rounds of long recordings until one holds nothing new: no
# worker it reached was still without its scratch.
warm_rounds = 0
while cores > 1 and warm_rounds < 8:
    warm_rounds += 1
    before_round = held_bytes()
    detect([20 * rate] * per_call)
    if held_bytes() <= before_round:
        break
fresh_lengths(settling_calls)
before = held_bytes()
fresh_lengths(measured_calls)
print(json.dumps({"held_per_recording": (held_bytes() - before) / (measured_calls * per_call),
                  "warm_rounds": warm_rounds}))
'''


@pytest.mark.parametrize("cores, per_call", [(1, 1), (SEVERAL_CORES, RECORDINGS_PER_CALL)],
                         ids=["one_core", "several_cores"])
@pytest.mark.parametrize("model", ["wake_mel", "wake_raw"])
def test_recordings_of_new_lengths_leave_no_memory_held(model, cores, per_call, tmp_path):
    if cores > 1 and len(os.sched_getaffinity(0)) < 2:
        pytest.skip("the process may use one core")
    completed = subprocess.run(
        [sys.executable, "-c", GROWTH, os.path.dirname(os.path.abspath(__file__)), SCALE_MODELS, model, str(tmp_path),
         str(AUDIO_RATE), str(SETTLING_CALLS), str(MEASURED_CALLS), str(cores), str(per_call)],
        capture_output=True, text=True, timeout=600, env=os.environ)
    assert completed.returncode == 0, completed.stderr
    measured = json.loads(completed.stdout)
    assert measured["held_per_recording"] < SHORTEST_RECORDING_BYTES / 8, \
        "%.0f bytes held per recording (%d warm-up rounds of long recordings)" % (
            measured["held_per_recording"], measured["warm_rounds"])

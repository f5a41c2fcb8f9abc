"""An allocation that fails while one file of a batch is worked on fails that
file alone: the batch gives the other files' results and a warning naming the
file and the bytes it needed, never PanicException.

Each case runs in a child process (a process holds one engine) on an audio
frame ensemble whose cached spectrogram takes 51,200 bytes per second of
recording (1 kHz, hop 10, 128 rows), between two short recordings, after a
first call has loaded the ensemble. The allocation fails either by injection
(a preloaded library makes every malloc of 64 MiB or more fail) or for real,
under an address-space limit the child sets 256 MiB above what it holds."""
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from engine_fixtures import AUDIO_ENSEMBLES, CHILD_WARNING_CAPTURE, write_wav

ENSEMBLE = "ens_mean"
ENSEMBLE_RATE = 1000
# The ensemble's cached spectrogram: 100 columns of 128 float rows for each
# second (each 1000-sample chunk keeps 100 columns).
SPECTROGRAM_BYTES_PER_SECOND = 100 * 128 * 4
INJECTED_FAILURE_FROM = 64 << 20
ADDRESS_SPACE_HEADROOM = 256 << 20

CHILD = r'''
import ctypes, json, logging, os, resource, sys
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import quorvel_engine._quorvel_engine_core as core

mode, limit, model_dir, ensemble, *paths = sys.argv[1:]
''' + CHILD_WARNING_CAPTURE + r'''engine = core.PyEngine("auto", model_dir)
engine.detect_audio(paths[:1], ensemble)  # loads the ensemble
if mode == "injected":
    ctypes.CDLL(None).quorvel_test_fail_allocations_from(ctypes.c_size_t(int(limit)))
else:
    with open("/proc/self/status") as status:
        held = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (held + int(limit), resource.getrlimit(resource.RLIMIT_AS)[1]))
results = engine.detect_audio(paths, ensemble)
print(json.dumps({"durations": [result.duration_s for result in results], "warnings": warnings}))
'''


def preloaded_failure_library():
    library = os.environ.get("QUORVEL_ALLOCATION_FAILURE_LIBRARY")
    if not library or not Path(library).exists():
        pytest.fail("QUORVEL_ALLOCATION_FAILURE_LIBRARY does not name the built test library")
    return library


@pytest.fixture(scope="module")
def batch_folder(tmp_path_factory):
    root = tmp_path_factory.mktemp("allocation")
    shutil.copytree(Path(AUDIO_ENSEMBLES) / ENSEMBLE, root / "models" / ENSEMBLE)
    rng = np.random.default_rng(47)
    for name, seconds in [("first", 5), ("second", 5), ("hour", 3600), ("three_hours", 3 * 3600)]:
        write_wav(root / (name + ".wav"), rng.uniform(-0.5, 0.5, seconds * ENSEMBLE_RATE), ENSEMBLE_RATE)
    return root


@pytest.mark.parametrize("mode, long_file, hours, limit", [
    ("injected", "hour", 1, INJECTED_FAILURE_FROM),
    ("address_space", "three_hours", 3, ADDRESS_SPACE_HEADROOM),
])
def test_a_failed_allocation_fails_its_file_and_the_batch_goes_on(batch_folder, mode, long_file, hours, limit):
    paths = [str(batch_folder / name) for name in ("first.wav", long_file + ".wav", "second.wav")]
    environment = dict(os.environ)
    if mode == "injected":
        environment["LD_PRELOAD"] = preloaded_failure_library()
    completed = subprocess.run(
        [sys.executable, "-c", CHILD, mode, str(limit), str(batch_folder / "models"), ENSEMBLE, *paths],
        capture_output=True, text=True, timeout=600, env=environment)
    assert completed.returncode == 0, completed.stderr
    outcome = json.loads(completed.stdout)
    assert outcome["durations"] == [5.0, 5.0]
    needed = SPECTROGRAM_BYTES_PER_SECOND * 3600 * hours
    assert outcome["warnings"] == [
        ["quorvel_engine.python", "skipping %s: out of memory: %d bytes could not be allocated" % (paths[1], needed)],
        ["quorvel_engine.python", "1 file(s) skipped due to errors"],
    ]

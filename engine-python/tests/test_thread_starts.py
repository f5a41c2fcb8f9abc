"""Threads the engine starts claim the thread-local storage of the libraries
it keeps loaded as they begin, and read no list of loaded libraries to do it:
a library another thread loads and unloads meanwhile (a program's ctypes
library, an extension imported for the first time), or NVRTC around a kernel
compile, cannot end the process. Each case runs in child processes that
report what happened; a crash is their exit status."""
import os
import subprocess
import sys

import numpy as np
import pytest

from engine_fixtures import DAY_PNG, every_road_model_dir, write_wav

THREAD_LOCAL_LIBRARY = os.environ["QUORVEL_THREAD_LOCAL_LIBRARY"]

# A program thread loads and unloads a library with thread-local data while
# four threads run batches, each of which starts helper threads.
LOADING_BESIDE_BATCHES = r'''
import _ctypes, ctypes, sys, threading
import quorvel_engine._quorvel_engine_core as core

model_dir, image, library, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
engine = core.PyEngine("auto", model_dir)
stop = threading.Event()
failures = []


def load_and_unload():
    while not stop.is_set():
        loaded = ctypes.CDLL(library)
        loaded.quorvel_thread_local_count()
        _ctypes.dlclose(loaded._handle)


def run_batches():
    try:
        while not stop.is_set():
            assert len(engine.detect([image] * 8, "animals")) == 8
    except BaseException as failure:
        failures.append(repr(failure))
        stop.set()


threads = [threading.Thread(target=load_and_unload)] + [threading.Thread(target=run_batches) for _ in range(4)]
for thread in threads:
    thread.start()
stop.wait(seconds)  # how long the race runs, not an ordering
stop.set()
for thread in threads:
    thread.join()
print(failures or "batches ran", flush=True)
'''

# The ordinary start-up: an engine, then the first call of every road at once
# on threads of the program, while NVRTC compiles the kernels they need and
# another thread keeps running image batches, each starting helper threads.
START_UP = r'''
import sys, threading
import quorvel_engine._quorvel_engine_core as core

model_dir, recording, image = sys.argv[1:4]
engine = core.PyEngine("auto", model_dir)
roads = {
    "detect": lambda: engine.detect([image] * 4, "animals"),
    "classify": lambda: engine.classify([image] * 4, "species"),
    "pipeline": lambda: engine.pipeline([image] * 4, pipeline_id="wildlife"),
    "embed": lambda: engine.embed([image] * 4, "encoder"),
    "detect_audio": lambda: engine.detect_audio([recording] * 4, "chirps"),
    "detect_audio_events": lambda: engine.detect_audio_events([recording] * 4, "calls"),
}
failures = []
first_calls_done = threading.Event()


def first_call(road):
    try:
        roads[road]()
    except BaseException as failure:
        failures.append(f"{road}: {failure!r}")


def image_batches():
    while not first_calls_done.is_set():
        first_call("detect")


busy = threading.Thread(target=image_batches)
busy.start()
threads = [threading.Thread(target=first_call, args=(road,)) for road in roads]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
first_calls_done.set()
busy.join()
print(failures or "every road answered", flush=True)
'''


@pytest.fixture(scope="module")
def arguments(tmp_path_factory):
    root = tmp_path_factory.mktemp("thread_starts")
    model_dir = every_road_model_dir(root / "models")
    rate = 16000
    times = np.arange(rate * 2) / rate
    write_wav(root / "tone.wav", 0.5 * np.sin(2 * np.pi * 1000 * times), rate)
    return {"model_dir": str(model_dir), "recording": str(root / "tone.wav"), "image": DAY_PNG}


def run_children(script, arguments, count, at_once):
    """Each child's (exit status, output, errors), `at_once` of them running together."""
    outcomes = []
    for first in range(0, count, at_once):
        children = [subprocess.Popen([sys.executable, "-c", script, *arguments], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True) for _ in range(first, min(count, first + at_once))]
        for child in children:
            # The timeout only turns a hang into a failure; nothing here measures time.
            output, errors = child.communicate(timeout=300)
            outcomes.append((child.returncode, output, errors))
    return outcomes


@pytest.mark.parametrize("script, child_arguments, count, at_once, answer", [
    pytest.param(LOADING_BESIDE_BATCHES, lambda a: [a["model_dir"], a["image"], THREAD_LOCAL_LIBRARY, "3"], 3, 3,
                 "batches ran", id="a library loaded and unloaded beside batch threads"),
    pytest.param(START_UP, lambda a: [a["model_dir"], a["recording"], a["image"]], 24, 4, "every road answered",
                 id="fresh processes starting every road at once"),
])
def test_thread_starts_survive_libraries_loaded_and_unloaded_meanwhile(arguments, script, child_arguments, count,
                                                                        at_once, answer):
    for status, output, errors in run_children(script, child_arguments(arguments), count, at_once):
        assert (status, output) == (0, answer + "\n"), errors

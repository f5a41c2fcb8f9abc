"""A program may end while daemon threads are inside engine calls: the
interpreter exits with status 0, whatever kind of call they make, whether
they run Python callbacks or log from helper threads, and also when a thread
cannot come back at all. Each case runs in a child process that starts its
daemon threads, waits until every one of them is where the case wants it,
and lets the interpreter end."""
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

from engine_fixtures import AUDIO_ENSEMBLES, AUDIO_MODELS, DAY_JPG, DAY_PNG, MODELS, write_wav

CHILD = r'''
import logging, sys, threading, time
import _quorvel_engine_testing as testing
import quorvel_engine._quorvel_engine_core as core

model_dir, recording, case = sys.argv[1], sys.argv[2], sys.argv[3]
images = [sys.argv[4], sys.argv[5]] * 2
engine = core.PyEngine("auto", model_dir)
logging.getLogger().addHandler(logging.NullHandler())
detected_audio = engine.detect_audio([recording], "chirps")[0]
reached = threading.Event()


def never_returning_callback(index, total, path):
    reached.set()
    threading.Event().wait()


class FinalisedForever:
    """A progress callback's return value whose finaliser goes on running, giving
    the interpreter lock up and taking it back, also once the program ends."""

    def __del__(self):
        reached.set()
        while True:
            time.sleep(0)


def never_returning_filter(record):
    # A filter, not a handler: logging.shutdown at exit would wait for a handler's lock.
    reached.set()
    threading.Event().wait()


calls = {
    "list_models": lambda: engine.list_models(),
    "detect": lambda: engine.detect(images, "animals"),
    "detect_audio": lambda: engine.detect_audio([recording] * 3, "chirps"),
    "progress callback": lambda: engine.detect_audio([recording] * 3, "chirps", progress_callback=lambda *a: None),
    "embed": lambda: engine.embed(images, "encoder"),
    "visualize_audio": lambda: core.visualize_audio(engine, [(recording, detected_audio)] * 2),
    "a thread Python never saw logs": lambda: testing.log_from_thread("warn", "quorvel_engine::exit", "at exit"),
}
blocked = {
    "progress callback that never returns":
        lambda: engine.detect_audio([recording] * 3, "chirps", progress_callback=never_returning_callback),
    "progress callback whose return value is finalised forever":
        lambda: engine.detect_audio([recording] * 3, "chirps", progress_callback=lambda *a: FinalisedForever()),
    # The fallback from the platform's JPEG decoder to the host decoder is logged.
    "logging filter that never returns": lambda: engine.detect(images[:1], "animals"),
}


def loop(call, looping):
    call()
    looping.set()
    while True:
        call()


if case in calls:
    started = []
    for _ in range(4):
        looping = threading.Event()
        threading.Thread(target=loop, args=(calls[case], looping), daemon=True).start()
        started.append(looping)
    for looping in started:
        looping.wait()
else:
    logging.getLogger("quorvel_engine_gpu.decode").addFilter(never_returning_filter)
    threading.Thread(target=blocked[case], daemon=True).start()
    reached.wait()
print("ending", flush=True)
'''

# (case, runs): static objects destroyed under a thread still inside the
# engine crash some runs only, so the case that keeps the engine busiest
# runs several times.
CASES = [
    ("list_models", 1),
    ("detect", 1),
    ("detect_audio", 6),
    ("progress callback", 1),
    ("embed", 1),
    ("visualize_audio", 1),
    ("a thread Python never saw logs", 1),
    ("progress callback that never returns", 1),
    ("progress callback whose return value is finalised forever", 1),
    ("logging filter that never returns", 1),
]


@pytest.fixture(scope="module")
def child_arguments(tmp_path_factory):
    root = tmp_path_factory.mktemp("exit")
    model_dir = root / "models"
    shutil.copytree(AUDIO_MODELS, model_dir)
    for name in ("animals", "encoder"):
        shutil.copytree(os.path.join(MODELS, name), model_dir / name)
    recording = root / "tone.wav"
    rate = 16000
    times = np.arange(rate * 4) / rate
    write_wav(recording, 0.5 * np.sin(2 * np.pi * 1000 * times), rate)
    return [str(model_dir), str(recording)]


@pytest.mark.parametrize(("case", "runs"), CASES)
def test_the_interpreter_exits_with_daemon_threads_in_the_engine(child_arguments, case, runs):
    for _ in range(runs):
        # The timeout only turns a hang into a failure; nothing here measures time.
        completed = subprocess.run([sys.executable, "-c", CHILD, *child_arguments, case, DAY_PNG, DAY_JPG],
                                   capture_output=True, text=True, timeout=120, env=os.environ)
        assert "Fatal Python error" not in completed.stderr
        assert completed.returncode == 0, completed.stderr
        assert completed.stdout == "ending\n"



# Threads left working in the engine after the exit's grace: two run an audio
# frame ensemble and one loads ensembles, each held inside the engine until
# the interpreter's exit hooks have waited out the grace for them.
HELD_PAST_THE_GRACE = r'''
import atexit, sys, threading


def release_past_the_grace():
    # Registered before the modules are imported, so it runs after their exit
    # hooks have waited out the grace for the held threads. It returns once
    # each released thread has done a piece of its work (or failed), and the
    # process ends with them inside it.
    working, errors = testing.release_held_threads()
    print("released", working, errors, flush=True)


atexit.register(release_past_the_grace)
import _quorvel_engine_testing as testing

model_dir, recording, *ids = sys.argv[1:]
work = [("ensemble", ids[:1]), ("ensemble", ids[:1]), ("load", ids[1:])]
for kind, work_ids in work:
    threading.Thread(target=testing.work_in_engine_after_hold, args=(kind, model_dir, work_ids, recording),
                     daemon=True).start()
testing.wait_for_held_threads(len(work))
print("held", flush=True)
'''


@pytest.fixture(scope="module")
def ensemble_copies(tmp_path_factory):
    """A model directory of copies of one audio frame ensemble, each under its own id."""
    model_dir = tmp_path_factory.mktemp("held") / "models"
    ids = [f"ens_{index}" for index in range(8)]
    for model_id in ids:
        shutil.copytree(os.path.join(AUDIO_ENSEMBLES, "ens_mean"), model_dir / model_id)
        manifest = model_dir / model_id / "ensemble.toml"
        manifest.write_text(manifest.read_text().replace('id = "ens_mean"', f'id = "{model_id}"', 1))
    return [str(model_dir), os.path.join(AUDIO_ENSEMBLES, "tone_5s_1000hz.wav"), *ids]


def test_threads_working_in_the_engine_past_the_grace(ensemble_copies):
    for _ in range(3):
        completed = subprocess.run([sys.executable, "-c", HELD_PAST_THE_GRACE, *ensemble_copies],
                                   capture_output=True, text=True, timeout=120, env=os.environ)
        assert "Fatal Python error" not in completed.stderr
        assert completed.returncode == 0, completed.stderr
        # Threads whose work had failed or ended would leave the row void.
        assert completed.stdout == "held\nreleased 3 []\n"


# A sub-interpreter cannot load the module, so its end closes nothing: an
# engine call made afterwards on another thread returns.
SUB_INTERPRETER = r'''
import sys, threading
import _xxsubinterpreters as interpreters
import quorvel_engine._quorvel_engine_core as core

engine = core.PyEngine("auto", sys.argv[1])
interpreter = interpreters.create()
try:
    interpreters.run_string(interpreter, "import quorvel_engine._quorvel_engine_core")
except interpreters.RunFailedError as refused:
    print(refused, flush=True)
interpreters.destroy(interpreter)
listed = []
thread = threading.Thread(target=lambda: listed.append(engine.list_models()))
thread.start()
thread.join()
print(sorted(info.id for info in listed[0]), flush=True)
'''


def test_a_sub_interpreter_is_refused_and_its_end_closes_nothing():
    completed = subprocess.run([sys.executable, "-c", SUB_INTERPRETER, AUDIO_MODELS], capture_output=True, text=True,
                               timeout=120, env=os.environ)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.splitlines() == [
        "<class 'ImportError'>: _quorvel_engine_core cannot be imported in a sub-interpreter: the engine serves "
        "the main interpreter only",
        str(sorted(os.listdir(AUDIO_MODELS))),
    ]

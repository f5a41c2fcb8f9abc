"""A process forked after engine calls inherits no usable engine: every call
on the inherited PyEngine raises QuorvelEngineError, dropping it releases
nothing of the parent's runtime, the child exits promptly with its own status,
and an engine the child makes itself works. multiprocessing's fork pool, the
usual way to spread work over processes, works after the parent used its
engine: results and errors reach the parent intact. Each case runs in a child
process that reports what happened."""
import subprocess
import sys

import numpy as np
import pytest

from engine_fixtures import AUDIO_MODELS, write_wav

INHERITED = ("this PyEngine was created by the process this one was forked from, and a forked process cannot use "
             "its parent's engine: create a new PyEngine in this process")

FORK_AFTER_CALLS = r'''
import os, sys
import quorvel_engine._quorvel_engine_core as core

model_dir, recording = sys.argv[1:]
engine = core.PyEngine("auto", model_dir)
parent_result = engine.detect_audio([recording], "chirps")[0]


def segments(result):
    return [(s.start_time_s, s.end_time_s, s.confidence, [(c.class_idx, c.label, c.probability) for c in s.classes])
            for s in result.segments]


calls = {
    "list_models": lambda: engine.list_models(),
    "active_device": lambda: engine.active_device(),
    "load_model": lambda: engine.load_model("chirps"),
    "detect_audio": lambda: engine.detect_audio([recording], "chirps"),
    "visualize_audio": lambda: core.visualize_audio(engine, [(recording, parent_result)]),
}
child = os.fork()
if child == 0:
    for name, call in calls.items():
        try:
            call()
            print(name, "returned", flush=True)
        except core.QuorvelEngineError as error:
            print(name, "raised", type(error).__name__, error, flush=True)
    del engine, calls
    own = core.PyEngine("auto", model_dir)
    own_result = own.detect_audio([recording], "chirps")[0]
    print("own engine gives the parent's result:", segments(own_result) == segments(parent_result), flush=True)
    sys.exit(3)
_, status = os.waitpid(child, 0)
print("child exit status", os.waitstatus_to_exitcode(status), flush=True)
'''

POOL = r'''
import multiprocessing, sys
import quorvel_engine._quorvel_engine_core as core

model_dir, recording = sys.argv[1:]
engine = core.PyEngine("auto", model_dir)
expected = engine.detect_audio([recording], "chirps")[0]
try:
    engine.detect_audio([recording], "no_such_model")
except core.QuorvelEngineError as error:
    expected_error = error
worker_engine = None


def start_worker():
    global worker_engine
    worker_engine = core.PyEngine("auto", model_dir)


def detect(model):
    return worker_engine.detect_audio([recording], model)[0]


def segments(result):
    return [(s.start_time_s, s.end_time_s, s.confidence, [(c.class_idx, c.label, c.probability) for c in s.classes])
            for s in result.segments]


with multiprocessing.get_context("fork").Pool(2, initializer=start_worker) as pool:
    results = pool.map(detect, ["chirps"] * 4)
    print("results", len(results), all(type(r) is core.AudioResult and repr(r) == repr(expected)
                                       and segments(r) == segments(expected) for r in results), flush=True)
    try:
        pool.apply(detect, ("no_such_model",))
    except core.QuorvelEngineError as error:
        print("worker error", type(error) is type(expected_error), error.args == expected_error.args, flush=True)
print("pool closed", flush=True)
'''


@pytest.fixture(scope="module")
def child_arguments(tmp_path_factory):
    recording = tmp_path_factory.mktemp("fork") / "tone.wav"
    rate = 16000
    times = np.arange(rate * 2) / rate
    write_wav(recording, 0.5 * np.sin(2 * np.pi * 1000 * times), rate)
    return [AUDIO_MODELS, str(recording)]


def run_child(script, arguments):
    # The timeout only turns a hang into a failure; nothing here measures time.
    completed = subprocess.run([sys.executable, "-c", script, *arguments], capture_output=True, text=True,
                               timeout=120)
    assert completed.returncode == 0, completed.stderr
    return completed.stdout.splitlines()


def test_a_child_forked_after_engine_calls(child_arguments):
    lines = run_child(FORK_AFTER_CALLS, child_arguments)
    calls = ["list_models", "active_device", "load_model", "detect_audio", "visualize_audio"]
    assert lines == [f"{name} raised QuorvelEngineError {INHERITED}" for name in calls] + [
        "own engine gives the parent's result: True",
        "child exit status 3",
    ]


def test_a_fork_pool_after_engine_use(child_arguments):
    assert run_child(POOL, child_arguments) == ["results 4 True", "worker error True True", "pool closed"]

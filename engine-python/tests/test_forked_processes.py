"""A process forked after engine calls inherits no usable engine: every call
on the inherited PyEngine raises QuorvelEngineError, dropping it releases
nothing of the parent's runtime, the child exits promptly with its own status,
and an engine the child makes itself works. A forked child is a process of its
own whichever thread forked it and whatever pid it gets: its batches hear its
signals, it refuses an engine made by an ancestor that had its pid, it runs
every library's C exit handlers, and a fork made while other threads are
inside engine calls leaves it no lock held. multiprocessing
pools, the usual way to spread work over processes, work after the parent used
its engine with every start method: results and errors reach the parent
intact. Each case runs in a child process that reports what happened."""
import os
import subprocess
import sys

import numpy as np
import pytest

from engine_fixtures import AUDIO_MODELS, DAY_PNG, every_road_model_dir, write_wav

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

worker_engine = None


def start_worker(model_dir):
    global worker_engine
    worker_engine = core.PyEngine("auto", model_dir)


def detect(arguments):
    recording, model = arguments
    return worker_engine.detect_audio([recording], model)[0]


def segments(result):
    return [(s.start_time_s, s.end_time_s, s.confidence, [(c.class_idx, c.label, c.probability) for c in s.classes])
            for s in result.segments]


if __name__ == "__main__":
    model_dir, recording, method = sys.argv[1:]
    engine = core.PyEngine("auto", model_dir)
    expected = engine.detect_audio([recording], "chirps")[0]
    try:
        engine.detect_audio([recording], "no_such_model")
    except core.QuorvelEngineError as error:
        expected_error = error
    with multiprocessing.get_context(method).Pool(2, initializer=start_worker, initargs=(model_dir,)) as pool:
        results = pool.map(detect, [(recording, "chirps")] * 4)
        print("results", len(results), all(type(r) is core.AudioResult and repr(r) == repr(expected)
                                           and segments(r) == segments(expected) for r in results), flush=True)
        try:
            pool.apply(detect, ((recording, "no_such_model"),))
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


def run_child(script, arguments, environment=None):
    # The timeout only turns a hang into a failure; nothing here measures time.
    completed = subprocess.run([sys.executable, "-c", script, *arguments], capture_output=True, text=True,
                               timeout=120, env=environment)
    assert completed.returncode == 0, completed.stderr
    return completed.stdout.splitlines()


def test_a_child_forked_after_engine_calls(child_arguments):
    lines = run_child(FORK_AFTER_CALLS, child_arguments)
    calls = ["list_models", "active_device", "load_model", "detect_audio", "visualize_audio"]
    assert lines == [f"{name} raised QuorvelEngineError {INHERITED}" for name in calls] + [
        "own engine gives the parent's result: True",
        "child exit status 3",
    ]


@pytest.mark.parametrize("method", ["fork", "forkserver", "spawn"])
def test_a_pool_after_engine_use(child_arguments, tmp_path, method):
    # A file, so that spawned workers can import the functions they run.
    script = tmp_path / "pool.py"
    script.write_text(POOL)
    completed = subprocess.run([sys.executable, str(script), *child_arguments, method], capture_output=True,
                               text=True, timeout=120)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.splitlines() == ["results 4 True", "worker error True True", "pool closed"]


# A thread other than the main one forks; in the child that thread is Python's
# main thread, so a batch there runs the handlers of the signals that arrive.
# No Python code runs on it during the batch (the progress callback is print
# into a pipe, all C, none of it running handlers), so only the batch's own
# check can run the handler. A
# helper thread of the child sends SIGALRM (its handler raises) once the first
# recording is done, and counts the progress calls that came after it.
SIGNAL_IN_CHILD_OF_A_THREAD = r"""
import functools, io, os, signal, sys, threading
import _quorvel_engine_testing as testing
import quorvel_engine._quorvel_engine_core as core

model_dir, recording = sys.argv[1:]
total = 40
engine = core.PyEngine("auto", model_dir)
engine.detect_audio([recording], "chirps")


def in_child():
    def on_alarm(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGALRM, on_alarm)
    reader, writer = os.pipe()
    # Unbuffered: a buffered writer's flush runs pending handlers itself.
    progress = io.TextIOWrapper(io.FileIO(writer, "w"), write_through=True)
    calls_after_signal = []

    def send_alarm_after_the_first_call():
        with os.fdopen(reader) as calls:
            calls.readline()
            os.kill(os.getpid(), signal.SIGALRM)
            calls_after_signal.append(len(calls.readlines()))

    sender = threading.Thread(target=send_alarm_after_the_first_call)
    sender.start()
    own = core.PyEngine("auto", model_dir)
    try:
        own.detect_audio([recording] * total, "chirps", progress_callback=functools.partial(print, file=progress,
                                                                                           flush=True))
        outcome = "returned"
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
    progress.close()
    sender.join()
    after = calls_after_signal[0]
    print(outcome, "progress calls after the signal:", "at most 1" if after <= 1 else after, flush=True)


def fork_here():
    child = os.fork()
    if child == 0:
        try:
            print("the batch checks run signal handlers here:", testing.runs_signal_handlers(), flush=True)
            in_child()
        finally:
            os._exit(0)
    _, status = os.waitpid(child, 0)
    print("child exit status", os.waitstatus_to_exitcode(status), flush=True)


forker = threading.Thread(target=fork_here)
forker.start()
forker.join()
"""


def test_a_child_forked_by_another_thread_hears_signals_in_batches(child_arguments):
    assert run_child(SIGNAL_IN_CHILD_OF_A_THREAD, child_arguments) == [
        "the batch checks run signal handlers here: True",
        "KeyboardInterrupt progress calls after the signal: at most 1",
        "child exit status 0",
    ]


# In a pid namespace of its own (pid 1 coordinates): pid 2 makes an engine and
# forks; once pid 2 has exited and been reaped, its child forks a process that
# is given pid 2 again (through the namespace's own last pid, a file of that
# namespace alone), which must refuse the engine as any forked process does.
PID_REUSE = r"""
import ctypes, os, sys
import quorvel_engine._quorvel_engine_core as core

model_dir, recording = sys.argv[1:]
CLONE_NEWPID = 0x20000000
SKIPPED, SET_UP_FAILED = 77, 70
libc = ctypes.CDLL(None, use_errno=True)
if libc.unshare(CLONE_NEWPID) != 0:
    print("skipped", flush=True)
    sys.exit(0)


def exit_status(pid):
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])


init = os.fork()
if init:
    status = exit_status(init)
    print("skipped" if status == SKIPPED else f"namespace status {status}", flush=True)
    sys.exit(0)
ancestor_gone = os.pipe()
ancestor = os.fork()
if ancestor == 0:
    engine = core.PyEngine("auto", model_dir)
    engine.detect_audio([recording], "chirps")
    ancestor_pid = os.getpid()
    heir = os.fork()
    if heir == 0:
        os.read(ancestor_gone[0], 1)
        try:
            with open("/proc/sys/kernel/ns_last_pid", "w") as last_pid:
                last_pid.write(str(ancestor_pid - 1))
        except OSError:
            os._exit(SKIPPED)
        reuser = os.fork()
        if reuser == 0:
            if os.getpid() != ancestor_pid:
                os._exit(SET_UP_FAILED)
            try:
                engine.detect_audio([recording], "chirps")
                print("the inherited engine ran", flush=True)
            except core.QuorvelEngineError as error:
                print("refused:", error, flush=True)
            os._exit(0)
        os._exit(exit_status(reuser))
    os._exit(0)
if exit_status(ancestor) != 0:
    os._exit(SET_UP_FAILED)
os.write(ancestor_gone[1], b"x")
os._exit(os.waitstatus_to_exitcode(os.wait()[1]))
"""


def test_a_process_given_an_exited_ancestors_pid_refuses_its_engine(child_arguments):
    lines = run_child(PID_REUSE, child_arguments)
    if lines == ["skipped"]:
        pytest.skip("needs root, to make a pid namespace and choose a pid in it")
    assert lines == [f"refused: {INHERITED}", "namespace status 0"]


# A library with a C exit handler (tests/exit_probe) is armed before the
# engine loads its first model, so its handler runs after the runtime's
# teardown in every process; a plain child, a child that makes its own engine
# and the parent itself each record their pid at exit.
EXIT_HANDLERS = r"""
import ctypes, os, sys
import quorvel_engine._quorvel_engine_core as core

model_dir, recording, probe, record = sys.argv[1:]
assert ctypes.CDLL(probe).quorvel_exit_probe_arm(record.encode()) == 0
engine = core.PyEngine("auto", model_dir)
engine.detect_audio([recording], "chirps")
children = {}
for kind in ("plain child", "engine child"):
    child = os.fork()
    if child == 0:
        if kind == "engine child":
            del engine
            core.PyEngine("auto", model_dir).detect_audio([recording], "chirps")
        sys.exit(0)
    children[kind] = child
    _, status = os.waitpid(child, 0)
    print(kind, "exit status", os.waitstatus_to_exitcode(status), flush=True)
pids = []
if os.path.exists(record):  # else no process has run the handler yet
    with open(record) as recorded:
        pids = [int(line) for line in recorded]
for kind, child in children.items():
    print(kind, "ran the C exit handlers:", child in pids, flush=True)
print(os.getpid(), flush=True)
"""


def test_forked_children_run_every_librarys_exit_handlers(child_arguments, tmp_path):
    record = tmp_path / "exits"
    lines = run_child(EXIT_HANDLERS, [*child_arguments, os.environ["QUORVEL_EXIT_PROBE"], str(record)])
    parent = int(lines.pop())
    assert lines == [
        "plain child exit status 0",
        "engine child exit status 0",
        "plain child ran the C exit handlers: True",
        "engine child ran the C exit handlers: True",
    ]
    assert int(record.read_text().splitlines()[-1]) == parent


# The runtime's telemetry is switched off through its environment variable,
# set once as the module is imported, before the engine starts any thread,
# and never changed after: threads of the program that read the environment
# with the C library while the engine makes its runtime and runs find the
# variable set throughout, and the program's own variables (one written
# through os.environ, after which the C library's setenv would move the
# array) never missed.
TELEMETRY_VARIABLE = """
import ctypes, os, sys, threading

os.environ["QUORVEL_PROGRAMS_OWN"] = "kept"
import quorvel_engine._quorvel_engine_core as core

model_dir, recording = sys.argv[1:]
getenv = ctypes.CDLL(None).getenv
getenv.restype = ctypes.c_char_p
seen = set()
stop = threading.Event()


def read():
    while not stop.is_set():
        seen.add((getenv(b"ORT_DISABLE_TELEMETRY"), getenv(b"QUORVEL_PROGRAMS_OWN")))


readers = [threading.Thread(target=read) for _ in range(4)]
for reader in readers:
    reader.start()
core.PyEngine("auto", model_dir).detect_audio([recording], "chirps")
stop.set()
for reader in readers:
    reader.join()
print(sorted(seen, key=repr), flush=True)
"""


@pytest.mark.parametrize("value", [None, "0"])
def test_the_telemetry_variable_is_set_at_import_and_stays_while_threads_read_it(child_arguments, value):
    environment = {name: text for name, text in os.environ.items() if name != "ORT_DISABLE_TELEMETRY"}
    if value is not None:
        environment["ORT_DISABLE_TELEMETRY"] = value
    assert run_child(TELEMETRY_VARIABLE, child_arguments, environment) == ["[(b'1', b'kept')]"]


# A progress callback forks while the batch's helpers work ahead; the child
# returns from the callback, raises or calls sys.exit, after making an engine
# of its own and running the road on it (its threads may be given the stacks
# of the parent's helpers) or not. The call in the child unwinds without its
# parent's helpers and ends as the child chose: a callback that returns ends
# the call with the inherited engine's refusal. Each outcome is an exit status
# of the child's own choice.
FORK_IN_PROGRESS_CALLBACK = r"""
import os, select, signal, sys
import quorvel_engine._quorvel_engine_core as core

model_dir, recording, image, inherited = sys.argv[1:]
parent = os.getpid()
STATUSES = {"refused as inherited": 5, "raised": 6}


class Raised(Exception):
    pass


def roads(engine):
    return {
        "detect": lambda progress: engine.detect([image] * 8, "animals", progress_callback=progress),
        "detect_audio": lambda progress: engine.detect_audio([recording] * 6, "chirps", progress_callback=progress),
        "embed": lambda progress: engine.embed([image] * 4, "encoder", progress_callback=progress),
    }


def run(road, ending, own_engine):
    children = []

    def progress(index, total, path):
        if index != 0 or os.getpid() != parent:
            return
        child = os.fork()
        if child:
            children.append(child)
            return
        if own_engine:
            roads(core.PyEngine("auto", model_dir))[road](None)
        if ending == "raises":
            raise Raised
        if ending == "exits":
            sys.exit(7)

    try:
        outcome = f"returned {len(roads(engine)[road](progress))}"
    except core.QuorvelEngineError as error:
        outcome = "refused as inherited" if str(error) == inherited else f"QuorvelEngineError {error}"
    except Raised:
        outcome = "raised"
    if os.getpid() != parent:
        os._exit(STATUSES.get(outcome, 3))
    waiter = os.pidfd_open(children[0])
    hung = not select.select([waiter], [], [], 120)[0]
    if hung:
        os.kill(children[0], signal.SIGKILL)
    os.close(waiter)
    status = os.waitstatus_to_exitcode(os.waitpid(children[0], 0)[1])
    return f"{road} {ending}{' with its own engine' if own_engine else ''}: parent {outcome}, child " + (
        "hung" if hung else f"exit status {status}")


engine = core.PyEngine("auto", model_dir)
# An embedding batch has no helpers while it calls back: only a callback that
# returns, in a child, meets the parent's batch going on.
for road, endings in [("detect", ["returns", "raises", "exits"]), ("detect_audio", ["returns", "raises", "exits"]),
                      ("embed", ["returns"])]:
    for ending in endings:
        for own_engine in (False, True):
            print(run(road, ending, own_engine), flush=True)
"""


def test_a_child_forked_in_a_progress_callback_ends_as_it_chooses(every_road_arguments):
    # The timeout only turns a hang of the parent into a failure; nothing here measures time.
    completed = subprocess.run([sys.executable, "-c", FORK_IN_PROGRESS_CALLBACK, *every_road_arguments[:3], INHERITED],
                               capture_output=True, text=True, timeout=900)
    assert completed.returncode == 0, completed.stderr
    statuses = {"returns": 5, "raises": 6, "exits": 7}
    assert completed.stdout.splitlines() == [
        f"{road} {ending}{own}: parent returned {count}, child exit status {statuses[ending]}"
        for road, count, endings in [("detect", 8, statuses), ("detect_audio", 6, statuses), ("embed", 4, ["returns"])]
        for ending in endings for own in ["", " with its own engine"]
    ]


# Threads call the engine on every road without pause while the main thread
# forks; each child makes its own engine, runs one road and ends as any
# process does. Children are forked in waves that run at once, and share
# nothing. A child that does not end in time is killed and counted
# (the timeout only turns a hang into a count; nothing here measures time).
FORK_DURING_CALLS = r"""
import os, select, signal, sys, threading
import quorvel_engine._quorvel_engine_core as core

model_dir, recording, image, output_dir, forks, at_once = sys.argv[1:7]
engine = core.PyEngine("auto", model_dir)
detected = engine.detect([image], "animals")[0]
heard = engine.detect_audio([recording], "chirps")[0]


def roads(own, folder):
    return [
        lambda: own.detect([image], "animals"),
        lambda: own.classify([image], "species"),
        lambda: own.embed([image], "encoder"),
        lambda: own.pipeline([image], pipeline_id="wildlife"),
        lambda: own.detect_audio([recording], "chirps"),
        lambda: own.detect_audio_events([recording], "calls"),
        lambda: core.visualize([(image, detected)], output_dir=folder),
        lambda: core.visualize_audio(own, [(recording, heard)], output_dir=folder),
    ]


parent_roads = roads(engine, os.path.join(output_dir, "parent"))
stop = threading.Event()
running = threading.Barrier(len(parent_roads) + 1)


def keep_calling(road):
    road()
    running.wait()
    while not stop.is_set():
        road()


threads = [threading.Thread(target=keep_calling, args=(road,)) for road in parent_roads]
for thread in threads:
    thread.start()
running.wait()
ended = hung = 0
for wave in range(0, int(forks), int(at_once)):
    children = []
    for index in range(wave, min(wave + int(at_once), int(forks))):
        child = os.fork()
        if child == 0:
            own = core.PyEngine("auto", model_dir)
            road = roads(own, os.path.join(output_dir, "child"))[index % len(parent_roads)]
            road()
            sys.exit(0)
        children.append(child)
    for child in children:
        waiter = os.pidfd_open(child)
        if not select.select([waiter], [], [], 120)[0]:
            os.kill(child, signal.SIGKILL)
            hung += 1
        os.close(waiter)
        _, status = os.waitpid(child, 0)
        ended += os.waitstatus_to_exitcode(status) == 0
stop.set()
for thread in threads:
    thread.join()
print("children ended", ended, "hung", hung, flush=True)
"""


@pytest.fixture(scope="module")
def every_road_arguments(tmp_path_factory, child_arguments):
    root = tmp_path_factory.mktemp("roads")
    model_dir = root / "models"
    every_road_model_dir(model_dir)
    return [str(model_dir), child_arguments[1], DAY_PNG, str(root)]


def test_forks_while_threads_are_inside_engine_calls(every_road_arguments):
    forks, at_once = 200, 8
    # The timeout only turns a hang into a failure; nothing here measures time.
    completed = subprocess.run(
        [sys.executable, "-c", FORK_DURING_CALLS, *every_road_arguments, str(forks), str(at_once)],
        capture_output=True, text=True, timeout=900)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.splitlines() == [f"children ended {forks} hung 0"]

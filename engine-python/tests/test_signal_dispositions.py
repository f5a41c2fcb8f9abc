"""Signal dispositions stay the program's: the engine's calls on every road
(NVRTC's kernel compile among them, which re-installs SIGINT and SIGTERM with
SA_RESTART) leave the flags Python installed its handlers with, so that a
blocking call of the program's own still hears Ctrl-C afterwards.

Each case runs in a child process. The flags are read with sigaction through
ctypes: signal.getsignal sees only the Python handler, which never changes."""
import os
import shutil
import signal
import subprocess
import sys

import numpy as np
import pytest

from engine_fixtures import AUDIO_ENSEMBLES, DAY_PNG, every_road_model_dir, write_wav

CHILD = r'''
import ctypes, os, select, signal, sys
import quorvel_engine._quorvel_engine_core as core

model_dir, recording, image = sys.argv[1:4]
SA_RESTART = 0x10000000
SA_ONSTACK = 0x08000000


class SigAction(ctypes.Structure):
    # The C library's struct sigaction on Linux: handler, 1024-bit mask, flags, restorer.
    _fields_ = [("handler", ctypes.c_void_p), ("mask", ctypes.c_ulong * 16), ("flags", ctypes.c_int),
                ("restorer", ctypes.c_void_p)]


libc = ctypes.CDLL(None, use_errno=True)


def flags():
    seen = []
    for signum in (signal.SIGINT, signal.SIGTERM):
        action = SigAction()
        assert libc.sigaction(signum, None, ctypes.byref(action)) == 0, ctypes.get_errno()
        seen.append(hex(action.flags & (SA_RESTART | SA_ONSTACK)))
    return seen


# Python's own SIGINT handler, and one of the program's for SIGTERM.
signal.signal(signal.SIGTERM, lambda signum, frame: None)
before = flags()
print("before", before, flush=True)
engine = core.PyEngine("auto", model_dir)
detected = engine.detect([image], "animals")[0]
heard = engine.detect_audio([recording], "chirps")[0]
roads = {
    "PyEngine": lambda: None,
    "detect": lambda: engine.detect([image], "animals"),
    "classify": lambda: engine.classify([image], "species"),
    "pipeline": lambda: engine.pipeline([image], pipeline_id="wildlife"),
    "embed": lambda: engine.embed([image], "encoder"),
    "detect_audio": lambda: engine.detect_audio([recording], "chirps"),
    "detect_audio on an ensemble": lambda: engine.detect_audio([recording], "ens_mean"),
    "detect_audio_events": lambda: engine.detect_audio_events([recording], "calls"),
    "day_night": lambda: core.day_night(image),
    "visualize": lambda: core.visualize([(image, detected)]),
    "visualize_audio": lambda: core.visualize_audio(engine, [(recording, heard)]),
    "export_results": lambda: core.export_results([(image, detected)], "coco"),
}
for road, call in roads.items():
    call()
    if flags() != before:
        print("changed by", road, flags(), flush=True)

# Ctrl-C from another process while os.read waits on an empty pipe: the sender
# sends SIGINT once it reads the byte written just before the read, and again
# whenever it has waited a while without hearing that the read ended.
empty_read, empty_write = os.pipe()
go_read, go_write = os.pipe()
done_read, done_write = os.pipe()
sender = os.fork()
if sender == 0:
    os.read(go_read, 1)
    while True:
        os.kill(os.getppid(), signal.SIGINT)
        if select.select([done_read], [], [], 1.0)[0]:
            os._exit(0)
os.write(go_write, b"x")
try:
    os.read(empty_read, 1)
    print("read returned", flush=True)
except KeyboardInterrupt:
    print("read interrupted", flush=True)
os.write(done_write, b"x")
os.waitpid(sender, 0)
'''


@pytest.fixture(scope="module")
def child_arguments(tmp_path_factory):
    root = tmp_path_factory.mktemp("dispositions")
    model_dir = root / "models"
    every_road_model_dir(model_dir)
    shutil.copytree(os.path.join(AUDIO_ENSEMBLES, "ens_mean"), model_dir / "ens_mean")
    rate = 16000
    times = np.arange(rate * 2) / rate
    write_wav(root / "tone.wav", 0.5 * np.sin(2 * np.pi * 1000 * times), rate)
    return [str(model_dir), str(root / "tone.wav"), DAY_PNG]


def test_engine_calls_keep_the_programs_signal_flags_and_ctrl_c_interrupts_reads(child_arguments):
    # The timeout only turns a hang (a read that restarts after SIGINT) into a failure; nothing here measures time.
    completed = subprocess.run([sys.executable, "-c", CHILD, *child_arguments], capture_output=True, text=True,
                               timeout=120)
    assert completed.returncode == 0, completed.stderr
    # Python installs its handlers with SA_ONSTACK and without SA_RESTART.
    assert completed.stdout == "before ['0x8000000', '0x8000000']\nread interrupted\n"


# Ctrl-C while NVRTC compiles the kernels of a first call: a watcher thread of
# tests/compile_interrupter sends SIGINT as soon as the compile is seen
# (NVRTC's own handler in place, or the engine's compiling thread running).
# The program's handler hears it: KeyboardInterrupt is raised where the main
# thread is, its `finally` and the atexit functions run.
CTRL_C_DURING_COMPILE = r'''
import atexit, ctypes, os, sys, threading
import quorvel_engine._quorvel_engine_core as core

model_dir, recording, first_call, main_thread = sys.argv[1:5]
interrupter = ctypes.CDLL(os.environ["QUORVEL_COMPILE_INTERRUPTER"])
atexit.register(lambda: print("atexit", flush=True))
engine = None if first_call == "PyEngine" else core.PyEngine("auto", model_dir)


def call():
    if first_call == "PyEngine":
        core.PyEngine("auto", model_dir)
    else:
        engine.detect_audio([recording], "chirps")


done_read, done_write = os.pipe()
try:
    assert interrupter.quorvel_interrupt_next_compile() == 0
    if main_thread == "in the call":
        call()
    else:
        threading.Thread(target=lambda: (call(), os.write(done_write, b"x"))).start()
        os.read(done_read, 1)
    print("not interrupted", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
finally:
    if not interrupter.quorvel_stop_watching():
        print("no compile seen", flush=True)
    print("finally", flush=True)
'''


@pytest.mark.parametrize("first_call", ["PyEngine", "detect_audio"])
@pytest.mark.parametrize("main_thread", ["in the call", "in os.read"])
def test_ctrl_c_during_a_kernel_compile_is_the_programs(child_arguments, first_call, main_thread):
    model_dir, recording, _ = child_arguments
    for _ in range(3):
        # The timeout only turns a hang into a failure; nothing here measures time.
        completed = subprocess.run([sys.executable, "-c", CTRL_C_DURING_COMPILE, model_dir, recording, first_call,
                                    main_thread], capture_output=True, text=True, timeout=120)
        assert (completed.returncode, completed.stdout) == (0, "interrupted\nfinally\natexit\n"), completed.stderr


# NVRTC on the engine's compiling thread, seen by a preloaded library
# (tests/compile_signal_probe): a crash there (SIGSEGV raised as NVRTC changes
# a disposition) reaches the program's handler, here faulthandler's, which
# reports it and ends the process; and when NVRTC installs its SIGINT handler,
# the old handler it is handed back is the program's.
COMPILE_SIGNAL_PROBE = r'''
import ctypes, faulthandler, os, signal, sys
import quorvel_engine._quorvel_engine_core as core

model_dir, case = sys.argv[1:3]
probe = ctypes.CDLL(os.environ["QUORVEL_COMPILE_SIGNAL_PROBE"])
probe.quorvel_compile_old_sigint.restype = ctypes.c_void_p
libc = ctypes.CDLL(None)
action = (ctypes.c_void_p * 32)()  # room for the C library's struct sigaction, whose handler comes first
assert libc.sigaction(signal.SIGINT, None, action) == 0
faulthandler.enable()
if case == "a crash":
    probe.quorvel_fault_in_next_compile()
core.PyEngine("auto", model_dir)
print("compiled", flush=True)
old = probe.quorvel_compile_old_sigint()
print("handed back", "the program's handler" if old == action[0] else hex(old or 0), flush=True)
'''


@pytest.mark.parametrize("case, returncode, stdout, stderr_start", [
    ("a crash", -signal.SIGSEGV, "", "Fatal Python error: Segmentation fault"),
    ("the old handler", 0, "compiled\nhanded back the program's handler\n", ""),
])
def test_nvrtc_on_the_compiling_thread(child_arguments, case, returncode, stdout, stderr_start):
    environment = dict(os.environ, LD_PRELOAD=os.environ["QUORVEL_COMPILE_SIGNAL_PROBE"])
    # The timeout only turns a hang into a failure; nothing here measures time.
    completed = subprocess.run([sys.executable, "-c", COMPILE_SIGNAL_PROBE, child_arguments[0], case],
                               capture_output=True, text=True, timeout=120, env=environment)
    assert (completed.returncode, completed.stdout) == (returncode, stdout), completed.stderr
    assert completed.stderr.startswith(stderr_start), completed.stderr

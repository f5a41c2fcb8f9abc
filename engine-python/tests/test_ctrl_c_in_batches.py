"""Ctrl-C during a batch without a progress callback: every batch method
hears it after the file it is working on (and a long recording between its
chunks), raises KeyboardInterrupt and returns nothing.

Each case runs in a child process whose SIGINT handler records the Python
function it ran in and raises KeyboardInterrupt. A logging handler sends
SIGINT while the first record of the file being worked on is handled; the
KeyboardInterrupt raised inside logging is set pending again for the batch.
The batch must then run the handler itself, from the call's own frame,
before any later file (or chunk) is worked on: every later one would log
again, and the handler would run inside logging once more."""
import os
import signal
import shutil
import subprocess
import sys

import numpy as np
import pytest

from engine_fixtures import AUDIO_MODELS, DAY_PNG, MODELS, write_wav

CHILD = r'''
import logging, os, signal, sys
import quorvel_engine._quorvel_engine_core as core

model_dir, short_recording, long_recording, image, case = sys.argv[1:6]
logging.getLogger().addHandler(logging.NullHandler())
# The stage timings of the mel classifier: records for every chunk, then for the recording.
logging.getLogger("quorvel_engine.models.audio").setLevel(logging.INFO)
engine = core.PyEngine("auto", model_dir)
missing = [os.path.join(model_dir, f"missing_{index}.png") for index in range(4)]
missing_recordings = [os.path.join(model_dir, f"missing_{index}.wav") for index in range(4)]
detected = engine.detect([image], "animals")[0]
heard = engine.detect_audio([short_recording], "chirps")[0]

cases = {
    "detect": (lambda: engine.detect(missing, "animals"), "skipping"),
    "classify": (lambda: engine.classify(missing, "species"), "skipping"),
    "pipeline": (lambda: engine.pipeline(missing, pipeline_id="wildlife"), "skipping"),
    "embed": (lambda: engine.embed(missing, "encoder"), "skipping"),
    # A recording's last stage record, then one for each chunk of the next.
    "detect_audio": (lambda: engine.detect_audio([short_recording] * 4, "chirps"), "audio.gpu.post"),
    "detect_audio_events": (lambda: engine.detect_audio_events(missing_recordings, "calls"), "skipping"),
    "visualize": (lambda: core.visualize([(path, detected) for path in missing]), "visualization failed"),
    "visualize_audio": (lambda: core.visualize_audio(engine, [(path, heard) for path in missing_recordings]),
                        "audio visualization failed"),
    "detect_audio on one long recording":
        (lambda: engine.detect_audio([long_recording], "chirps"), "audio.gpu.ort.chunk"),
}
call, first_record = cases[case]

handled_in = []


def on_sigint(signum, frame):
    handled_in.append(frame.f_code.co_name)
    raise KeyboardInterrupt


class SigintOnFirstRecord(logging.Handler):
    sent = False

    def emit(self, record):
        if not self.sent and record.getMessage().startswith(first_record):
            self.sent = True
            signal.raise_signal(signal.SIGINT)


signal.signal(signal.SIGINT, on_sigint)
logging.getLogger().addHandler(SigintOnFirstRecord())
try:
    call()
    outcome = "returned"
except BaseException as error:
    outcome = type(error).__name__
print(outcome, handled_in)
'''

CASES = [
    "detect",
    "classify",
    "pipeline",
    "embed",
    "detect_audio",
    "detect_audio_events",
    "visualize",
    "visualize_audio",
    "detect_audio on one long recording",
]


@pytest.fixture(scope="module")
def child_arguments(tmp_path_factory):
    root = tmp_path_factory.mktemp("interrupts")
    model_dir = root / "models"
    for name in ("chirps", "calls"):
        shutil.copytree(os.path.join(AUDIO_MODELS, name), model_dir / name)
    for name in ("animals", "species", "encoder", "wildlife"):
        shutil.copytree(os.path.join(MODELS, name), model_dir / name)
    rate = 16000
    # One chunk of the classifier (32 segments of 0.5 s every 0.25 s), and five.
    for name, seconds in (("short.wav", 2), ("long.wav", 40)):
        times = np.arange(rate * seconds) / rate
        write_wav(root / name, 0.5 * np.sin(2 * np.pi * 1000 * times), rate)
    return [str(model_dir), str(root / "short.wav"), str(root / "long.wav"), DAY_PNG]


@pytest.mark.parametrize("case", CASES)
def test_ctrl_c_stops_the_batch_after_the_file_at_work(child_arguments, case):
    # One file a native batch, so that the next file's records come after the check.
    environment = dict(os.environ, QUORVEL_ENGINE_EMBED_WINDOW="1")
    # The timeout only turns a hang into a failure; nothing here measures time.
    completed = subprocess.run([sys.executable, "-c", CHILD, *child_arguments, case], capture_output=True,
                               text=True, timeout=120, env=environment)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout == "KeyboardInterrupt ['emit', '<lambda>']\n"


FROM_OUTSIDE = r'''
import logging, sys
import quorvel_engine._quorvel_engine_core as core

model_dir, recording, total = sys.argv[1], sys.argv[2], int(sys.argv[3])
logging.getLogger().addHandler(logging.NullHandler())
logging.getLogger("quorvel_engine.models.audio").setLevel(logging.INFO)
engine = core.PyEngine("auto", model_dir)


class CountRecordings(logging.Handler):
    done = 0

    def emit(self, record):
        if record.getMessage().startswith("audio.gpu.post"):
            self.done += 1
            if self.done == 1:
                print("first recording done", flush=True)


counter = CountRecordings()
logging.getLogger().addHandler(counter)
try:
    engine.detect_audio([recording] * total, "chirps")
    outcome = "returned"
except BaseException as error:
    outcome = type(error).__name__
print(outcome, counter.done, flush=True)
'''


def test_ctrl_c_sent_by_another_process_stops_the_batch(child_arguments):
    # Python's own SIGINT handler, a process-directed signal that any thread
    # may receive, and no progress callback: only the batch's own check can
    # hear it before the list ends.
    model_dir, short_recording = child_arguments[:2]
    total = 400
    child = subprocess.Popen([sys.executable, "-c", FROM_OUTSIDE, model_dir, short_recording, str(total)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "first recording done\n"
        child.send_signal(signal.SIGINT)
        # The timeout only turns a hang into a failure; nothing here measures time.
        stdout, stderr = child.communicate(timeout=120)
    finally:
        child.kill()
    assert child.returncode == 0, stderr
    outcome, done = stdout.split()
    assert outcome == "KeyboardInterrupt"
    assert int(done) < total

"""Ctrl-C during a batch without a progress callback: every batch method
hears it after the file it is working on (and a long recording between its
chunks), raises KeyboardInterrupt and returns nothing.

Each case runs in a child process whose SIGINT handler records the Python
function it ran in and raises KeyboardInterrupt. A logging handler sends
SIGINT while the first record of the file being worked on is handled, so
the handler runs inside logging. The batch keeps what it raised and raises
it at its next check, before any later file (or chunk) is worked on: the
handler runs once, and the record that came first is not logged again."""
import os
import signal
import shutil
import subprocess
import sys
import wave

import numpy as np
import pytest

from engine_fixtures import AUDIO_ENSEMBLES, DAY_JPG, DAY_PNG, every_road_model_dir, write_wav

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
    seen = 0

    def emit(self, record):
        if record.getMessage().startswith(first_record):
            self.seen += 1
            if self.seen == 1:
                signal.raise_signal(signal.SIGINT)


signal.signal(signal.SIGINT, on_sigint)
sender = SigintOnFirstRecord()
logging.getLogger().addHandler(sender)
try:
    call()
    outcome = "returned"
except BaseException as error:
    outcome = type(error).__name__
print(outcome, handled_in, sender.seen)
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
    every_road_model_dir(model_dir)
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
    assert completed.stdout == "KeyboardInterrupt ['emit'] 1\n"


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


# The python command, and a program that embeds Python with its interpreter
# on a thread other than the process's first one.
LAUNCHERS = {"python": sys.executable, "interpreter on a thread": os.environ["QUORVEL_INTERPRETER_ON_A_THREAD"]}


WHERE_HANDLERS_RUN = r"""
import threading
import _quorvel_engine_testing as testing

elsewhere = []
other = threading.Thread(target=lambda: elsewhere.append(testing.runs_signal_handlers()))
other.start()
other.join()
print(testing.runs_signal_handlers(), elsewhere[0])
"""


@pytest.mark.parametrize("launcher", LAUNCHERS)
def test_batches_run_signal_handlers_on_the_interpreters_main_thread(launcher):
    completed = subprocess.run([LAUNCHERS[launcher], "-c", WHERE_HANDLERS_RUN], capture_output=True, text=True,
                               timeout=120)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout == "True False\n"


@pytest.mark.parametrize("launcher", LAUNCHERS)
def test_ctrl_c_sent_by_another_process_stops_the_batch(child_arguments, launcher):
    # Python's own SIGINT handler, a process-directed signal that any thread
    # may receive, and no progress callback: only the batch's own check can
    # hear it before the list ends.
    model_dir, short_recording = child_arguments[:2]
    total = 400
    child = subprocess.Popen([LAUNCHERS[launcher], "-c", FROM_OUTSIDE, model_dir, short_recording, str(total)],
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


HANDLERS_CHILD = r"""
import logging, os, signal, sys
import quorvel_engine._quorvel_engine_core as core

model_dir, case = sys.argv[1:3]
logging.getLogger().addHandler(logging.NullHandler())
engine = core.PyEngine("auto", model_dir)
missing = [os.path.join(model_dir, f"missing_{index}.png") for index in range(300)]
calls = []


def counting_keyboard_interrupt(signum, frame):
    calls.append(signum)
    raise KeyboardInterrupt


def exit_with_status_3(signum, frame):
    calls.append(signum)
    sys.exit(3)


def keyboard_interrupt_at_the_first_call_only(signum, frame):
    calls.append(signum)
    if len(calls) == 1:
        raise KeyboardInterrupt


handlers = {
    "counting": (signal.SIGINT, counting_keyboard_interrupt),
    "sys.exit(3) on SIGTERM": (signal.SIGTERM, exit_with_status_3),
    "KeyboardInterrupt at the first Ctrl-C only": (signal.SIGINT, keyboard_interrupt_at_the_first_call_only),
}
signum, handler = handlers[case]
signal.signal(signum, handler)


class SignalOnFirstSkip(logging.Handler):
    skipped = 0

    def emit(self, record):
        if record.getMessage().startswith("skipping"):
            self.skipped += 1
            if self.skipped == 1:
                signal.raise_signal(signum)


sender = SignalOnFirstSkip()
logging.getLogger().addHandler(sender)
try:
    engine.detect(missing, "animals")
    print("returned", len(calls), sender.skipped, flush=True)
except BaseException as error:
    print(type(error).__name__, len(calls), sender.skipped, flush=True)
    if isinstance(error, SystemExit):
        raise
"""

# (handler, exit status): what the handler raises, once, ends the batch of 300
# photos after its first file, in place of its results.
HANDLERS = [
    ("counting", 0, "KeyboardInterrupt"),
    ("sys.exit(3) on SIGTERM", 3, "SystemExit"),
    ("KeyboardInterrupt at the first Ctrl-C only", 0, "KeyboardInterrupt"),
]


@pytest.mark.parametrize(("case", "status", "raised"), HANDLERS)
def test_what_a_signal_handler_raises_inside_logging_ends_the_batch(child_arguments, case, status, raised):
    # The timeout only turns a hang into a failure; nothing here measures time.
    completed = subprocess.run([sys.executable, "-c", HANDLERS_CHILD, child_arguments[0], case],
                               capture_output=True, text=True, timeout=120)
    assert completed.returncode == status, completed.stderr
    assert "Exception ignored" not in completed.stderr
    assert completed.stdout == f"{raised} 1 1\n"


ENSEMBLE_CHILD = r"""
import logging, signal, sys
import quorvel_engine._quorvel_engine_core as core

model_dir, recording = sys.argv[1:3]
logging.getLogger().addHandler(logging.NullHandler())
logging.getLogger("quorvel_engine_core.cached_spectrogram").setLevel(logging.INFO)
engine = core.PyEngine("auto", model_dir)
engine.load_model("ens_48k")
handled = []


def on_sigint(signum, frame):
    handled.append(signum)
    raise KeyboardInterrupt


class SigintOnChannelChoice(logging.Handler):
    seen = 0

    def emit(self, record):
        if record.getMessage().startswith("channel selected"):
            self.seen += 1
            if self.seen == 1:
                signal.raise_signal(signal.SIGINT)


signal.signal(signal.SIGINT, on_sigint)
sender = SigintOnChannelChoice()
logging.getLogger().addHandler(sender)
try:
    engine.detect_audio([recording], "ens_48k")
    outcome = "returned"
except BaseException as error:
    outcome = type(error).__name__
print(outcome, len(handled), sender.seen)
"""


def write_stereo_tone(path, rate, seconds):
    """Two 16-bit channels of tones of different loudness, written a second at a time."""
    with wave.open(str(path), "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(rate)
        times = np.arange(rate) / rate
        second = np.stack([0.5 * np.sin(2 * np.pi * 440 * times), 0.2 * np.sin(2 * np.pi * 880 * times)], axis=1)
        pcm = np.round(second * 32767).astype("<i2").tobytes()
        for _ in range(seconds):
            out.writeframes(pcm)


def test_ctrl_c_in_the_first_stage_of_one_long_recording_ends_it(tmp_path):
    # The fixture ensemble's front-ends at 48 kHz, choosing the quieter
    # channel (which logs the choice once the channels are converted, before
    # the spectrogram), and scoring each model's windows in one batch: an
    # ensemble that went on after the choice would score its members and
    # prepare its auxiliary model, choosing a channel again.
    entry = tmp_path / "models" / "ens_48k"
    shutil.copytree(os.path.join(AUDIO_ENSEMBLES, "ens_mean"), entry)
    manifest = (entry / "ensemble.toml").read_text()
    for old, new in (('id = "ens_mean"', 'id = "ens_48k"'),
                     ("combine = ", "inference_batch_size = 1000\ncombine = "),
                     ("sample_rate = 1000", "sample_rate = 48000"), ("hop_length = 10", "hop_length = 480"),
                     ("chunk_samples = 1000", "chunk_samples = 48000"),
                     ('channel_selection = "average"', 'channel_selection = "lower_spectrogram_energy"')):
        assert old in manifest
        manifest = manifest.replace(old, new)
    (entry / "ensemble.toml").write_text(manifest)
    recording = tmp_path / "five_minutes.wav"
    write_stereo_tone(recording, 44100, 5 * 60)
    # The timeout only turns a hang into a failure; nothing here measures time.
    completed = subprocess.run([sys.executable, "-c", ENSEMBLE_CHILD, str(tmp_path / "models"), str(recording)],
                               capture_output=True, text=True, timeout=120)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout == "KeyboardInterrupt 1 1\n"


WORK_AFTER_THE_SIGNAL = r"""
import logging, signal, sys
import quorvel_engine._quorvel_engine_core as core

model_dir, recording, case = sys.argv[1:4]
logging.getLogger().addHandler(logging.NullHandler())
logging.getLogger("quorvel_engine_core.preprocess_audio").setLevel(logging.INFO)
engine = core.PyEngine("auto", model_dir)
heard = engine.detect_audio([recording], "chirps")[0]
# (the call, the record of the work piece whose end raises SIGINT)
cases = {
    "visualize_audio on one long recording":
        (lambda: core.visualize_audio(engine, [(recording, heard)]), "audio.preprocess.fft"),
}
call, signalling_record = cases[case]
handled = []


def on_sigint(signum, frame):
    handled.append(signum)
    raise KeyboardInterrupt


class CountWorkAfterTheSignal(logging.Handler):
    signalled = False
    after = []

    def emit(self, record):
        if not record.getMessage().startswith("audio."):
            return
        if self.signalled:
            self.after.append(record.getMessage().split()[0])
        elif record.getMessage().startswith(signalling_record):
            self.signalled = True
            signal.raise_signal(signal.SIGINT)


signal.signal(signal.SIGINT, on_sigint)
counter = CountWorkAfterTheSignal()
logging.getLogger().addHandler(counter)
try:
    call()
    outcome = "returned"
except BaseException as error:
    outcome = type(error).__name__
print(outcome, len(handled), counter.signalled, counter.after)
"""


@pytest.mark.parametrize("case", ["visualize_audio on one long recording"])
def test_no_piece_of_work_follows_the_signal(child_arguments, case):
    # The signal is raised where one piece of the call's work ends (its stage
    # record); the pieces logged after it count the work done after the stop
    # was requested, which must be none: the next piece asks first.
    model_dir, _, long_recording = child_arguments[:3]
    # The timeout only turns a hang into a failure; nothing here measures time.
    completed = subprocess.run([sys.executable, "-c", WORK_AFTER_THE_SIGNAL, model_dir, long_recording, case],
                               capture_output=True, text=True, timeout=120)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout == "KeyboardInterrupt 1 True []\n"


EMBED_CHILD = r"""
import logging, signal, sys
import quorvel_engine._quorvel_engine_core as core

model_dir, *paths = sys.argv[1:]
engine = core.PyEngine("auto", model_dir)
handled = []


def on_sigint(signum, frame):
    handled.append(signum)
    raise KeyboardInterrupt


class CountImagesAfterTheSignal(logging.Handler):
    # Each image, a JPEG cut short, is warned about as it is read: one record per image prepared.
    read = 0

    def emit(self, record):
        if "ends before its end-of-image marker" in record.getMessage():
            self.read += 1
            if self.read == 1:
                signal.raise_signal(signal.SIGINT)


signal.signal(signal.SIGINT, on_sigint)
counter = CountImagesAfterTheSignal()
logging.getLogger().addHandler(counter)
try:
    engine.embed(paths, "encoder")
    outcome = "returned"
except BaseException as error:
    outcome = type(error).__name__
print(outcome, len(handled), counter.read - 1, flush=True)
"""


def test_ctrl_c_in_embed_stops_within_the_window(child_arguments, tmp_path):
    # One window of 256 paths (the default), 4 images an inference chunk: the
    # images read after the signal are at most those in flight when the
    # calling thread next asks (its chunk and the next, and what the decode
    # workers start meanwhile), never the rest of the window.
    with open(DAY_JPG, "rb") as source:
        cut_short = source.read()[:-2]
    paths = []
    for index in range(256):
        path = tmp_path / f"image_{index}.jpg"
        path.write_bytes(cut_short)
        paths.append(str(path))
    environment = dict(os.environ, QUORVEL_ENGINE_INFERENCE_CHUNK="4")
    environment.pop("QUORVEL_ENGINE_EMBED_WINDOW", None)
    # The timeout only turns a hang into a failure; nothing here measures time.
    completed = subprocess.run([sys.executable, "-c", EMBED_CHILD, child_arguments[0], *paths],
                               capture_output=True, text=True, timeout=120, env=environment)
    assert completed.returncode == 0, completed.stderr
    outcome, handled, read_after = completed.stdout.split()
    assert (outcome, handled) == ("KeyboardInterrupt", "1")
    assert int(read_after) < 64

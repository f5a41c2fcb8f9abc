"""Fixtures of the PyEngine tests: the generated model directories and sample
images (tests/fixtures/gen_python_models.py, gen_python_audio_models.py), WAV
files written on the spot, and one engine per test module, since a process
holds at most one engine at a time."""
import contextlib
import logging
import os
import re
import shutil
import wave
from pathlib import Path

import numpy as np
import pytest

FIXTURES = os.environ["QUORVEL_FIXTURES_DIR"]
MODELS = os.path.join(FIXTURES, "python_models")
AUDIO_MODELS = os.path.join(FIXTURES, "python_audio_models")
AUDIO_ENSEMBLES = os.path.join(FIXTURES, "audio_ensembles")
AUDIO_RATE = 16000
IMAGES = os.path.join(FIXTURES, "python_images")
DAY_PNG = os.path.join(IMAGES, "day.png")
DAY_JPG = os.path.join(IMAGES, "day.jpg")
NIGHT_PNG = os.path.join(IMAGES, "night.png")
NOT_AN_IMAGE = os.path.join(IMAGES, "not_an_image.txt")

# Source for a child process that has imported logging: the warnings it logs
# collect in its list `warnings`, each as [logger name, message].
CHILD_WARNING_CAPTURE = r'''
warnings = []


class Capture(logging.Handler):
    def emit(self, record):
        warnings.append([record.name, record.getMessage()])


logging.getLogger().addHandler(Capture(level=logging.WARNING))
logging.getLogger().setLevel(logging.WARNING)
'''


def write_wav(path, samples, rate):
    """Mono 16-bit PCM of `samples` in [-1, 1]."""
    pcm = np.round(np.clip(np.asarray(samples, dtype=np.float64), -1.0, 1.0) * 32767).astype("<i2")
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(pcm.tobytes())


def every_road_model_dir(model_dir):
    """`model_dir` holding one model of every road: the audio classifier and
    event detector, the detector, classifier, encoder and pipeline."""
    for name in ("chirps", "calls"):
        shutil.copytree(os.path.join(AUDIO_MODELS, name), model_dir / name)
    for name in ("animals", "species", "encoder", "wildlife"):
        shutil.copytree(os.path.join(MODELS, name), model_dir / name)
    return model_dir


def silence_then_tone(rate, seconds=1.0):
    """Silence for the first half, then a loud 1 kHz tone."""
    times = np.arange(int(rate * seconds)) / rate
    return np.where(times >= seconds / 2, 0.9 * np.sin(2 * np.pi * 1000 * times), 0.0)


@pytest.fixture(scope="module")
def audio_model_dir(tmp_path_factory):
    """A private copy of the generated audio model directory."""
    target = tmp_path_factory.mktemp("audio") / "models"
    shutil.copytree(AUDIO_MODELS, target)
    return target


@pytest.fixture(scope="module")
def audio_dir(audio_model_dir):
    """The audio model directory, the same detector under another directory
    name, a generated ensemble (4 frames per second), and a few recordings
    beside it."""
    root = audio_model_dir.parent
    shutil.copytree(audio_model_dir / "chirps", audio_model_dir / "chirps_copy")
    shutil.copytree(Path(AUDIO_ENSEMBLES) / "ens_mean", audio_model_dir / "ens_mean")
    shutil.copy(Path(AUDIO_ENSEMBLES) / "tone_5s_1000hz.wav", root / "tone_5s_1000hz.wav")
    write_wav(root / "tone.wav", silence_then_tone(AUDIO_RATE), AUDIO_RATE)
    # Two raw windows whose loudest early samples pick the classes b and c.
    clicks = np.zeros(16)
    clicks[1] = clicks[10] = 0.9
    write_wav(root / "clicks.wav", clicks, AUDIO_RATE)
    write_wav(root / "silence_3s_8k.wav", np.zeros(3 * 8000), 8000)
    return root


@pytest.fixture(scope="module")
def audio_engine(audio_model_dir):
    import quorvel_engine._quorvel_engine_core as core

    created = core.PyEngine("auto", str(audio_model_dir))
    yield created
    del created


@pytest.fixture(scope="module")
def model_dir(tmp_path_factory):
    """A private copy of the generated model directory, free to edit."""
    target = tmp_path_factory.mktemp("engine") / "models"
    shutil.copytree(MODELS, target)
    return str(target)


@pytest.fixture(scope="module")
def engine(model_dir):
    import quorvel_engine._quorvel_engine_core as core

    created = core.PyEngine("auto", model_dir)
    yield created
    del created


class EventLog(logging.Handler):
    """Warnings of "quorvel_engine.python" and progress calls in one list, in
    the order they happened: ("warn", message) and ("cb", index, total, path)."""

    def __init__(self):
        super().__init__(logging.NOTSET)
        self.events = []

    def emit(self, record):
        self.events.append(("warn", record.getMessage()))

    def callback(self, index, total, path):
        self.events.append(("cb", index, total, path))


@pytest.fixture
def event_log():
    logger = logging.getLogger("quorvel_engine.python")
    logger.setLevel(logging.WARNING)
    log = EventLog()
    logger.addHandler(log)
    yield log
    logger.removeHandler(log)


class RootLog(logging.Handler):
    """The records of `level` and above that reach the root logger, as (logger
    name, message), the stage times in messages blanked (they differ from run
    to run), and progress calls as ("cb", index, total, path), in the order
    they happened."""

    def __init__(self, level):
        super().__init__(level)
        self.events = []

    def emit(self, record):
        self.events.append((record.name, re.sub(r"duration_ns=\d+", "duration_ns=", record.getMessage())))

    def callback(self, index, total, path):
        self.events.append(("cb", index, total, path))


@contextlib.contextmanager
def root_log(level):
    root = logging.getLogger()
    log = RootLog(level)
    root.addHandler(log)
    try:
        yield log
    finally:
        root.removeHandler(log)


class StopHere(Exception):
    """Raised by a progress callback to end a batch."""


def raising_callback(log, index, exception):
    """A progress callback that records each call in `log` (a log with a
    `callback`) and raises `exception` at `index`."""

    def callback(at, total, path):
        log.callback(at, total, path)
        if at == index:
            raise exception

    return callback

"""Fixtures of the PyEngine tests: the generated model directories and sample
images (tests/fixtures/gen_python_models.py, gen_python_audio_models.py), WAV
files written on the spot, and one engine per test module, since a process
holds at most one engine at a time."""
import logging
import os
import shutil
import wave

import numpy as np
import pytest

FIXTURES = os.environ["QUORVEL_FIXTURES_DIR"]
MODELS = os.path.join(FIXTURES, "python_models")
AUDIO_MODELS = os.path.join(FIXTURES, "python_audio_models")
IMAGES = os.path.join(FIXTURES, "python_images")
DAY_PNG = os.path.join(IMAGES, "day.png")
DAY_JPG = os.path.join(IMAGES, "day.jpg")
NIGHT_PNG = os.path.join(IMAGES, "night.png")
NOT_AN_IMAGE = os.path.join(IMAGES, "not_an_image.txt")


def write_wav(path, samples, rate):
    """Mono 16-bit PCM of `samples` in [-1, 1]."""
    pcm = np.round(np.clip(np.asarray(samples, dtype=np.float64), -1.0, 1.0) * 32767).astype("<i2")
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(pcm.tobytes())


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

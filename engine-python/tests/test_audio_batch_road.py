"""detect_audio and detect_audio_events over a mixed list of recordings, whose
next recordings are decoded ahead of the one being scored: the records, and
every log record in its place, are those of one recording at a time, for
every kind of audio model; a callback that raises leaves no trace of the
recording after it."""
import logging
import re
import shutil
from pathlib import Path

import numpy as np
import pytest

from engine_fixtures import FIXTURES, audio_engine, audio_model_dir, silence_then_tone, write_wav  # noqa: F401

RATE = 16000
ENSEMBLES = Path(FIXTURES) / "audio_ensembles"
SUMMARY = "file(s) skipped due to errors"

# The stage events of decoding, resampling and scoring are INFO records: the
# log bridge takes a logger's level at its first event, so set it first.
logging.getLogger("quorvel_engine").setLevel(logging.INFO)
logging.getLogger("quorvel_engine_core").setLevel(logging.INFO)


class StopHere(Exception):
    pass


class RecordLog(logging.Handler):
    """Every INFO and higher record as (logger, level, message), the stage
    times in messages blanked, and progress calls as ("cb", index, total,
    path), in the order they happened."""

    def __init__(self):
        super().__init__(logging.INFO)
        self.events = []

    def emit(self, record):
        message = re.sub(r"duration_ns=\d+", "duration_ns=", record.getMessage())
        self.events.append((record.name, record.levelname, message))

    def callback(self, index, total, path):
        self.events.append(("cb", index, total, path))


@pytest.fixture
def record_log():
    root = logging.getLogger()
    log = RecordLog()
    root.addHandler(log)
    yield log
    root.removeHandler(log)


@pytest.fixture(scope="module")
def recordings(audio_model_dir):
    """Recordings each model scores, one it cannot find and one that is no WAV
    file; the second decodes (and logs) as it is read."""
    root = audio_model_dir.parent
    shutil.copytree(ENSEMBLES / "ens_mean", audio_model_dir / "ens_mean")
    shutil.copy(ENSEMBLES / "tone_5s_1000hz.wav", root / "tone_5s_1000hz.wav")
    write_wav(root / "tone.wav", silence_then_tone(RATE), RATE)
    clicks = np.zeros(16)
    clicks[1] = clicks[10] = 0.9
    write_wav(root / "clicks.wav", clicks, RATE)
    write_wav(root / "silence_3s_8k.wav", np.zeros(3 * 8000), 8000)
    (root / "not_a_wav.wav").write_text("not a recording")
    names = ["tone.wav", "clicks.wav", "missing.wav", "not_a_wav.wav", "tone_5s_1000hz.wav", "silence_3s_8k.wav",
             "tone.wav"]
    return [str(root / name) for name in names]


@pytest.fixture(scope="module")
def engine(audio_engine, recordings):
    for model in ("chirps", "clicks", "ens_mean", "calls"):
        audio_engine.load_model(model)
    return audio_engine


def plain(value):
    """A result as nested tuples of its attributes, but the processing time,
    which is measured anew on every run."""
    if isinstance(value, list):
        return [plain(item) for item in value]
    if type(value).__module__ != "quorvel_engine._quorvel_engine_core":
        return value
    names = sorted(name for name in dir(value) if not name.startswith("_") and name != "processing_time_ms")
    return tuple((name, plain(getattr(value, name))) for name in names if not callable(getattr(value, name)))


def one_at_a_time(core, engine, method, model, paths, log):
    """What a batch over `paths` returns and logs when each recording runs as a
    batch of its own: its records, without the summary of its own batch, and
    its callback; the summary of the whole batch at the end."""
    results, events, failures = [], [], 0
    for index, path in enumerate(paths):
        del log.events[:]
        try:
            results += getattr(engine, method)([path], model)
        except core.QuorvelEngineError:
            failures += 1
        events += [event for event in log.events if not event[2].endswith(SUMMARY)]
        events.append(("cb", index, len(paths), path))
    del log.events[:]
    if failures:
        events.append(("quorvel_engine.python", "WARNING", "%d %s" % (failures, SUMMARY)))
    return results, events


METHODS = [("detect_audio", "chirps"), ("detect_audio", "clicks"), ("detect_audio", "ens_mean"),
           ("detect_audio_events", "calls")]


@pytest.mark.parametrize("method, model", METHODS)
def test_a_mixed_batch_keeps_the_records_and_log_of_one_recording_at_a_time(core, engine, recordings, record_log,
                                                                             method, model):
    expected_results, expected_events = one_at_a_time(core, engine, method, model, recordings, record_log)
    assert 0 < len(expected_results) < len(recordings)
    results = getattr(engine, method)(recordings, model, progress_callback=record_log.callback)
    assert record_log.events == expected_events
    assert plain(results) == plain(expected_results)


@pytest.mark.parametrize("method, model", METHODS)
def test_a_callback_that_raises_leaves_no_trace_of_the_next_recording(core, engine, recordings, record_log, method,
                                                                       model):
    _, expected_events = one_at_a_time(core, engine, method, model, recordings, record_log)

    def callback(index, total, path):
        record_log.callback(index, total, path)
        if index == 0:
            raise StopHere("stop")

    with pytest.raises(StopHere):
        getattr(engine, method)(recordings, model, progress_callback=callback)
    first_callback = expected_events.index(("cb", 0, len(recordings), recordings[0]))
    assert record_log.events == expected_events[:first_callback + 1]

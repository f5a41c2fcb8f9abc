"""detect_audio and detect_audio_events over a mixed list of recordings, whose
next recordings are decoded ahead of the one being scored: the records, and
every log record in its place, are those of one recording at a time, for
every kind of audio model; a callback that raises leaves no trace of the
recording after it."""
import logging

import pytest

from engine_fixtures import StopHere, audio_dir, audio_engine, audio_model_dir, raising_callback, root_log  # noqa: F401

SUMMARY = "file(s) skipped due to errors"

# The stage events of decoding, resampling and scoring are INFO records: the
# log bridge takes a logger's level at its first event, so set it first.
logging.getLogger("quorvel_engine").setLevel(logging.INFO)
logging.getLogger("quorvel_engine_core").setLevel(logging.INFO)


@pytest.fixture
def record_log():
    with root_log(logging.INFO) as log:
        yield log


@pytest.fixture(scope="module")
def recordings(audio_dir):
    """Recordings each model scores, one that is not there and one that is no
    WAV file; the second decodes (and logs) as it is read."""
    (audio_dir / "not_a_wav.wav").write_text("not a recording")
    names = ["tone.wav", "clicks.wav", "missing.wav", "not_a_wav.wav", "tone_5s_1000hz.wav", "silence_3s_8k.wav",
             "tone.wav"]
    return [str(audio_dir / name) for name in names]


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
        events += [event for event in log.events if not event[1].endswith(SUMMARY)]
        events.append(("cb", index, len(paths), path))
    del log.events[:]
    if failures:
        events.append(("quorvel_engine.python", "%d %s" % (failures, SUMMARY)))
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
    with pytest.raises(StopHere):
        getattr(engine, method)(recordings, model, progress_callback=raising_callback(record_log, 0, StopHere("stop")))
    first_callback = expected_events.index(("cb", 0, len(recordings), recordings[0]))
    assert record_log.events == expected_events[:first_callback + 1]

"""detect_audio and detect_audio_events: pre-checks, the window and stride of
every AudioResult, the batch loop over recordings, and the models they refuse."""
import math

import numpy as np
import pytest

from engine_fixtures import audio_dir, audio_engine, audio_model_dir, event_log  # noqa: F401

RATE = 16000


@pytest.fixture(scope="module")
def engine(audio_engine, audio_dir):
    return audio_engine


def f32(value):
    return float(np.float32(value))


def test_mel_detector_reports_the_loud_windows(engine, audio_dir):
    tone = str(audio_dir / "tone.wav")
    [result] = engine.detect_audio([tone], "chirps")
    assert type(result).__name__ == "AudioResult"
    assert (result.model_id, result.window_s, result.stride_s, result.duration_s, result.sample_rate) == (
        "chirps", 0.5, 0.25, 1.0, RATE)
    # The silent first window scores about 0 and is left out.
    assert [(s.start_time_s, s.end_time_s) for s in result.segments] == [(0.25, 0.75), (0.5, 1.0)]
    assert all(s.confidence > 0.99 for s in result.segments)


def test_raw_classifier_labels_each_window(engine, audio_dir):
    [result] = engine.detect_audio([str(audio_dir / "clicks.wav")], "clicks")
    assert (result.model_id, result.window_s, result.stride_s, result.duration_s) == (
        "clicks", f32(0.0005), f32(0.0005), f32(16 / RATE))
    assert [[c.label for c in s.classes][0] for s in result.segments] == ["b", "c"]


def test_ensemble_reports_its_frame_as_window_and_stride(engine, audio_dir):
    recording = str(audio_dir / "tone_5s_1000hz.wav")
    results = engine.detect_audio([recording, recording], "ens_mean")
    assert [(r.model_id, r.window_s, r.stride_s, r.duration_s, r.sample_rate) for r in results] == [
        ("ens_mean", 0.25, 0.25, 5.0, 1000)] * 2
    rows = [[(s.start_time_s, s.end_time_s, s.confidence) for s in r.segments] for r in results]
    assert rows[0] and rows[0] == rows[1]


def test_model_id_is_the_argument_as_given(engine, audio_dir):
    [result] = engine.detect_audio([str(audio_dir / "tone.wav")], "chirps_copy")
    assert result.model_id == "chirps_copy"


@pytest.mark.parametrize("overrides, window", [
    ({}, (0.5, 0.25)),
    ({"stride_s": 0.1}, (0.5, f32(0.1))),
    ({"segment_duration_s": 0.75}, (0.75, 0.25)),
    ({"segment_duration_s": 0.75, "stride_s": 0.5}, (0.75, 0.5)),
])
def test_window_and_stride_of_every_result(engine, audio_dir, overrides, window):
    tone = str(audio_dir / "tone.wav")
    results = engine.detect_audio([tone, tone], "chirps", **overrides)
    assert [(r.window_s, r.stride_s) for r in results] == [window, window]


TINY = 1e-45  # the smallest positive subnormal float32
POSITIVE = "ValueError: {} must be a finite positive number"
UNIT = "ValueError: {} must be finite and in [0,1]"
TOO_LARGE = "OverflowError: float too large to convert to a 32-bit float; while processing '{}'"


@pytest.mark.parametrize("method, overrides, message", [
    ("detect_audio", {"stride_s": 0.0}, POSITIVE.format("stride_s")),
    ("detect_audio", {"stride_s": -0.0}, POSITIVE.format("stride_s")),
    ("detect_audio", {"stride_s": -1.0}, POSITIVE.format("stride_s")),
    ("detect_audio", {"stride_s": math.nan}, POSITIVE.format("stride_s")),
    ("detect_audio", {"stride_s": math.inf}, POSITIVE.format("stride_s")),
    ("detect_audio", {"stride_s": 0.5, "segment_duration_s": 0.0}, POSITIVE.format("segment_duration_s")),
    ("detect_audio", {"segment_duration_s": -math.inf}, POSITIVE.format("segment_duration_s")),
    ("detect_audio", {"stride_s": math.nan, "segment_duration_s": 0.0}, POSITIVE.format("stride_s")),
    # Finite and positive as given, but beyond the float32 range: the
    # conversion refuses it, naming the parameter.
    ("detect_audio", {"segment_duration_s": 1e39}, TOO_LARGE.format("segment_duration_s")),
    ("detect_audio", {"stride_s": 1e300}, TOO_LARGE.format("stride_s")),
    ("detect_audio", {"stride_s": TINY, "segment_duration_s": TINY}, None),
    # Judged as given, not as narrowed to float32 (0.0 here): a segment too
    # short for one sample fails each file instead.
    ("detect_audio", {"stride_s": 1e-50, "segment_duration_s": 1e-300}, None),
    ("detect_audio_events", {"detection_threshold": 1.0}, None),
    ("detect_audio_events", {"detection_threshold": -0.0, "classification_threshold": 0.0}, None),
    ("detect_audio_events", {"detection_threshold": 1.0000001}, UNIT.format("detection_threshold")),
    # Both narrow into [0, 1] (to 1.0 and -0.0); as given they lie outside it.
    ("detect_audio_events", {"detection_threshold": 1 + 2 ** -52}, UNIT.format("detection_threshold")),
    ("detect_audio_events", {"classification_threshold": -5e-324}, UNIT.format("classification_threshold")),
    ("detect_audio_events", {"detection_threshold": -0.5}, UNIT.format("detection_threshold")),
    ("detect_audio_events", {"detection_threshold": math.nan}, UNIT.format("detection_threshold")),
    ("detect_audio_events", {"classification_threshold": math.inf}, UNIT.format("classification_threshold")),
    ("detect_audio_events", {"detection_threshold": 2.0, "classification_threshold": 2.0},
     UNIT.format("detection_threshold")),
])
def test_pre_checks(core, engine, event_log, method, overrides, message):
    # An unknown model: a pre-check that passes lets the load fail instead.
    with pytest.raises((ValueError, OverflowError, core.QuorvelEngineError)) as raised:
        getattr(engine, method)(["x.wav"], "no_such_model", progress_callback=event_log.callback, **overrides)
    if message is None:
        assert type(raised.value) is core.QuorvelEngineError
        assert str(raised.value).startswith("Model manifest not found: ")
    else:
        notes = "".join("; " + note for note in getattr(raised.value, "__notes__", []))
        assert f"{type(raised.value).__name__}: {raised.value}{notes}" == message
    assert event_log.events == []


@pytest.mark.parametrize("method, model, good", [
    ("detect_audio", "chirps", "tone.wav"),
    ("detect_audio_events", "calls", "silence_3s_8k.wav"),
])
def test_bad_good_bad_recordings(engine, audio_dir, event_log, method, model, good):
    missing = str(audio_dir / "missing.wav")
    good = str(audio_dir / good)
    results = getattr(engine, method)(paths=[missing, good, missing], model=model,
                                      progress_callback=event_log.callback)
    skip = ("warn", "skipping %s: Failed to decode audio: No such file or directory (os error 2)" % missing)
    assert event_log.events == [
        skip, ("cb", 0, 3, missing),
        ("cb", 1, 3, good),
        skip, ("cb", 2, 3, missing),
        ("warn", "2 file(s) skipped due to errors"),
    ]
    assert [r.model_id for r in results] == [model]


def test_empty_paths_still_obtain_the_model(core, engine, audio_dir):
    assert engine.detect_audio([], "chirps") == []
    assert engine.detect_audio_events([], "calls") == []
    # An ensemble is no model that detect_audio_events can load.
    for method, model in [(engine.detect_audio, "missing"), (engine.detect_audio_events, "ens_mean")]:
        with pytest.raises(core.QuorvelEngineError) as raised:
            method([], model)
        assert str(raised.value) == "Model manifest not found: %s" % (audio_dir / "models" / model / "manifest.toml")


def test_argument_conversion(engine, event_log):
    cases = [
        (engine.detect_audio, ("x.wav", "chirps"), {}, TypeError, "paths"),
        (engine.detect_audio, (["x.wav"], "chirps"), {"stride_s": "fast"}, TypeError, "stride_s"),
        (engine.detect_audio, (["x.wav"], "chirps"), {"threshold": None, "segment_duration_s": []}, TypeError,
         "segment_duration_s"),
        (engine.detect_audio_events, (["x.wav"], "calls"), {"max_events": -1}, OverflowError, "max_events"),
        (engine.detect_audio_events, (["x.wav"], "calls"), {"max_events": 2 ** 32}, OverflowError, "max_events"),
        (engine.detect_audio_events, (["x.wav"], "calls"), {"classification_threshold": "low"}, TypeError,
         "classification_threshold"),
    ]
    for method, args, kwargs, exception, parameter in cases:
        with pytest.raises(exception) as raised:
            method(*args, progress_callback=event_log.callback, **kwargs)
        assert type(raised.value) is exception, (parameter, raised.value)
        assert raised.value.__notes__ == ["while processing '%s'" % parameter]
    assert event_log.events == []


def peak_event(column, row, score):
    """The event of a "calls" peak: 3 s over 150 columns, 16 rows over 125-3500 Hz."""
    start = f32(column / 150 * 3.0)
    low = f32(125 + row / 16 * 3375)
    return (start, f32(start + 0.5), low, f32(low + 500), start, low, f32(score), [("frog", f32(0.8))])


CALLS = [peak_event(15, 2, 0.9), peak_event(45, 6, 0.8), peak_event(75, 10, 0.7), peak_event(105, 14, 0.6)]


@pytest.mark.parametrize("overrides, events", [
    ({}, CALLS),
    ({"detection_threshold": 0.75}, CALLS[:2]),
    ({"max_events": 3}, CALLS[:3]),
    ({"classification_threshold": 0.9}, [event[:-1] + ([],) for event in CALLS]),
])
def test_event_detector(engine, audio_dir, overrides, events):
    path = str(audio_dir / "silence_3s_8k.wav")
    [result] = engine.detect_audio_events([path], "calls", **overrides)
    assert type(result).__name__ == "AudioEventResult"
    assert (result.model_id, result.duration_s, result.sample_rate, result.clip_duration_s, result.clip_stride_s) == (
        "calls", 3.0, 8000, 3.0, 3.0)
    assert [(e.start_time_s, e.end_time_s, e.low_freq_hz, e.high_freq_hz, e.peak_time_s, e.peak_freq_hz,
             e.confidence, [(c.label, c.probability) for c in e.classes]) for e in result.events] == events


def test_refusals_of_each_file(core, engine, audio_dir, event_log):
    tone = str(audio_dir / "tone.wav")
    cases = [
        (engine.detect_audio, "species", {}, "Model 'species' is not an audio model (preprocessing: resize). Use "
                                             "detect_audio() for audio models."),
        (engine.detect_audio, "calls", {}, "Model 'calls' is a time-frequency audio event detector (postprocessing: "
                                           "tf_event_peaks). Use detect_audio_events() instead of detect_audio()."),
        (engine.detect_audio_events, "chirps", {}, "Model 'chirps' is not a time-frequency audio event detector "
                                                   "(postprocessing: sigmoid). Use detect_audio_events() only with "
                                                   "audio event models."),
        (engine.detect_audio_events, "clicks", {}, "Model 'clicks' is not a time-frequency audio event detector "
                                                   "(postprocessing: softmax). Use detect_audio_events() only with "
                                                   "audio event models."),
        # The window is reported for ensembles too, but each file refuses the overrides.
        (engine.detect_audio, "ens_mean", {"stride_s": 0.5},
         "Invalid audio frame ensemble manifest: audio frame ensembles have a fixed manifest-defined schedule; "
         "segment_duration_s and stride_s overrides are not supported"),
    ]
    for method, model, overrides, message in cases:
        event_log.events.clear()
        with pytest.raises(core.QuorvelEngineError) as raised:
            method([tone], model, **overrides)
        assert str(raised.value) == "All files failed processing."
        assert event_log.events == [("warn", "skipping %s: %s" % (tone, message)),
                                    ("warn", "1 file(s) skipped due to errors")]

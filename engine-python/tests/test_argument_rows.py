"""Arguments every road judges alike, as the caller gave them: what the model
checks fails each file ("skipping <path>: <reason>", then "All files failed
processing."), what the call checks raises ValueError before any file is
read. A raw-waveform softmax model uses no threshold and has a fixed window:
it takes any threshold, and a segment_duration_s with a warning that it is
ignored."""
import logging
import math
import shutil

import pytest

from engine_fixtures import AUDIO_MODELS, AUDIO_RATE, DAY_PNG, event_log, silence_then_tone, write_wav  # noqa: F401
from engine_fixtures import AUDIO_ENSEMBLES, every_road_model_dir, root_log

DETECTOR_THRESHOLD = "ONNX Runtime error: confidence threshold must be finite and in [0.0, 1.0], got {}"
RAW_SEGMENT_IGNORED = ("segment_duration_s override ignored: raw_audio models have an architecturally fixed window. "
                       "Stride override still applies. window_samples=8 window_seconds=0.0005 requested_s={}")
MEL_THRESHOLD = "Invalid manifest: confidence_threshold must be finite and in [0,1], got {}"
TOO_LONG = ("segment_duration_s (5000) is too long for this model: segment_duration_s × sample_rate (80000000) "
            "must be <= 16777216")
# -5e-324, the least subnormal double, in plain decimal.
LEAST_NEGATIVE = "-0." + "0" * 323 + "5"


@pytest.fixture(scope="module")
def roads(core, tmp_path_factory):
    """Per road, a call of one file with keyword arguments."""
    root = tmp_path_factory.mktemp("arguments")
    model_dir = every_road_model_dir(root / "models")
    shutil.copytree(f"{AUDIO_MODELS}/clicks", model_dir / "clicks")
    shutil.copytree(f"{AUDIO_ENSEMBLES}/ens_mean", model_dir / "ens_mean")
    recording = str(root / "tone.wav")
    write_wav(recording, silence_then_tone(AUDIO_RATE), AUDIO_RATE)
    engine = core.PyEngine("auto", str(model_dir))
    yield {
        "detect": (DAY_PNG, lambda **given: engine.detect([DAY_PNG], "animals", **given)),
        "classify": (DAY_PNG, lambda **given: engine.classify([DAY_PNG], "species", **given)),
        "pipeline": (DAY_PNG, lambda **given: engine.pipeline([DAY_PNG], pipeline_id="wildlife", **given)),
        "detect_audio, mel": (recording, lambda **given: engine.detect_audio([recording], "chirps", **given)),
        "detect_audio, raw": (recording, lambda **given: engine.detect_audio([recording], "clicks", **given)),
    }
    del engine


# (road, keyword arguments, the reason each file fails, or the ValueError's text)
ROWS = [
    ("detect", {"threshold": 2}, ("skip", DETECTOR_THRESHOLD.format("2"))),
    ("detect", {"threshold": math.nan}, ("skip", DETECTOR_THRESHOLD.format("NaN"))),
    ("detect", {"threshold": 1 + 2 ** -52}, ("skip", DETECTOR_THRESHOLD.format("1.0000000000000002"))),
    ("detect", {"threshold": -5e-324}, ("skip", DETECTOR_THRESHOLD.format(LEAST_NEGATIVE))),
    ("pipeline", {"threshold": math.inf}, ("skip", DETECTOR_THRESHOLD.format("inf"))),
    ("pipeline", {"threshold": 1 + 2 ** -52}, ("skip", DETECTOR_THRESHOLD.format("1.0000000000000002"))),
    ("classify", {"top_k": 0}, ("skip", "ONNX Runtime error: softmax top_k must be >= 1")),
    ("pipeline", {"top_k": 0}, ("skip", "ONNX Runtime error: softmax top_k must be >= 1")),
    ("detect_audio, mel", {"threshold": 2}, ("skip", MEL_THRESHOLD.format("2"))),
    ("detect_audio, mel", {"threshold": 1 + 2 ** -52}, ("skip", MEL_THRESHOLD.format("1.0000000000000002"))),
    ("detect_audio, mel", {"threshold": -5e-324}, ("skip", MEL_THRESHOLD.format(LEAST_NEGATIVE))),
    ("detect_audio, mel", {"segment_duration_s": 5000}, ("ValueError", TOO_LONG)),
]

# (keyword arguments, what the raw-waveform softmax model logs as it scores the file)
RAW_ROWS = [
    ({"threshold": 2}, []),
    ({"threshold": math.nan}, []),
    ({"threshold": -math.inf}, []),
    ({"segment_duration_s": 5000}, [RAW_SEGMENT_IGNORED.format("5000")]),
    ({"segment_duration_s": 0.01}, [RAW_SEGMENT_IGNORED.format("0.01")]),
    # Within a millisecond of the model's window (0.5 ms): nothing to say.
    ({"segment_duration_s": 1e-6}, []),
]


@pytest.mark.parametrize("road, given, expected", ROWS)
def test_each_road_judges_the_argument_as_given(core, roads, event_log, road, given, expected):
    path, call = roads[road]
    with pytest.raises((ValueError, core.QuorvelEngineError)) as raised:
        call(**given)
    kind, text = expected
    if kind == "ValueError":
        assert (type(raised.value), str(raised.value)) == (ValueError, text)
        assert event_log.events == []
        return
    assert (type(raised.value), str(raised.value)) == (core.QuorvelEngineError, "All files failed processing.")
    assert event_log.events == [("warn", f"skipping {path}: {text}"), ("warn", "1 file(s) skipped due to errors")]


@pytest.mark.parametrize("given, logged", RAW_ROWS)
def test_a_raw_waveform_softmax_model_takes_what_it_does_not_use(roads, event_log, given, logged):
    path, call = roads["detect_audio, raw"]
    with root_log(logging.WARNING) as log:
        results = call(**given)
    assert [len(result.segments) > 0 for result in results] == [True]
    assert [text for name, text in log.events if name == "quorvel_engine.models.audio_raw"] == logged
    assert event_log.events == []

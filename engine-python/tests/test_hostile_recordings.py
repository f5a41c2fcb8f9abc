"""Small WAV files with hostile headers on every audio road: each gives its
result or its clear error at once. Rates of 1 or 3 Hz into a 48 kHz front-end,
and thousands of channels of 20 frames, once kept a road busy for minutes per
file; the test runs on one core and ctest gives it a timeout well below that.

A file declaring an hour is refused from its header by the raw-waveform
classifier's window cap and the event detector's duration limit, without its
samples being read."""
import os
import shutil
import struct
from pathlib import Path

import numpy as np
import pytest

from engine_fixtures import FIXTURES, audio_model_dir, event_log  # noqa: F401

ENSEMBLES = Path(FIXTURES) / "audio_ensembles"
HOUR_AT_48K = 48000 * 3600


@pytest.fixture(scope="module", autouse=True)
def one_core():
    """Everything the engine does here runs on one core."""
    allowed = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {min(allowed)})
    yield
    os.sched_setaffinity(0, allowed)


def wav_bytes(channels, rate, bits, data, declared_bytes=None):
    """A plain PCM WAV file; the data size as declared may lie."""
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * block, block, bits)
    size = len(data) if declared_bytes is None else declared_bytes
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", size) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


@pytest.fixture(scope="module")
def recordings(audio_model_dir):
    root = audio_model_dir.parent / "hostile"
    root.mkdir()
    files = {
        # 48 bytes: two samples at 1 Hz.
        "two_samples_1hz": wav_bytes(1, 1, 16, struct.pack("<hh", 16000, -16000)),
        # 80 bytes: nine stereo frames at 3 Hz.
        "stereo_9_frames_3hz": wav_bytes(2, 3, 16, struct.pack("<18h", *range(-9000, 9000, 1000))),
        "4096_channels_20_frames": wav_bytes(4096, 8000, 8, bytes(range(256)) * (4096 * 20 // 256)),
        "65535_channels_20_frames": wav_bytes(65535, 8000, 8, bytes([128, 200, 56]) * (65535 * 20 // 3)),
    }
    paths = {}
    for name, data in files.items():
        paths[name] = root / (name + ".wav")
        paths[name].write_bytes(data)
    # An hour at 48 kHz whose 345.6 MB of samples are a hole in the file.
    paths["hour_48k"] = root / "hour_48k.wav"
    paths["hour_48k"].write_bytes(wav_bytes(1, 48000, 16, b"", declared_bytes=2 * HOUR_AT_48K))
    os.truncate(paths["hour_48k"], 44 + 2 * HOUR_AT_48K)
    return paths


@pytest.fixture(scope="module")
def engine(audio_model_dir):
    """The audio models, and the generated ensemble with both front-ends at 48 kHz."""
    import quorvel_engine._quorvel_engine_core as core

    ensemble = audio_model_dir / "ens_48k"
    shutil.copytree(ENSEMBLES / "ens_mean", ensemble)
    toml = ensemble / "ensemble.toml"
    toml.write_text(toml.read_text().replace("sample_rate = 1000\n", "sample_rate = 48000\n"))
    created = core.PyEngine("auto", str(audio_model_dir))
    yield created
    del created


def outcome(core, engine, event_log, method, path, model):
    """("ok", the result's duration and segment or event count) or ("error",
    the text the batch logs when it skips the file)."""
    event_log.events.clear()
    try:
        [result] = getattr(engine, method)([str(path)], model)
    except core.QuorvelEngineError as failed:
        assert str(failed) == "All files failed processing."
        assert event_log.events[1:] == [("warn", "1 file(s) skipped due to errors")]
        prefix = "skipping %s: " % path
        assert event_log.events[0][1].startswith(prefix)
        return ("error", event_log.events[0][1][len(prefix):])
    return ("ok", result.duration_s, len(result.events if method == "detect_audio_events" else result.segments))


TOO_SHORT = "Audio preprocessing error: recording is too short for cached spectrogram inference: 0.002s"
TWENTY_FRAMES_S = float(np.float32(20 / 8000))

# (file, method, model): the outcome. At 1 and 3 Hz every road resamples to
# its own rate (16 kHz, the event detector 8 kHz, the ensemble 48 kHz); the
# 20-frame files last 2.5 ms: no whole 3 s clip, and too short for the ensemble.
CASES = {
    ("two_samples_1hz", "detect_audio", "chirps"): ("ok", 2.0, 6),
    ("two_samples_1hz", "detect_audio", "clicks"): ("ok", 2.0, 4000),
    ("two_samples_1hz", "detect_audio_events", "calls"): ("ok", 2.0, 0),
    ("two_samples_1hz", "detect_audio", "ens_48k"): ("ok", 2.0, 8),
    ("stereo_9_frames_3hz", "detect_audio", "chirps"): ("ok", 3.0, 4),
    ("stereo_9_frames_3hz", "detect_audio", "clicks"): ("ok", 3.0, 6000),
    ("stereo_9_frames_3hz", "detect_audio_events", "calls"): ("ok", 3.0, 4),
    ("stereo_9_frames_3hz", "detect_audio", "ens_48k"): ("ok", 3.0, 10),
    ("4096_channels_20_frames", "detect_audio", "chirps"): ("ok", TWENTY_FRAMES_S, 0),
    ("4096_channels_20_frames", "detect_audio", "clicks"): ("ok", TWENTY_FRAMES_S, 5),
    ("4096_channels_20_frames", "detect_audio_events", "calls"): ("ok", TWENTY_FRAMES_S, 0),
    ("4096_channels_20_frames", "detect_audio", "ens_48k"): ("error", TOO_SHORT),
    ("65535_channels_20_frames", "detect_audio", "chirps"): ("ok", TWENTY_FRAMES_S, 0),
    ("65535_channels_20_frames", "detect_audio", "clicks"): ("ok", TWENTY_FRAMES_S, 5),
    ("65535_channels_20_frames", "detect_audio_events", "calls"): ("ok", TWENTY_FRAMES_S, 0),
    ("65535_channels_20_frames", "detect_audio", "ens_48k"): ("error", TOO_SHORT),
}


@pytest.mark.parametrize("name, method, model", list(CASES))
def test_each_road_answers_at_once(core, engine, recordings, event_log, name, method, model):
    assert outcome(core, engine, event_log, method, recordings[name], model) == CASES[(name, method, model)]


def bytes_read_so_far():
    with open("/proc/self/io") as io:
        return next(int(line.split()[1]) for line in io if line.startswith("rchar:"))


@pytest.mark.parametrize("method, model, message", [
    ("detect_audio", "clicks",
     "Audio preprocessing error: recording of 3600.000s is too long for this model's window count: a stride of 8 "
     "samples gives 7200000 windows; at most 4194304 are analysed per recording"),
    ("detect_audio_events", "calls",
     "Model 'calls' rejects 3600.000s audio; maximum supported duration is 600.000s"),
])
def test_a_declared_hour_is_refused_unread(core, engine, recordings, event_log, method, model, message):
    before = bytes_read_so_far()
    assert outcome(core, engine, event_log, method, recordings["hour_48k"], model) == ("error", message)
    assert bytes_read_so_far() - before < 1 << 20

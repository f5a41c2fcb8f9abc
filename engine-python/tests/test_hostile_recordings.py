"""Small WAV files with hostile headers or samples on every audio road: each
gives its result or its clear error in no more CPU time than a few plain
recordings take on the same road (a bounded multiple more for a file of 4096
channels, each converted on its own). Rates of 1 or 3 Hz into a 48 kHz front-end,
and thousands of channels of 20 frames, are what a road that worked per
channel or per padded chunk would spend minutes on. Everything here runs on
one core, and each call's CPU time (which a loaded machine hardly stretches,
unlike its wall time) is held against that of a plain 10 s recording on the
same road, measured in this process: a sanitizer build or a slow machine
scales both, and a road that goes slow fails naming the file, the road and
both times.

A file declaring an hour is refused from its header by the raw-waveform
classifier's window cap and the event detector's duration limit, without its
samples being read; a file of 4096 channels is read once by an ensemble.

Float samples that are not finite are refused alike on every road and by
visualize_audio, naming the file and the sample, and so is a file with a
second fmt or data chunk (a second fmt at 1 Hz made 64 KB last 32,000 s),
wherever in the file it lies. A stereo file cut off inside a frame gives
what its whole frames give where its channels are mixed, and is refused by
the ensemble, which keeps them apart. A 136 KB file at 1 Hz that would
become over a billion samples at the model's rate is refused from its header,
naming the sizes and the bound, where the road would keep it at that rate."""
import os
import shutil
import struct
import time
from pathlib import Path

import numpy as np
import pytest

from engine_fixtures import AUDIO_RATE, FIXTURES, audio_model_dir, event_log, write_wav  # noqa: F401

ENSEMBLES = Path(FIXTURES) / "audio_ensembles"
HOUR_AT_48K = 48000 * 3600
# How long the plain recording lasts, and how many times its CPU time one call
# may take: the hostile files here need no more than the plain one (their
# resampled lengths are a few seconds at most), and a road that works per
# channel or per padded chunk would take hundreds of times as long.
REFERENCE_S = 10
CALL_CPU_FACTOR = 10
# The file of 4096 channels converts each to the ensemble's rate on its own:
# 50 to 80 times the plain recording's CPU time on that road.
THOUSANDS_OF_CHANNELS_CPU_FACTOR = 200


@pytest.fixture(scope="module", autouse=True)
def one_core():
    """Everything the engine does here runs on one core."""
    allowed = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {min(allowed)})
    yield
    os.sched_setaffinity(0, allowed)


def wav_bytes(channels, rate, bits, data, declared_bytes=None, format_tag=1):
    """A plain PCM (or, with format tag 3, float) WAV file; the data size as
    declared may lie."""
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", format_tag, channels, rate, rate * block, block, bits)
    size = len(data) if declared_bytes is None else declared_bytes
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", size) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def with_second_chunk(wav, chunk):
    """`wav` (a plain file: RIFF header, fmt chunk, data chunk) with `chunk` after its fmt chunk."""
    return wav[:36] + chunk + wav[36:]


def float_wav(rate, length, odd_one):
    samples = (0.5 * np.sin(np.arange(length) / 10.0)).astype("<f4")
    samples[length // 2] = odd_one
    return wav_bytes(1, rate, 32, samples.tobytes(), format_tag=3)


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
        # 82 KB: 1 s at 20 Hz in 4096 channels.
        "4096_channels_20_frames_20hz": wav_bytes(4096, 20, 8, bytes(range(256)) * (4096 * 20 // 256)),
        # A tone with one sample that is not a number, or infinite, halfway.
        "nan_in_1s_16k": float_wav(16000, 16000, float("nan")),
        "nan_in_10s_8k": float_wav(8000, 80000, float("nan")),
        "inf_in_10s_8k": float_wav(8000, 80000, float("inf")),
        # 64 KB at 16 kHz, then a second fmt chunk declaring 1 Hz.
        "second_fmt_1hz": with_second_chunk(wav_bytes(1, 16000, 16, bytes(1 << 16)),
                                            wav_bytes(1, 1, 16, b"")[12:36]),
        "second_data": with_second_chunk(wav_bytes(1, 16000, 16, bytes(1 << 16)),
                                         b"data" + struct.pack("<I", 4) + bytes(4)),
        # 35,000 s at 1 Hz (70 KB of samples), then a second fmt chunk past the first 64 KiB.
        "second_fmt_past_64k": wav_bytes(1, 1, 16, bytes(70000)) + wav_bytes(1, 1, 16, b"")[12:36],
        # The stereo file above with half a frame more: a recorder cut off inside a frame.
        "stereo_9_and_a_half_frames_3hz": wav_bytes(2, 3, 16, struct.pack("<19h", *range(-9000, 10000, 1000))),
        # 136 KB: 68,000 samples at 1 Hz, over a billion at 16 kHz.
        "68000_samples_1hz": wav_bytes(1, 1, 16, np.full(68000, 1000, "<i2").tobytes()),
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

    shutil.copytree(ENSEMBLES / "ens_mean", audio_model_dir / "ens_mean")
    ensemble = audio_model_dir / "ens_48k"
    shutil.copytree(ENSEMBLES / "ens_mean", ensemble)
    toml = ensemble / "ensemble.toml"
    toml.write_text(toml.read_text().replace("sample_rate = 1000\n", "sample_rate = 48000\n"))
    created = core.PyEngine("auto", str(audio_model_dir))
    yield created
    del created


@pytest.fixture(scope="module")
def reference_cpu_s(engine, audio_model_dir):
    """reference_cpu_s(method, model) -> the CPU seconds of a plain 10 s recording on that road, its model
    loaded by a first call; the least of three calls, so that a stray slow one does not widen the budget."""
    plain = audio_model_dir.parent / "plain_10s.wav"
    write_wav(plain, np.random.default_rng(7).normal(0.0, 0.2, REFERENCE_S * AUDIO_RATE), AUDIO_RATE)
    measured = {}

    def cpu_s(method, model):
        if (method, model) not in measured:
            run = getattr(engine, method)
            run([str(plain)], model)
            times = []
            for _ in range(3):
                started = time.process_time()
                run([str(plain)], model)
                times.append(time.process_time() - started)
            measured[(method, model)] = min(times)
        return measured[(method, model)]

    return cpu_s


@pytest.fixture
def outcome(core, engine, event_log, reference_cpu_s):
    """outcome(method, path, model, factor) -> ("ok", the result's duration and segment or event count) or
    ("error", the text the batch logs when it skips the file), within `factor` times the road's plain recording."""

    def run(method, path, model, factor=CALL_CPU_FACTOR):
        budget = factor * reference_cpu_s(method, model)
        event_log.events.clear()
        started = time.process_time()
        try:
            [result] = getattr(engine, method)([str(path)], model)
            count = len(result.events if method == "detect_audio_events" else result.segments)
            found = ("ok", result.duration_s, count)
        except core.QuorvelEngineError as failed:
            assert str(failed) == "All files failed processing."
            assert event_log.events[1:] == [("warn", "1 file(s) skipped due to errors")]
            prefix = "skipping %s: " % path
            assert event_log.events[0][1].startswith(prefix)
            found = ("error", event_log.events[0][1][len(prefix):])
        spent = time.process_time() - started
        assert spent <= budget, "%s through %s(%s) took %.2f s of CPU, over %d times the %.3f s of a plain %d s " \
            "recording" % (path.name, method, model, spent, factor, budget / factor, REFERENCE_S)
        return found

    return run


TOO_SHORT = "Audio preprocessing error: recording is too short for cached spectrogram inference: 0.002s"
TWENTY_FRAMES_S = float(np.float32(20 / 8000))


def not_finite(name, index):
    return ("error", "Failed to decode audio: WAV file {path}: sample %d is not finite" % index, name)


def second_chunk(name, chunk):
    return ("error", "Failed to decode audio: WAV file {path} has more than one %s chunk" % chunk, name)


def over_the_bound(name, samples, rate, kept, kept_rate):
    return ("error", "Failed to decode audio: WAV file {path}: %d samples at %d Hz become %d samples at %d Hz, more "
            "than the limit of 1073741824 samples a channel" % (samples, rate, kept, kept_rate), name)


# (file, method, model): the outcome. At 1 and 3 Hz every road resamples to
# its own rate (16 kHz, the event detector 8 kHz, the ensemble 48 kHz); the
# 20-frame files last 2.5 ms: no whole 3 s clip, and too short for the ensemble.
# Of the float files only the 1 s one is shorter than a clip.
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
    ("nan_in_1s_16k", "detect_audio", "chirps"): not_finite("nan_in_1s_16k", 8000),
    ("nan_in_1s_16k", "detect_audio", "clicks"): not_finite("nan_in_1s_16k", 8000),
    ("nan_in_1s_16k", "detect_audio_events", "calls"): not_finite("nan_in_1s_16k", 8000),
    ("nan_in_1s_16k", "detect_audio", "ens_48k"): not_finite("nan_in_1s_16k", 8000),
    ("nan_in_10s_8k", "detect_audio", "chirps"): not_finite("nan_in_10s_8k", 40000),
    ("nan_in_10s_8k", "detect_audio", "clicks"): not_finite("nan_in_10s_8k", 40000),
    ("nan_in_10s_8k", "detect_audio_events", "calls"): not_finite("nan_in_10s_8k", 40000),
    ("nan_in_10s_8k", "detect_audio", "ens_48k"): not_finite("nan_in_10s_8k", 40000),
    ("inf_in_10s_8k", "detect_audio", "chirps"): not_finite("inf_in_10s_8k", 40000),
    ("inf_in_10s_8k", "detect_audio", "clicks"): not_finite("inf_in_10s_8k", 40000),
    ("inf_in_10s_8k", "detect_audio_events", "calls"): not_finite("inf_in_10s_8k", 40000),
    ("inf_in_10s_8k", "detect_audio", "ens_48k"): not_finite("inf_in_10s_8k", 40000),
    ("second_fmt_1hz", "detect_audio", "chirps"): second_chunk("second_fmt_1hz", "fmt"),
    ("second_fmt_1hz", "detect_audio", "clicks"): second_chunk("second_fmt_1hz", "fmt"),
    ("second_fmt_1hz", "detect_audio_events", "calls"): second_chunk("second_fmt_1hz", "fmt"),
    ("second_fmt_1hz", "detect_audio", "ens_48k"): second_chunk("second_fmt_1hz", "fmt"),
    ("second_data", "detect_audio", "chirps"): second_chunk("second_data", "data"),
    ("second_data", "detect_audio", "clicks"): second_chunk("second_data", "data"),
    ("second_data", "detect_audio_events", "calls"): second_chunk("second_data", "data"),
    ("second_data", "detect_audio", "ens_48k"): second_chunk("second_data", "data"),
    ("second_fmt_past_64k", "detect_audio", "chirps"): second_chunk("second_fmt_past_64k", "fmt"),
    ("second_fmt_past_64k", "detect_audio", "clicks"): second_chunk("second_fmt_past_64k", "fmt"),
    ("second_fmt_past_64k", "detect_audio_events", "calls"): second_chunk("second_fmt_past_64k", "fmt"),
    ("second_fmt_past_64k", "detect_audio", "ens_48k"): second_chunk("second_fmt_past_64k", "fmt"),
    # The half frame is dropped where the channels are mixed: the outcomes of
    # the nine frames; the ensemble keeps them apart and refuses the file.
    ("stereo_9_and_a_half_frames_3hz", "detect_audio", "chirps"): ("ok", 3.0, 4),
    ("stereo_9_and_a_half_frames_3hz", "detect_audio", "clicks"): ("ok", 3.0, 6000),
    ("stereo_9_and_a_half_frames_3hz", "detect_audio_events", "calls"): ("ok", 3.0, 4),
    ("stereo_9_and_a_half_frames_3hz", "detect_audio", "ens_48k"):
        ("error", "Failed to decode audio: WAV sample count is not divisible by its channel count"),
    # Refused from the header wherever the recording would be kept past the
    # bound, before any of it is read; the event detector keeps 68,000
    # samples at 1 Hz and refuses the 68,000 s by its own limit.
    ("68000_samples_1hz", "detect_audio", "chirps"): over_the_bound("68000_samples_1hz", 68000, 1, 1088000000, 16000),
    ("68000_samples_1hz", "detect_audio", "clicks"): over_the_bound("68000_samples_1hz", 68000, 1, 1088000000, 16000),
    ("68000_samples_1hz", "detect_audio_events", "calls"):
        ("error", "Model 'calls' rejects 68000.000s audio; maximum supported duration is 600.000s"),
    ("68000_samples_1hz", "detect_audio", "ens_48k"):
        over_the_bound("68000_samples_1hz", 68000, 1, 3264000000, 48000),
}


@pytest.mark.parametrize("name, method, model", list(CASES))
def test_each_road_answers_at_once(outcome, recordings, name, method, model):
    expected = CASES[(name, method, model)]
    if expected[0] == "error" and len(expected) == 3:
        expected = ("error", expected[1].format(path=recordings[expected[2]]))
    assert outcome(method, recordings[name], model) == expected


@pytest.mark.parametrize("name, message", [
    ("nan_in_1s_16k", "WAV file {path}: sample 8000 is not finite"),
    ("inf_in_10s_8k", "WAV file {path}: sample 40000 is not finite"),
    ("second_fmt_1hz", "WAV file {path} has more than one fmt chunk"),
    ("second_data", "WAV file {path} has more than one data chunk"),
    ("second_fmt_past_64k", "WAV file {path} has more than one fmt chunk"),
    ("68000_samples_1hz", "WAV file {path}: 68000 samples at 1 Hz become 1088000000 samples at 16000 Hz, more than "
                          "the limit of 1073741824 samples a channel"),
])
def test_visualize_audio_refuses_what_the_roads_refuse(core, engine, recordings, event_log, audio_model_dir,
                                                       reference_cpu_s, name, message):
    reference_cpu_s("detect_audio", "chirps")  # writes the plain recording
    plain = audio_model_dir.parent / "plain_10s.wav"
    [drawn] = engine.detect_audio([str(plain)], "chirps")
    path = recordings[name]
    event_log.events.clear()
    with pytest.raises(core.QuorvelEngineError) as refused:
        core.visualize_audio(engine, [(str(path), drawn)])
    logged = " ".join(text for _, text in event_log.events)
    expected = "Failed to decode audio: " + message.format(path=path)
    assert expected in str(refused.value) or expected in logged, (str(refused.value), event_log.events)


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
def test_a_declared_hour_is_refused_unread(outcome, recordings, reference_cpu_s, method, model, message):
    reference_cpu_s(method, model)  # its reads come before the count
    before = bytes_read_so_far()
    assert outcome(method, recordings["hour_48k"], model) == ("error", message)
    assert bytes_read_so_far() - before < 1 << 20


def test_a_file_of_thousands_of_channels_is_read_once(outcome, recordings, reference_cpu_s):
    """Both front-ends of the "average" ensemble read the 82 KB file once
    each, not once per channel (hundreds of megabytes)."""
    reference_cpu_s("detect_audio", "ens_mean")  # loads it; its reads come before the count
    before = bytes_read_so_far()
    found = outcome("detect_audio", recordings["4096_channels_20_frames_20hz"], "ens_mean",
                    THOUSANDS_OF_CHANNELS_CPU_FACTOR)
    assert found[:2] == ("ok", 1.0)
    assert bytes_read_so_far() - before < 1 << 20

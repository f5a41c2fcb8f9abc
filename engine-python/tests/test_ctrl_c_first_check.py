"""Ctrl-C in a long call: every long call asks its stop scope before its
first large allocation or fill, and then between bounded blocks of its work
all along, so a signal is heard after a few milliseconds of work, never after
a pass over the input.

The work is counted, not timed. As a call begins: the pages of memory the
process touched for the first time (minor page faults) between the call's
start and its signal handler. Each case runs in a child; the SIGINT is raised
in C just before the call (by the testing module), so its handler runs at the
call's first check. A road that sizes a whole recording's or image's buffer
before it asks touches far more pages than the bound, which is a few
milliseconds of work at any speed of filling memory, and a small share of
each input's buffers.

Later in a call: a preloaded library (stretch_signal) raises the SIGINT at a
chosen call of a function the engine calls once per unit of a stretch (a
decibel value, a grey pixel, a PNG row), half-way through the stretch, and
moves the steady clock on by more than a check interval, as if the signal
came just as a check fell due. The units the call still works through before
its handler runs count what it did after the signal: at most the rest of one
block, where a stretch that does not ask runs to its end. The same library
raises it as a recording's converted buffer is reserved, and counts the pages
touched after it: a 1 Hz recording upsampled to 16 kHz asks between blocks
of its conversion too."""
import json
import os
import shutil
import struct
import subprocess
import sys
import zlib

import numpy as np
import pytest

from engine_fixtures import AUDIO_ENSEMBLES, AUDIO_MODELS, CHILD_WARNING_CAPTURE, DAY_PNG, MODELS, write_wav
from test_ctrl_c_in_batches import write_stereo_tone
from worst_images import grey_jpeg

# The end of both children: `call` (a function and its arguments) runs with
# SIGINT pending; prints how it ended, how often the handler ran and the pages
# touched before it first did, then on a line of its own the warnings logged
# meanwhile (an interruption is the call's exception, never a failed file).
PAGES_AT_SIGINT = r"""
import json, logging
""" + CHILD_WARNING_CAPTURE + r"""
touched = []


def on_sigint(signum, frame):
    touched.append(resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before)
    raise KeyboardInterrupt


signal.signal(signal.SIGINT, on_sigint)
before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
try:
    testing.call_with_signal_pending(signal.SIGINT, *call)
    outcome = "returned"
except BaseException as error:
    outcome = type(error).__name__
print(outcome, len(touched), touched[0] if touched else -1, flush=True)
print(json.dumps(warnings), flush=True)
"""

CHILD = r"""
import resource, signal, sys
import quorvel_engine._quorvel_engine_core as core
import _quorvel_engine_testing as testing

model_dir, recording, stereo_recording, image, case, short_recording, small_image = sys.argv[1:8]
engine = core.PyEngine("auto", model_dir)

# Each case's call on a short input, which loads what the road uses (models,
# kernels, pools), then the call on the long input.
cases = {
    "detect_audio, mel": lambda path: (engine.detect_audio, [path], "chirps"),
    "detect_audio, raw samples": lambda path: (engine.detect_audio, [path], "clicks"),
    "detect_audio_events": lambda path: (engine.detect_audio_events, [path], "calls"),
    "detect_audio, 48 kHz frame ensemble": lambda path: (engine.detect_audio, [path], "ens_48k"),
    "detect_audio, 48 kHz frame ensemble on the quieter channel":
        lambda path: (engine.detect_audio, [path], "ens_48k_quieter"),
    "visualize_audio": lambda path: (core.visualize_audio, engine, [(path, heard)]),
    "visualize": lambda path: (core.visualize, [(path, detected)]),
    "embed": lambda path: (engine.embed, [path], "encoder"),
    "day_night": lambda path: (core.day_night, path),
}
heard = engine.detect_audio([short_recording], "chirps")[0] if case == "visualize_audio" else None
detected = engine.detect([small_image], "animals")[0] if case == "visualize" else None
short, long = (small_image, image) if case in ("visualize", "embed", "day_night") else (short_recording, recording)
if "ensemble" in case:
    short, long = short_recording, stereo_recording
function, *arguments = cases[case](short)
function(*arguments)
call = cases[case](long)
""" + PAGES_AT_SIGINT

# Pages (4 KiB) a call may touch before its handler runs: 16 MiB, a few
# milliseconds of filling memory. Each input's own buffers are many times more.
PAGES_BEFORE_THE_FIRST_CHECK = 4096

CASES = [
    "detect_audio, mel",
    "detect_audio, raw samples",
    "detect_audio_events",
    "detect_audio, 48 kHz frame ensemble",
    "detect_audio, 48 kHz frame ensemble on the quieter channel",
    "visualize_audio",
    "visualize",
    "embed",
    "day_night",
]


def write_flat_png(path, width, height):
    """An RGB image of one colour: a small file, a large decoded image."""
    row = b"\x00" + bytes([90, 140, 60]) * width
    chunks = [(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)),
              (b"IDAT", zlib.compress(row * height, 9)), (b"IEND", b"")]
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        for kind, data in chunks:
            out.write(struct.pack(">I", len(data)) + kind + data)
            out.write(struct.pack(">I", zlib.crc32(kind + data)))


@pytest.fixture(scope="module")
def child_arguments(tmp_path_factory):
    root = tmp_path_factory.mktemp("first_check")
    model_dir = root / "models"
    for name in ("chirps", "calls", "clicks"):
        shutil.copytree(os.path.join(AUDIO_MODELS, name), model_dir / name)
    for name in ("animals", "encoder"):
        shutil.copytree(os.path.join(MODELS, name), model_dir / name)
    # The fixture ensemble's front-ends at 48 kHz, on the average of the
    # channels and on the quieter one.
    for name, selection in (("ens_48k", "average"), ("ens_48k_quieter", "lower_spectrogram_energy")):
        entry = model_dir / name
        shutil.copytree(os.path.join(AUDIO_ENSEMBLES, "ens_mean"), entry)
        manifest = (entry / "ensemble.toml").read_text()
        for old, new in (('id = "ens_mean"', f'id = "{name}"'), ("sample_rate = 1000", "sample_rate = 48000"),
                         ("hop_length = 10", "hop_length = 480"), ("chunk_samples = 1000", "chunk_samples = 48000"),
                         ('channel_selection = "average"', f'channel_selection = "{selection}"')):
            assert old in manifest
            manifest = manifest.replace(old, new)
        (entry / "ensemble.toml").write_text(manifest)
    rate = 16000
    # 12 minutes: 46 MB of samples once decoded.
    times = np.arange(rate * 12 * 60) / rate
    write_wav(root / "long.wav", 0.5 * np.sin(2 * np.pi * 1000 * times), rate)
    # 5 minutes of two channels at 44.1 kHz: 115 MB once converted to 48 kHz.
    write_stereo_tone(root / "stereo.wav", 44100, 5 * 60)
    # 6000 x 5000 pixels: 90 MB decoded.
    write_flat_png(root / "large.png", 6000, 5000)
    short = root / "short.wav"
    write_wav(short, 0.5 * np.sin(2 * np.pi * 1000 * np.arange(rate * 2) / rate), rate)
    return [str(model_dir), str(root / "long.wav"), str(root / "stereo.wav"), str(root / "large.png"), str(short),
            DAY_PNG]


@pytest.mark.parametrize("case", CASES)
def test_a_signal_as_the_call_begins_is_heard_before_its_first_large_fill(child_arguments, case):
    # The timeout only turns a hang into a failure; nothing here measures time.
    completed = subprocess.run([sys.executable, "-c", CHILD, *child_arguments[:4], case, *child_arguments[4:]],
                               capture_output=True, text=True, timeout=120)
    assert completed.returncode == 0, completed.stderr
    counts, warnings = completed.stdout.splitlines()
    outcome, handled, pages = counts.split()
    assert (outcome, handled) == ("KeyboardInterrupt", "1")
    assert int(pages) <= PAGES_BEFORE_THE_FIRST_CHECK
    assert json.loads(warnings) == []


STRETCH_CHILD = r"""
import ctypes, signal, sys
import quorvel_engine._quorvel_engine_core as core

model_dir, recording, short_recording, small_image, case, unit, image = sys.argv[1:8]
preloaded = ctypes.CDLL(None)
preloaded.quorvel_test_signal_at.argtypes = [ctypes.c_char_p, ctypes.c_ulong]
preloaded.quorvel_test_calls.restype = ctypes.c_ulong
preloaded.quorvel_test_calls_after_signal.restype = ctypes.c_ulong
engine = core.PyEngine("auto", model_dir)
if case.startswith("visualize_audio"):
    heard = engine.detect_audio([short_recording], "chirps")[0]
    call = lambda: core.visualize_audio(engine, [(recording, heard)])
else:
    detected = engine.detect([small_image], "animals")[0]
    call = lambda: core.visualize([(image, detected)])

# A whole call counts the stretch's units; the measured call gets the signal
# half-way through them.
assert preloaded.quorvel_test_signal_at(unit.encode(), 0) == 0
call()
units = preloaded.quorvel_test_calls()
after_the_signal = []


def on_sigint(signum, frame):
    after_the_signal.append(preloaded.quorvel_test_calls_after_signal())
    raise KeyboardInterrupt


signal.signal(signal.SIGINT, on_sigint)
preloaded.quorvel_test_signal_at(unit.encode(), units // 2)
import json, logging
""" + CHILD_WARNING_CAPTURE + r"""
try:
    call()
    outcome = "returned"
except BaseException as error:
    outcome = type(error).__name__
print(outcome, units, len(after_the_signal), after_the_signal[0] if after_the_signal else -1, flush=True)
print(json.dumps(warnings), flush=True)
"""

# The call, the function it calls once per unit of the stretch, and the most
# units it may work through after the signal: the rest of one block, about a
# millisecond of work (65,536 decibel values or grey pixels, one PNG row, one
# block of JPEG rows).
STRETCHES = [
    pytest.param("visualize_audio", "log10f", 1 << 16, id="visualize_audio, decibel conversion"),
    pytest.param("visualize_audio", "powf", 1 << 16, id="visualize_audio, grey image"),
    pytest.param("visualize_audio", "png_write_row", 1, id="visualize_audio, layer PNG encoding"),
    pytest.param("visualize, PNG", "png_write_row", 1, id="visualize, PNG encoding"),
    pytest.param("visualize, JPEG", "jpeg_write_scanlines", 1, id="visualize, JPEG encoding"),
]


@pytest.mark.parametrize("case, unit, most_after", STRETCHES)
def test_a_signal_in_a_later_stretch_is_heard_within_one_block_of_it(child_arguments, tmp_path, case, unit,
                                                                     most_after):
    library = os.environ.get("QUORVEL_STRETCH_SIGNAL_LIBRARY")
    if not library or not os.path.exists(library):
        pytest.fail("QUORVEL_STRETCH_SIGNAL_LIBRARY does not name the built test library")
    model_dir, recording, _, image, short_recording, small_image = child_arguments
    if case == "visualize, JPEG":
        # 6000 x 5000 flat grey: a small file, drawn and encoded as a JPEG.
        image = tmp_path / "large.jpg"
        image.write_bytes(grey_jpeg(6000, 5000))
    # The timeout only turns a hang into a failure; nothing here measures time.
    completed = subprocess.run(
        [sys.executable, "-c", STRETCH_CHILD, model_dir, recording, short_recording, small_image, case, unit,
         str(image)],
        capture_output=True, text=True, timeout=300, env=dict(os.environ, LD_PRELOAD=library))
    assert completed.returncode == 0, completed.stderr
    counts, warnings = completed.stdout.splitlines()
    outcome, units, handled, after = counts.split()
    # Long enough that a stretch run to its end breaks the bound.
    assert int(units) // 2 > 4 * most_after
    assert (outcome, handled) == ("KeyboardInterrupt", "1")
    assert 0 <= int(after) <= most_after
    # The interrupted item did not fail: the call raised.
    assert json.loads(warnings) == []


UPSAMPLE_CHILD = r"""
import ctypes, signal, sys
import quorvel_engine._quorvel_engine_core as core

model_dir, one_hertz, short_recording, case = sys.argv[1:5]
preloaded = ctypes.CDLL(None)
preloaded.quorvel_test_signal_at_allocation.argtypes = [ctypes.c_size_t]
preloaded.quorvel_test_pages_since_signal.restype = ctypes.c_long
engine = core.PyEngine("auto", model_dir)
heard = engine.detect_audio([short_recording], "chirps")[0]
engine.detect_audio([short_recording], "clicks")
cases = {
    "detect_audio, mel": lambda: engine.detect_audio([one_hertz], "chirps"),
    # A stride of 160 samples keeps the windows of 15,000 s within the model's count.
    "detect_audio, raw samples": lambda: engine.detect_audio([one_hertz], "clicks", stride_s=0.01),
    "visualize_audio": lambda: core.visualize_audio(engine, [(one_hertz, heard)]),
}
handled = []


def on_sigint(signum, frame):
    handled.append(signum)
    raise KeyboardInterrupt


signal.signal(signal.SIGINT, on_sigint)
# The signal comes as the recording's buffer at 16 kHz (960 MB) is reserved.
preloaded.quorvel_test_signal_at_allocation(512 << 20)
try:
    cases[case]()
    outcome = "returned"
except BaseException as error:
    outcome = type(error).__name__
print(outcome, len(handled), preloaded.quorvel_test_pages_since_signal(), flush=True)
"""

# Pages (4 KiB) the call may touch after the signal: 64 MiB, the blocks a
# batch helper converts until the calling thread's wait for it comes round to
# its check (a few milliseconds); the recording at 16 kHz is 234,375 of them.
PAGES_AFTER_THE_SIGNAL = 16384


@pytest.mark.parametrize("case", ["detect_audio, mel", "detect_audio, raw samples", "visualize_audio"])
def test_a_signal_while_a_1_hz_recording_is_upsampled_is_heard_within_a_block(child_arguments, tmp_path, case):
    library = os.environ.get("QUORVEL_STRETCH_SIGNAL_LIBRARY")
    if not library or not os.path.exists(library):
        pytest.fail("QUORVEL_STRETCH_SIGNAL_LIBRARY does not name the built test library")
    model_dir, short_recording = child_arguments[0], child_arguments[4]
    # 30 KB: 15,000 samples at 1 Hz, 240 million at 16 kHz (within the bound on a recording).
    one_hertz = tmp_path / "one_hertz.wav"
    write_wav(one_hertz, 0.5 * np.sin(np.arange(15000) / 3.0), 1)
    # The timeout only turns a hang into a failure; nothing here measures time.
    completed = subprocess.run([sys.executable, "-c", UPSAMPLE_CHILD, model_dir, str(one_hertz), short_recording, case],
                               capture_output=True, text=True, timeout=300, env=dict(os.environ, LD_PRELOAD=library))
    assert completed.returncode == 0, completed.stderr
    outcome, handled, pages = completed.stdout.split()
    assert (outcome, handled) == ("KeyboardInterrupt", "1")
    assert 0 <= int(pages) <= PAGES_AFTER_THE_SIGNAL


EXPORT_CHILD = r"""
import os, signal, sys, threading
import quorvel_engine._quorvel_engine_core as core
import _quorvel_engine_testing as testing

fifo, count = sys.argv[1], int(sys.argv[2])
detect = testing.make_detect_result("m", 8, 6, 1.0, [("deer", 0, 0.9, (0.1, 0.1, 0.6, 0.8))])
items = [(f"/recordings/camera_{index}.png", detect) for index in range(count)]
document = core.export_results(items, "csv")
os.mkfifo(fifo)
received = []


def read_all():
    with open(fifo, "rb", buffering=0) as pipe:
        received.append(sum(iter(lambda: len(pipe.read(1 << 16)), 0)))


reader = threading.Thread(target=read_all)
reader.start()
handled = []


def on_sigint(signum, frame):
    handled.append(signum)
    raise KeyboardInterrupt


signal.signal(signal.SIGINT, on_sigint)
try:
    testing.call_with_signal_pending(signal.SIGINT, core.export_results, items, "csv", fifo)
    outcome = "returned"
except BaseException as error:
    outcome = type(error).__name__
# Ends the reader's wait for a writer when the export stopped before it
# opened the pipe: a writer that opens without waiting finds no reader until
# the reader has reached its open, so it tries until it does (or the reader
# is done).
while reader.is_alive():
    try:
        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        break
    except OSError:
        continue
reader.join()
print(outcome, len(handled), len(document.encode()), received[0], flush=True)
"""

# Bytes an export may write after the signal: one pipe's buffer.
BYTES_BEFORE_THE_FIRST_CHECK = 1 << 16


def test_a_signal_as_an_export_to_a_pipe_begins_is_heard_before_the_pipe_takes_the_document(tmp_path):
    # A reader that takes whatever comes until the writer closes: the bytes
    # it received count the work of the export after the signal.
    # The timeout only turns a hang into a failure; nothing here measures time.
    completed = subprocess.run([sys.executable, "-c", EXPORT_CHILD, str(tmp_path / "pipe"), "40000"],
                               capture_output=True, text=True, timeout=120)
    assert completed.returncode == 0, completed.stderr
    outcome, handled, document, received = completed.stdout.split()
    assert (outcome, handled) == ("KeyboardInterrupt", "1")
    assert int(document) > 16 * BYTES_BEFORE_THE_FIRST_CHECK
    assert int(received) <= BYTES_BEFORE_THE_FIRST_CHECK


DOCUMENT_CHILD = r"""
import resource, signal, sys
import quorvel_engine._quorvel_engine_core as core
import _quorvel_engine_testing as testing

format_name, count = sys.argv[1], int(sys.argv[2])
detect = testing.make_detect_result("m", 8, 6, 1.0, [("deer", 0, 0.9, (0.1, 0.1, 0.6, 0.8))] * 4)
items = [(f"/recordings/camera_{index}.png", detect) for index in range(count)]
call = (core.export_results, items, format_name, None, "m")
""" + PAGES_AT_SIGINT


@pytest.mark.parametrize("format_name", ["csv", "coco", "kovabin"])
def test_a_signal_as_an_export_begins_is_heard_before_it_builds_the_document(format_name):
    # 100,000 results of four detections: tens of megabytes of document, and
    # more of the tree a JSON format is built from.
    # The timeout only turns a hang into a failure; nothing here measures time.
    completed = subprocess.run([sys.executable, "-c", DOCUMENT_CHILD, format_name, "100000"],
                               capture_output=True, text=True, timeout=300)
    assert completed.returncode == 0, completed.stderr
    counts, warnings = completed.stdout.splitlines()
    outcome, handled, pages = counts.split()
    assert (outcome, handled) == ("KeyboardInterrupt", "1")
    assert int(pages) <= PAGES_BEFORE_THE_FIRST_CHECK
    assert json.loads(warnings) == []

"""A bound is checked before the work it bounds: a call argument that would
take a segment past the bound its manifest key is held to is refused before
any file is read, and a model that declares more scores a window than the
bound is refused at load, without being run.

Each case runs in a child process (a process holds one engine) that makes its
engine, lowers its address-space limit to what it holds plus a headroom, makes
the call and reports what it gave, how many files it reached and the peak of
its resident memory. The headroom keeps a call that does the work first from
taking the machine's memory: it fails for want of memory instead."""
import json
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

from engine_fixtures import AUDIO_MODELS, AUDIO_RATE, FIXTURES, write_wav

GIB = 1 << 30
# What the bounded calls may reach at their peak: the engine and its runtime
# with room to spare, far below the work the bounds refuse.
PEAK_BOUND = 1 << 30
SAFETY_NET_S = 300

# A raw-waveform model of one-second windows whose output declares 16,000
# frames of 100,000 classes: 1.6 billion scores a window.
WIDE_MANIFEST = ('[model]\nid = "wide"\nformat = "onnx"\nfile = "raw_wide_frames.onnx"\n\n'
                 '[preprocessing]\nmethod = "raw_audio"\nsample_rate = 16000\nwindow_samples = 16000\n\n'
                 '[inference]\nstrategy = "sliding_window"\nsegment_duration_s = 1.0\nsegment_stride_s = 1.0\n\n'
                 '[postprocessing]\nmethod = "multi_label"\nconfidence_threshold = 0.5\nactivation = "sigmoid"\n'
                 'max_classes = 5\nframes_per_window = 16000\n\n'
                 '[labels]\nfile = "labels.txt"\nformat = "one_per_line"\n')
WIDE_CLASSES = 100000

CHILD = r'''
import json, os, resource, sys
import quorvel_engine._quorvel_engine_core as core

model_dir, model, recording, headroom, overrides = sys.argv[1:]
engine = core.PyEngine("auto", model_dir)
with open("/proc/self/status") as status:
    held = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (held + int(headroom), resource.getrlimit(resource.RLIMIT_AS)[1]))
reached = []
try:
    engine.detect_audio([recording], model, progress_callback=lambda *args: reached.append(args[2]),
                        **json.loads(overrides))
    outcome = {"returned": True}
except (ValueError, core.QuorvelEngineError) as error:
    outcome = {"raised": type(error).__name__, "text": str(error)}
outcome["reached"] = reached
outcome["peak_bytes"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps(outcome), flush=True)
os._exit(0)
'''


@pytest.fixture(scope="module")
def model_dir(tmp_path_factory):
    root = tmp_path_factory.mktemp("bounds_before_work")
    models = root / "models"
    shutil.copytree(os.path.join(AUDIO_MODELS, "chirps"), models / "chirps")
    (models / "wide").mkdir()
    shutil.copy(os.path.join(FIXTURES, "raw_wide_frames.onnx"), models / "wide")
    (models / "wide" / "manifest.toml").write_text(WIDE_MANIFEST)
    (models / "wide" / "labels.txt").write_text("".join("class%d\n" % index for index in range(WIDE_CLASSES)))
    write_wav(root / "two_seconds.wav", np.random.default_rng(58).normal(0.0, 0.2, 2 * AUDIO_RATE), AUDIO_RATE)
    return root


def run_child(model_dir, model, headroom, **overrides):
    completed = subprocess.run(
        [sys.executable, "-c", CHILD, str(model_dir / "models"), model, str(model_dir / "two_seconds.wav"),
         str(headroom), json.dumps(overrides)],
        capture_output=True, text=True, timeout=SAFETY_NET_S, env=os.environ)
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout)


# chirps holds 16 kHz: 5,000 s are 80,000,000 samples a segment, 4.8 times
# the 16,777,216 its manifest's own segment_duration_s may ask for.
@pytest.mark.parametrize("model, headroom, overrides, raised, text", [
    ("chirps", GIB, {"segment_duration_s": 5000.0}, "ValueError",
     "segment_duration_s (5000) is too long for this model: segment_duration_s × sample_rate (80000000) must be "
     "<= 16777216"),
    ("chirps", GIB, {"segment_duration_s": 1048.6}, "ValueError",
     "segment_duration_s (1048.6) is too long for this model: segment_duration_s × sample_rate (16777599) must be "
     "<= 16777216"),
    ("wide", 8 * GIB, {}, "QuorvelEngineError",
     "Invalid manifest: manifest 'wide': frames_per_window × class count (1600000000) must be <= 268435456"),
])
def test_refused_before_the_work(model_dir, model, headroom, overrides, raised, text):
    outcome = run_child(model_dir, model, headroom, **overrides)
    assert (outcome.get("raised"), outcome.get("text")) == (raised, text), outcome
    assert outcome["reached"] == [], outcome
    assert outcome["peak_bytes"] < PEAK_BOUND, outcome


# At the bound the segment is scored: 1048.5 s are 16,776,000 samples.
def test_an_override_within_the_bound_is_scored(model_dir):
    outcome = run_child(model_dir, "chirps", 4 * GIB, segment_duration_s=1048.5)
    assert outcome.get("returned") is True, outcome
    assert outcome["reached"] == [str(model_dir / "two_seconds.wav")], outcome

"""detect_audio under an address-space limit either scores a long recording
or fails it with the one out-of-memory text; it never spins waiting for
memory that will not come.

Each case runs in a child process (a process holds one engine) on up to four
cores, with a mel-spectrogram detector of field-recording size (16 kHz,
n_fft 1024, hop 128, 128 bands, windows of 0.5 s every 0.25 s): a first call
on a short recording loads the model, then the child lowers its address-space
limit to what it holds plus a headroom and scores an hour-long recording. The
headrooms reach the road at different places: the samples (230 MB), the mel
chunks, the kernel launches' stacks and the filterbank product's workspace
just past them, and room to spare; each row says whether the call must
score, must refuse or may do either there. The child's timeout is only a net:
the assertion is on what the call gives."""
import json
import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

from engine_fixtures import AUDIO_MODELS, AUDIO_RATE, CHILD_WARNING_CAPTURE, write_wav

MODEL = "birdsong_like"
MANIFEST = ('[model]\nid = "%s"\nformat = "onnx"\nfile = "audio_segment_max.onnx"\n\n'
            '[preprocessing]\nmethod = "mel_spectrogram"\nsample_rate = 16000\nn_fft = 1024\nhop_length = 128\n'
            'n_mels = 128\nfmin = 0\nfmax = 8000\ntop_db = 80\nwindow = "hann_symmetric"\nmel_scale = "slaney"\n'
            'filter_norm = "slaney"\n\n'
            '[inference]\nstrategy = "sliding_window"\nsegment_duration_s = 0.5\nsegment_stride_s = 0.25\n\n'
            '[postprocessing]\nmethod = "sigmoid"\nconfidence_threshold = 0.5\n' % MODEL)
LONG_SECONDS = 3600
# A kernel launch that finds no memory for its threads cannot tell the size,
# which the text then says in words.
OUT_OF_MEMORY = re.compile(r"out of memory: (\d+|an unknown number of) bytes could not be allocated")
# A call that spins never ends; a finished one of these takes well under this.
SAFETY_NET_S = 600

CHILD = r'''
import json, logging, os, resource, sys
cores = sorted(os.sched_getaffinity(0))
os.sched_setaffinity(0, cores[:4])
import quorvel_engine._quorvel_engine_core as core

model_dir, model, short, long, headroom = sys.argv[1:]
''' + CHILD_WARNING_CAPTURE + r'''engine = core.PyEngine("auto", model_dir)
engine.detect_audio([short], model)  # loads the model
with open("/proc/self/status") as status:
    held = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (held + int(headroom), resource.getrlimit(resource.RLIMIT_AS)[1]))
try:
    outcome = {"durations": [result.duration_s for result in engine.detect_audio([long], model)]}
except core.QuorvelEngineError as error:
    outcome = {"error": str(error)}
outcome["warnings"] = warnings
print(json.dumps(outcome), flush=True)
# What the call gave is all this case asks: onnxruntime's exit handlers can
# wait on a thread of their own that the limit kept from starting.
os._exit(0)
'''


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    root = tmp_path_factory.mktemp("memory_limit")
    folder = root / "models" / MODEL
    folder.mkdir(parents=True)
    shutil.copy(os.path.join(AUDIO_MODELS, "chirps", "audio_segment_max.onnx"), folder)
    (folder / "manifest.toml").write_text(MANIFEST)
    rng = np.random.default_rng(51)
    write_wav(root / "short.wav", rng.normal(0.0, 0.2, AUDIO_RATE), AUDIO_RATE)
    write_wav(root / "long.wav", rng.normal(0.0, 0.2, LONG_SECONDS * AUDIO_RATE), AUDIO_RATE)
    return root


# Below the samples (64 MiB) the call must refuse; with room to spare (512 MiB
# and more) it must score. Just past the samples every road of the call meets
# the limit in turn: the stand-in's kernel launches (each worker's fiber
# stacks), a worker's first exception (its thread-local block of the C++
# runtime), thread starts and ONNX Runtime's own threads, so there it may do
# either. Rows 8 MiB apart across that stretch.
REFUSED, SCORED, EITHER = "refused", "scored", "either"


@pytest.mark.parametrize("headroom_mib, expected", [(64, REFUSED)] + [(mib, EITHER) for mib in range(224, 328, 8)] +
                         [(512, SCORED), (1024, SCORED)])
def test_a_long_recording_under_a_memory_limit_is_scored_or_refused(recordings, headroom_mib, expected):
    completed = subprocess.run(
        [sys.executable, "-c", CHILD, str(recordings / "models"), MODEL, str(recordings / "short.wav"),
         str(recordings / "long.wav"), str(headroom_mib << 20)],
        capture_output=True, text=True, timeout=SAFETY_NET_S, env=os.environ)
    assert completed.returncode == 0, completed.stderr
    outcome = json.loads(completed.stdout)
    long_path = str(recordings / "long.wav")
    if outcome.get("durations") == [LONG_SECONDS]:
        assert expected != REFUSED, outcome
        assert outcome["warnings"] == []
        return
    assert expected != SCORED, outcome
    # Refused: the file skipped with the one out-of-memory text, and the call,
    # whose only file it was, raising that none was scored.
    assert outcome.get("error") == "All files failed processing.", outcome
    skipped, summary = outcome["warnings"]
    assert skipped[1].startswith("skipping %s: " % long_path), outcome
    assert OUT_OF_MEMORY.fullmatch(skipped[1][len("skipping %s: " % long_path):]), outcome
    assert summary[1] == "1 file(s) skipped due to errors", outcome

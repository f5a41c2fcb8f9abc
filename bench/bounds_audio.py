"""Manifests at every size bound, each road run once on a short recording:
the peak resident size and time of the call, beside the memory bound the
README states for one segment, chunk or window batch (24 GiB).

  bench/bounds_audio.py <data dir> <build dir>

Each road runs in a child process of its own, so its peak is its own. The
model is the test fixtures' segment maximum over the mel input, which costs
next to nothing itself: the figures are the engine's own buffers at the
bounds. The raw, event and ensemble roads need models of their own at the
bounds (the fixtures' are fixed-shape) and are not run yet.
"""
import os
import resource
import shutil
import subprocess
import sys
import time
import wave

import numpy as np

STATED_BOUND_GIB = 24
RATE = 1_000_000  # the sample_rate bound
RECORDING_S = 20  # a short file: one segment at the bound and a second one begun

# mel: n_fft and n_mels at their bounds, one 16,777,216-sample segment whose
# frames × n_fft / 2 + 1 sits just under the spectrogram bound.
MEL = '''[model]
id = "mel_at_bounds"
format = "onnx"
file = "audio_segment_max.onnx"

[preprocessing]
method = "mel_spectrogram"
sample_rate = 1000000
n_fft = 65536
hop_length = 2048
n_mels = 2048
fmin = 0
fmax = 500000
top_db = 80
window = "hann_symmetric"
mel_scale = "slaney"
filter_norm = "slaney"

[inference]
strategy = "sliding_window"
segment_duration_s = 16.777216
segment_stride_s = 16.777216

[postprocessing]
method = "sigmoid"
confidence_threshold = 0.5
'''

CHILD = r'''
import sys, time
import quorvel_engine._quorvel_engine_core as core
model_dir, model, recording = sys.argv[1:]
engine = core.PyEngine("auto", model_dir)
started = time.perf_counter()
result, = engine.detect_audio([recording], model)
print("%.2f %d" % (time.perf_counter() - started, len(result.segments)))
'''


def write_recording(path):
    rng = np.random.default_rng(51)
    pcm = np.round(np.clip(rng.normal(0.0, 0.2, RECORDING_S * RATE), -1.0, 1.0) * 32767).astype("<i2")
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(pcm.tobytes())


def model_folder(models, name, manifest, files):
    folder = os.path.join(models, name)
    os.makedirs(folder, exist_ok=True)
    for source in files:
        shutil.copy(source, folder)
    with open(os.path.join(folder, "manifest.toml"), "w") as out:
        out.write(manifest)


def run_road(build, models, model, recording):
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.path.join(build, "python")
    environment["LD_LIBRARY_PATH"] = os.path.join(build, "platform-standin") + ":" + environment.get(
        "LD_LIBRARY_PATH", "")
    started = time.perf_counter()
    child = subprocess.Popen([sys.executable, "-c", CHILD, models, model, recording], env=environment,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    stdout, stderr = child.communicate()
    wall = time.perf_counter() - started
    # The child's own peak, from its own rusage: each road has a process of its own.
    peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    if child.returncode != 0:
        return "failed: " + (stderr.strip().splitlines() or ["exit %d" % child.returncode])[-1]
    call_s, segments = stdout.split()
    return "peak RSS %7.0f MiB   call %6.2f s   process %6.2f s   %s segments" % (peak_kib / 1024, float(call_s),
                                                                                wall, segments)


def main():
    data, build = sys.argv[1:3]
    fixtures = os.path.join(build, "fixtures")
    models = os.path.join(data, "models")
    model_folder(models, "mel_at_bounds", MEL, [os.path.join(fixtures, "audio_segment_max.onnx")])
    recording = os.path.join(data, "short_1mhz.wav")
    if not os.path.exists(recording):
        write_recording(recording)
    print("manifests at every bound, a %d s recording at %d Hz; stated bound per segment, chunk or window batch: "
          "%d GiB" % (RECORDING_S, RATE, STATED_BOUND_GIB))
    for road, model in [("mel", "mel_at_bounds")]:
        # RUSAGE_CHILDREN's peak is the largest of all waited-for children, so
        # each road is measured by a fresh interpreter of its own.
        print("  %-4s %s   (bound %d GiB)" % (road, measure(build, models, model, recording), STATED_BOUND_GIB),
              flush=True)


def measure(build, models, model, recording):
    """One road in a process of its own, whose own peak this process reads back."""
    reader, writer = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(reader)
        with os.fdopen(writer, "w") as out:
            out.write(run_road(build, models, model, recording))
        os._exit(0)
    os.close(writer)
    with os.fdopen(reader) as source:
        line = source.read()
    os.waitpid(pid, 0)
    return line


if __name__ == "__main__":
    main()

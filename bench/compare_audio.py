"""The audio roads of the engine against what users would write instead.

  compare_audio.py <data folder of gen_audio_bench_data.py> <build dir> [--before <build dir>] [--rounds N]

For each road (mel classifier, raw-waveform classifier, frame ensemble, event
detector) and each recording (1 and 10 minutes at 16 kHz mono and 48 kHz
stereo), three measurements take turns, each in a process of its own:
  engine      PyEngine.detect_audio / detect_audio_events on the file, after a
              warm-up call on a 5 s recording of the same format, with the
              module and stand-ins of <build dir> (and of --before: the same
              engine at another build, measured in the same run);
  numpy/scipy the same front-end in Python: scipy.io.wavfile, resample_poly,
              one STFT via numpy, the filterbank matmul and the per-road
              normalisation (log, PCEN, min-max), up to the model's input;
  bare ORT    the road's network alone (bench_audio of <build dir>): the same
              number of model inputs in batches of BATCH (the ensemble's own
              batch; the event detector's model takes one clip at a time).
Figures: x real time (audio seconds per wall second) and CPU seconds per
audio hour (all threads) from the median of the rounds, and the largest peak
RSS of the process. "front-end" is the engine's end-to-end time less the bare
network's, beside the numpy/scipy front-end.

A second table takes the 10-minute 48 kHz stereo recording through frame
ensembles that resample it (RESAMPLING_ENSEMBLES, one at 11,025 Hz): the
engine's wall and CPU seconds of the call (median of the rounds) and the
largest peak RSS, for each build measured. --only roads or --only resampling
prints one of the tables.
"""
import argparse
import json
import math
import os
import resource
import statistics
import subprocess
import sys
import time

import numpy as np

BATCH = 32
# Road: model id, engine method, warm-up of the road.
ROADS = {
    "mel classifier": ("wake_mel", "detect_audio"),
    "raw classifier": ("wake_raw", "detect_audio"),
    "ensemble": ("bench_ensemble", "detect_audio"),
    "events": ("bench_events", "detect_audio_events"),
}
# Frame ensembles of gen_audio_bench_data.py that resample RESAMPLING_RECORDING.
RESAMPLING_ENSEMBLES = ["bench_ensemble", "bench_ensemble_11k", "bench_ensemble_22k_average"]
RESAMPLING_RECORDING = "rec_48k_stereo_10min.wav"
# What the engine child calls: a road, or a resampling ensemble by its id.
ENGINE_CALLS = dict(ROADS, **{model_id: (model_id, "detect_audio") for model_id in RESAMPLING_ENSEMBLES})
RECORDINGS = ["rec_16k_mono_1min.wav", "rec_16k_mono_10min.wav", "rec_48k_stereo_1min.wav",
              "rec_48k_stereo_10min.wav"]
# The settings of the models in gen_audio_bench_data.py.
MEL = dict(rate=16000, n_fft=512, hop=160, bands=32, fmin=0.0, fmax=8000.0, top_db=80.0, frames=198)
SEGMENT_SAMPLES, STRIDE_SAMPLES = 32032, 8000
ENSEMBLE = dict(rate=16000, n_fft=512, win=400, hop=160, rows=64, columns=300, window_s=3.0, check_s=10)
EVENTS = dict(rate=8000, n_fft=256, hop=80, fmin=125.0, fmax=3500.0, height=16, width=150, clip_s=3.0,
              smoothing=0.025, gain=0.98, bias=2.0, power=0.5, eps=1e-6)


def usage_now():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return time.perf_counter(), usage.ru_utime + usage.ru_stime


def report(start, seconds):
    wall, cpu = usage_now()
    print(json.dumps({"wall_s": wall - start[0], "cpu_s": cpu - start[1], "audio_s": seconds,
                      "rss_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0}))


def warmup_file(recording):
    return "warmup_%s.wav" % ("16k_mono" if "16k" in recording else "48k_stereo")


# ---- the engine, in a child process ----

def engine_child(data, road, recording):
    import quorvel_engine._quorvel_engine_core as core

    model_id, method = ENGINE_CALLS[road]
    engine = core.PyEngine("auto", os.path.join(data, "models"))
    run = getattr(engine, method)
    run([os.path.join(data, "recordings", warmup_file(recording))], model_id)
    start = usage_now()
    [result] = run([os.path.join(data, "recordings", recording)], model_id)
    report(start, result.duration_s)


# ---- the numpy/scipy front-ends, in a child process ----

def read_wav(path):
    from scipy.io import wavfile

    rate, data = wavfile.read(path)
    return rate, data.astype(np.float32) / np.float32(32768.0)


def to_rate(samples, rate, target):
    from scipy.signal import resample_poly

    return samples if rate == target else resample_poly(samples, target, rate).astype(np.float32)


def mono(samples):
    return samples if samples.ndim == 1 else samples.mean(axis=1, dtype=np.float32)


def stft(samples, n_fft, hop, window):
    """Centred frames, reflection-padded, through one numpy rfft."""
    padded = np.pad(samples, n_fft // 2, mode="reflect")
    count = 1 + (padded.size - n_fft) // hop
    frames = np.lib.stride_tricks.as_strided(padded, (count, n_fft), (padded.strides[0] * hop, padded.strides[0]))
    return np.fft.rfft(frames * window, axis=1)


def mel_filterbank(rate, n_fft, bands, fmin, fmax):
    def to_mel(hz):
        return 2595.0 * np.log10(1.0 + hz / 700.0)

    edges = 700.0 * (10 ** (np.linspace(to_mel(fmin), to_mel(fmax), bands + 2) / 2595.0) - 1.0)
    frequencies = np.linspace(0, rate / 2, n_fft // 2 + 1)
    rising = (frequencies[None, :] - edges[:-2, None]) / (edges[1:-1] - edges[:-2])[:, None]
    falling = (edges[2:, None] - frequencies[None, :]) / (edges[2:] - edges[1:-1])[:, None]
    return np.maximum(0.0, np.minimum(rising, falling)).astype(np.float32)


def segment_starts(count, segment, stride):
    return range(0, max(count - segment, 0) + stride, stride) if count > segment else [0]


def mel_front_end(path):
    rate, samples = read_wav(path)
    signal = to_rate(mono(samples), rate, MEL["rate"])
    window = np.hanning(MEL["n_fft"]).astype(np.float32)
    padded = np.pad(signal, (0, max(0, SEGMENT_SAMPLES - signal.size)))
    count = 1 + (padded.size - MEL["n_fft"]) // MEL["hop"]
    frames = np.lib.stride_tricks.as_strided(padded, (count, MEL["n_fft"]),
                                             (padded.strides[0] * MEL["hop"], padded.strides[0]))
    power = np.abs(np.fft.rfft(frames * window, axis=1)) ** 2
    bank = mel_filterbank(MEL["rate"], MEL["n_fft"], MEL["bands"], MEL["fmin"], MEL["fmax"])
    db = 10.0 * np.log10(np.maximum(power.astype(np.float32) @ bank.T, 1e-10))
    stride = STRIDE_SAMPLES // MEL["hop"]
    batch = []
    for first in segment_starts(db.shape[0], MEL["frames"], stride):
        segment = np.zeros((MEL["frames"], MEL["bands"]), np.float32)
        piece = db[first:first + MEL["frames"]]
        segment[:piece.shape[0]] = piece
        batch.append(np.maximum(segment, segment.max() - MEL["top_db"]).T)
    return signal.size / MEL["rate"], np.stack(batch)[:, None]


def raw_front_end(path):
    rate, samples = read_wav(path)
    signal = to_rate(mono(samples), rate, 16000)
    batch = []
    for first in segment_starts(signal.size, SEGMENT_SAMPLES, STRIDE_SAMPLES):
        segment = np.zeros(SEGMENT_SAMPLES, np.float32)
        piece = signal[first:first + SEGMENT_SAMPLES]
        segment[:piece.size] = piece
        batch.append(segment)
    return signal.size / 16000, np.stack(batch)


def ensemble_front_end(path):
    from gen_audio_bench_data import triangular_filterbank

    rate, samples = read_wav(path)
    channels = [to_rate(channel, rate, ENSEMBLE["rate"]) for channel in np.atleast_2d(samples.T)]
    window = np.zeros(ENSEMBLE["n_fft"], np.float32)
    offset = (ENSEMBLE["n_fft"] - ENSEMBLE["win"]) // 2
    window[offset:offset + ENSEMBLE["win"]] = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(ENSEMBLE["win"]) / ENSEMBLE["win"])
    bank = triangular_filterbank(ENSEMBLE["rate"], ENSEMBLE["n_fft"], ENSEMBLE["rows"]).astype(np.float32)

    def spectrogram(signal):
        magnitude = np.abs(stft(signal, ENSEMBLE["n_fft"], ENSEMBLE["hop"], window)).astype(np.float32)
        return bank @ magnitude.T

    def normalised(values):
        values = values - values.min()
        top = values.max()
        return np.clip(values / top, 0, 1) if top > 0 else np.zeros_like(values)

    if len(channels) > 1:  # the quieter of the first two channels over the first seconds
        checked = ENSEMBLE["rate"] * ENSEMBLE["check_s"]
        energies = [normalised(spectrogram(channel[:checked])).sum() for channel in channels[:2]]
        signal = channels[int(energies[1] < energies[0] and energies[1] != 0)]
    else:
        signal = channels[0]
    spec = spectrogram(signal)
    duration = signal.size / ENSEMBLE["rate"]
    per_second = ENSEMBLE["columns"] / ENSEMBLE["window_s"]
    batch = []
    for offset_s, lead in ((0.0, False), (1.5, True)):
        starts = list(np.arange(offset_s, duration - 1.0 + 1e-9, ENSEMBLE["window_s"]))
        if lead:
            starts.insert(0, offset_s - ENSEMBLE["window_s"])
        for start in starts:
            first = int(start * per_second)
            piece = np.zeros((ENSEMBLE["rows"], ENSEMBLE["columns"]), np.float32)
            source = spec[:, max(first, 0):first + ENSEMBLE["columns"]]
            shift = max(-first, 0)
            piece[:, shift:shift + source.shape[1]] = source[:, :ENSEMBLE["columns"] - shift]
            batch.append(normalised(piece))
    return duration, np.stack(batch)[:, None]


def event_front_end(path):
    from scipy.signal import lfilter

    rate, samples = read_wav(path)
    signal = mono(samples)
    cfg = EVENTS
    clip_source = int(cfg["clip_s"] * rate)
    window = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(cfg["n_fft"]) / cfg["n_fft"])).astype(np.float32)
    bins = cfg["n_fft"] // 2 + 1
    lo, hi = int(cfg["fmin"] * 2 / cfg["rate"] * bins), int(cfg["fmax"] * 2 / cfg["rate"] * bins)
    frames = int(cfg["clip_s"] * cfg["rate"]) // cfg["hop"] + 1

    def taps(out, count):  # half-pixel bilinear positions
        position = np.clip((np.arange(out) + 0.5) * (count / out) - 0.5, 0, count - 1)
        low = np.floor(position).astype(int)
        return low, np.minimum(low + 1, count - 1), position - low

    y0, y1, wy = taps(cfg["height"], hi - lo)
    wy = wy[:, None]
    x0, x1, wx = taps(cfg["width"], frames)
    batch = []
    for first in range(0, signal.size - clip_source + 1, clip_source):
        clip = to_rate(signal[first:first + clip_source], rate, cfg["rate"])
        magnitude = np.abs(stft(clip, cfg["n_fft"], cfg["hop"], window))[:, lo:hi].T
        smoother = np.maximum(lfilter([cfg["smoothing"]], [1, cfg["smoothing"] - 1], magnitude, axis=1), 0.0)
        pcen = (magnitude / (cfg["eps"] + smoother) ** cfg["gain"] + cfg["bias"]) ** cfg["power"] - \
            cfg["bias"] ** cfg["power"]
        pcen = pcen.astype(np.float32)
        centred = np.maximum(pcen - pcen.mean(axis=1, keepdims=True), 0)
        rows = centred[y0] * (1 - wy) + centred[y1] * wy
        batch.append(rows[:, x0] * (1 - wx) + rows[:, x1] * wx)
    return signal.size / rate, np.stack(batch)[:, None]


FRONT_ENDS = {"mel classifier": mel_front_end, "raw classifier": raw_front_end, "ensemble": ensemble_front_end,
              "events": event_front_end}


def peer_child(data, road, recording):
    FRONT_ENDS[road](os.path.join(data, "recordings", warmup_file(recording)))
    start = usage_now()
    seconds, _ = FRONT_ENDS[road](os.path.join(data, "recordings", recording))
    report(start, seconds)


# ---- the bare network, through bench_audio ----

def network_runs(road, seconds):
    """(model file, inputs, batch, shape of one input) of the road's networks."""
    models = "models"
    if road in ("mel classifier", "raw classifier"):
        segments = 1 + max(0, math.ceil((round(seconds * 16000) - SEGMENT_SAMPLES) / STRIDE_SAMPLES))
        if road == "mel classifier":
            return [(os.path.join(models, "wake_mel", "wake_mel.onnx"), segments, BATCH,
                     [1, MEL["bands"], MEL["frames"]])]
        return [(os.path.join(models, "wake_raw", "wake_raw.onnx"), segments, BATCH, [SEGMENT_SAMPLES])]
    if road == "ensemble":
        regular = int((seconds - 1.0) // ENSEMBLE["window_s"]) + 1
        lead_member = int((seconds - 1.0 - 1.5) // ENSEMBLE["window_s"]) + 2
        shape = [1, ENSEMBLE["rows"], ENSEMBLE["columns"]]
        return [(os.path.join(models, "bench_ensemble", "members", "voice.onnx"), regular, 64, shape),
                (os.path.join(models, "bench_ensemble", "members", "birds.onnx"), lead_member, 64, shape)]
    clips = int(seconds // EVENTS["clip_s"])
    return [(os.path.join(models, "bench_events", "model.onnx"), clips, 1, [1, EVENTS["height"], EVENTS["width"]])]


def bare_network(build, data, road, seconds):
    total = {"wall_s": 0.0, "cpu_s": 0.0}
    for model, items, batch, shape in network_runs(road, seconds):
        line = subprocess.run([os.path.join(build, "bench", "bench_audio"), os.path.join(data, model), str(items),
                               str(batch)] + [str(d) for d in shape], check=True, capture_output=True, text=True,
                              env=build_env(build)).stdout
        figures = json.loads(line)
        total = {key: total[key] + figures[key] for key in total}
    return total


# ---- the driver ----

def build_env(build):
    env = dict(os.environ)
    env["LD_LIBRARY_PATH"] = os.path.join(build, "platform-standin") + (
        ":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
    env["PYTHONPATH"] = os.path.join(build, "python")
    return env


def child(kind, data, road, recording, build=None):
    command = [sys.executable, os.path.abspath(__file__), "--child", kind, data, road, recording]
    env = build_env(build) if build else dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(__file__)))
    result = subprocess.run(command, capture_output=True, text=True, env=env)
    if result.returncode != 0:
        raise RuntimeError("%s %s %s failed:\n%s" % (kind, road, recording, result.stderr[-2000:]))
    return json.loads(result.stdout.strip().splitlines()[-1])


def summary(runs):
    seconds = runs[0]["audio_s"]
    wall = statistics.median(run["wall_s"] for run in runs)
    cpu = statistics.median(run["cpu_s"] for run in runs)
    return {"x_rt": seconds / wall, "cpu_h": cpu * 3600.0 / seconds, "rss_mb": max(run["rss_mb"] for run in runs),
            "wall_s": wall, "audio_s": seconds}


def cell(figures):
    return "%7.0fx %7.1f %7.0f" % (figures["x_rt"], figures["cpu_h"], figures["rss_mb"])


def roads_table(args, engines):
    print("audio roads: x real time, CPU-s per audio hour, peak RSS MB; median of %d rounds" % args.rounds)
    header = "  %-15s %-25s" % ("road", "recording")
    for name, _ in engines:
        header += " | %-24s" % (name + " end-to-end")
    header += " | %-24s | %-16s | %-9s %-9s" % ("numpy/scipy front-end", "bare ORT network", "front-end", "vs scipy")
    print(header)
    for road in ROADS:
        for recording in RECORDINGS:
            runs = {name: [] for name, _ in engines}
            runs["peer"] = []
            for _ in range(args.rounds):
                for name, build in engines:
                    runs[name].append(child("engine", args.data, road, recording, build))
                runs["peer"].append(child("peer", args.data, road, recording))
            figures = {name: summary(samples) for name, samples in runs.items()}
            seconds = figures["engine"]["audio_s"]
            network = bare_network(args.build, args.data, road, seconds)
            front_end_s = figures["engine"]["wall_s"] - network["wall_s"]
            line = "  %-15s %-25s" % (road, recording)
            for name, _ in engines:
                line += " | %s" % cell(figures[name])
            line += " | %s | %7.0fx %7.1f" % (cell(figures["peer"]), seconds / network["wall_s"],
                                             network["cpu_s"] * 3600.0 / seconds)
            front_end = seconds / front_end_s if front_end_s > 0 else float("inf")
            line += " | %8.0fx %8.2fx" % (front_end, front_end / figures["peer"]["x_rt"])
            print(line, flush=True)


def resampling_table(args, engines):
    print("frame ensembles resampling %s: wall s, CPU s, peak RSS MB; median of %d rounds"
          % (RESAMPLING_RECORDING, args.rounds))
    header = "  %-28s" % "ensemble"
    for name, _ in engines:
        header += " | %-26s" % name
    print(header)
    for model_id in RESAMPLING_ENSEMBLES:
        line = "  %-28s" % model_id
        runs = {name: [] for name, _ in engines}
        for _ in range(args.rounds):
            for name, build in engines:
                runs[name].append(child("engine", args.data, model_id, RESAMPLING_RECORDING, build))
        for name, _ in engines:
            wall = statistics.median(run["wall_s"] for run in runs[name])
            cpu = statistics.median(run["cpu_s"] for run in runs[name])
            line += " | %7.2f %7.2f %8.0f  " % (wall, cpu, max(run["rss_mb"] for run in runs[name]))
        print(line, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data")
    parser.add_argument("build")
    parser.add_argument("--before", help="another build dir whose engine is measured in the same run")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", choices=["roads", "resampling"], help="print one table only")
    args = parser.parse_args()
    engines = [("engine", args.build)] + ([("before", args.before)] if args.before else [])
    if args.only != "resampling":
        roads_table(args, engines)
    if args.only != "roads":
        resampling_table(args, engines)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        kind, data, road, recording = sys.argv[2:6]
        (engine_child if kind == "engine" else peer_child)(data, road, recording)
    else:
        main()

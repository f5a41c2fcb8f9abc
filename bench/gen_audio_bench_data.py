"""Benchmark data of the audio roads: four models and synthetic field recordings.

  gen_audio_bench_data.py <output folder> [--long]

models/wake_mel         mel-spectrogram classifier (sigmoid) of
                        tests/fixtures/gen_audio_scale_models.py: 16 kHz, 32
                        mels x 198 frames every 0.5 s, a 1 MB network of four
                        3 x 3 convolutions
models/wake_raw         the same network on raw 16 kHz windows of 32032 samples
models/bench_ensemble   audio frame ensemble: one 64-row spectrogram at
                        16 kHz (n_fft 512, hop 160), 3 s windows of 300
                        columns, two convolution members scoring 30 frames x 8
                        classes, the second offset by 1.5 s with a lead window
models/bench_ensemble_11k, models/bench_ensemble_22k_average
                        the same ensemble at 11,025 Hz, and at 22,050 Hz
                        averaging the channels: a column every rate / 100
                        samples
models/bench_events     time-frequency event detector: the PCEN fixture model
                        of tests/fixtures at 8 kHz, 3 s clips, 125-3500 Hz
recordings/rec_<rate>_<layout>_<minutes>min.wav: 16-bit recordings of noise,
                        bird-like chirps and voiced bursts, at 16 kHz mono and
                        48 kHz stereo, 1 and 10 minutes (60 with --long), plus
                        5 s ones for warming up
Nothing is rewritten when the folder already holds this version's files.
"""
import os
import shutil
import sys
import wave

import numpy as np
from onnx import TensorProto, helper

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures")
sys.path.insert(0, FIXTURES)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_audio_ensembles import member_table, sha256, write  # noqa: E402
from gen_audio_event_models import event_model  # noqa: E402
from gen_audio_scale_models import wake_mel, wake_raw  # noqa: E402
from gen_bench_data import Graph as BenchGraph, write_model  # noqa: E402

VERSION = "3"
FLOAT = TensorProto.FLOAT
ENSEMBLE_ROWS = 64
ENSEMBLE_COLUMNS = 300
ENSEMBLE_FRAMES = 30
ENSEMBLE_CLASSES = 8
# Frame ensembles: (model id, front-end rate, channel selection).
ENSEMBLES = [("bench_ensemble", 16000, "lower_spectrogram_energy"),
             ("bench_ensemble_11k", 11025, "lower_spectrogram_energy"),
             ("bench_ensemble_22k_average", 22050, "average")]
# (sample rate, channels, minutes); the 60-minute ones only with --long.
RECORDINGS = [(16000, 1, 1), (16000, 1, 10), (48000, 2, 1), (48000, 2, 10)]
LONG_RECORDINGS = [(16000, 1, 60), (48000, 2, 60)]
WARMUP_SECONDS = 5


class Graph(BenchGraph):
    """The image benchmark's graph builder with what the audio networks add:
    any single node, rectangular kernels and strides."""

    def node(self, op, inputs, **attributes):
        out = self.name(op.lower())
        self.nodes.append(helper.make_node(op, inputs, [out], **attributes))
        return out

    def conv2d(self, source, in_channels, out_channels, kernel, stride=(1, 1), pads=None):
        fan_in = in_channels * kernel[0] * kernel[1]
        weights = self.rng.normal(0, np.sqrt(2.0 / fan_in), (out_channels, in_channels) + tuple(kernel))
        if pads is None:
            pads = [kernel[0] // 2, kernel[1] // 2, kernel[0] // 2, kernel[1] // 2]
        return self.node("Conv", [source, self.constant(weights), self.constant(np.zeros(out_channels), "b")],
                         kernel_shape=list(kernel), strides=list(stride), pads=pads)

    def conv_relu(self, source, in_channels, out_channels, kernel=(3, 3), stride=(1, 1)):
        return self.node("Relu", [self.conv2d(source, in_channels, out_channels, kernel, stride)])


def member_model(path, seed):
    """spec [batch, 1, 64, 300] to frames [batch, 30, 8] of sigmoid scores."""
    g = Graph(seed)
    x = g.conv_relu("spec", 1, 16, stride=(2, 2))  # [batch, 16, 32, 150]
    x = g.conv_relu(x, 16, 32, kernel=(3, 5), stride=(2, 5))  # [batch, 32, 16, 30]
    x = g.conv_relu(x, 32, 32)
    x = g.conv2d(x, 32, ENSEMBLE_CLASSES, (16, 1), pads=[0, 0, 0, 0])  # [batch, 8, 1, 30]
    scores = g.node("Sigmoid", [g.node("Squeeze", [x, g.int64_constant([2], "axes")])])
    g.nodes.append(helper.make_node("Transpose", [scores], ["frames"], perm=[0, 2, 1]))
    g.save(path, [helper.make_tensor_value_info("spec", FLOAT, ["batch", 1, ENSEMBLE_ROWS, ENSEMBLE_COLUMNS])],
           [helper.make_tensor_value_info("frames", FLOAT, ["batch", ENSEMBLE_FRAMES, ENSEMBLE_CLASSES])])


def triangular_filterbank(sample_rate, n_fft, rows):
    """Mel-spaced triangles over the n_fft / 2 + 1 bins, rows x bins."""
    def to_mel(hz):
        return 2595.0 * np.log10(1.0 + hz / 700.0)

    edges = 700.0 * (10 ** (np.linspace(to_mel(50.0), to_mel(sample_rate / 2), rows + 2) / 2595.0) - 1.0)
    frequencies = np.linspace(0, sample_rate / 2, n_fft // 2 + 1)
    bank = np.zeros((rows, frequencies.size))
    for row in range(rows):
        low, centre, high = edges[row:row + 3]
        rising = (frequencies - low) / (centre - low)
        falling = (high - frequencies) / (high - centre)
        bank[row] = np.maximum(0.0, np.minimum(rising, falling))
    return bank


def pcen_event_model(path):
    event_model(os.path.dirname(path), os.path.basename(path))


def write_models(folder):
    models = os.path.join(folder, "models")
    wake_mel(models)
    wake_raw(models)
    write_model(folder, "bench_events", pcen_event_model,
                '[preprocessing]\nmethod = "pcen_spectrogram"\nsample_rate = 8000\nresampler = "scipy_poly"\n'
                'n_fft = 256\nhop_length = 80\ncenter = true\nfmin = 125\nfmax = 3500\nspec_height = 16\n'
                'resize_factor = 0.5\nframe_rate_hz = 50\nmodel_time_frames = 150\n'
                'pcen_smoothing_constant = 0.025\npcen_gain = 0.98\npcen_bias = 2.0\npcen_power = 0.5\n'
                'pcen_eps = 0.000001\npcen_input_scale = 1.0\nspectral_mean_subtraction = true\n'
                'tail_policy = "drop"\nmax_input_duration_s = 7200\nwindow = "hann_periodic"\n'
                'resize_interpolation = "torch_bilinear"\npower = 1\n\n'
                '[inference]\nstrategy = "sliding_window"\nsegment_duration_s = 3.0\nsegment_stride_s = 3.0\n\n'
                '[inference.trt]\nmode = "off"\ncuda_tf32 = false\n\n'
                '[postprocessing]\nmethod = "tf_event_peaks"\nanchor = "bottom_left"\nnms_kernel_time = 3\n'
                'nms_kernel_freq = 3\ndetection_threshold = 0.5\nclassification_threshold = 0.3\n'
                'top_k_per_second = 10\nsize_time_scale = 1.0\nsize_frequency_hz_per_unit = 100.0\n'
                'max_classes = 2\n\n[labels]\nfile = "labels.txt"\nformat = "one_per_line"\n')
    write(os.path.join(folder, "models", "bench_events", "labels.txt"), b"frog\nbird\n")

    for name, rate, selection in ENSEMBLES:
        write_ensemble(folder, name, rate, selection)


def write_ensemble(folder, name, rate, selection):
    """The frame ensemble of the module docstring at `rate`: a column every
    rate // 100 samples, chunks of 30 s."""
    entry = os.path.join(folder, "models", name)
    os.makedirs(os.path.join(entry, "members"), exist_ok=True)
    write(os.path.join(entry, "window.bin"), (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)).astype("<f4").tobytes())
    write(os.path.join(entry, "filterbank.bin"), triangular_filterbank(rate, 512, ENSEMBLE_ROWS).astype("<f4").tobytes())
    write(os.path.join(entry, "labels.txt"), "".join("class_%d\n" % k for k in range(ENSEMBLE_CLASSES)).encode())
    member_model(os.path.join(entry, "members", "voice.onnx"), 21)
    member_model(os.path.join(entry, "members", "birds.onnx"), 22)
    voice = member_table(entry, "voice", "members/voice.onnx")
    birds = member_table(entry, "birds", "members/birds.onnx").replace(
        "offset_s = 0\nlead_window = false", "offset_s = 1.5\nlead_window = true")
    write(os.path.join(entry, "ensemble.toml"), (
        f'[ensemble]\nid = "{name}"\nkind = "audio_frame_ensemble"\nframe_rate_hz = 10\n'
        f'frames_per_window = {ENSEMBLE_FRAMES}\nclass_count = {ENSEMBLE_CLASSES}\nconfidence_threshold = 0.5\n'
        'max_classes = 3\ninference_batch_size = 64\ncombine = "mean"\nlabels_file = "labels.txt"\n'
        f'labels_sha256 = "{sha256(os.path.join(entry, "labels.txt"))}"\n\n'
        f'[frontend]\nsample_rate = {rate}\nn_fft = 512\nwin_length = 400\nhop_length = {rate // 100}\n'
        f'filter_rows = {ENSEMBLE_ROWS}\nfilter_columns = 257\nchunk_samples = {30 * rate}\nchunk_columns = 3000\n'
        f'window_duration_s = 3.0\nwindow_columns = {ENSEMBLE_COLUMNS}\nmin_coverage_columns = 100\n'
        f'audio_power = 1.0\nchannel_selection = "{selection}"\nchannel_check_seconds = 10\n'
        'short_window = "skip"\nwindow_file = "window.bin"\n'
        f'window_sha256 = "{sha256(os.path.join(entry, "window.bin"))}"\nfilterbank_file = "filterbank.bin"\n'
        f'filterbank_sha256 = "{sha256(os.path.join(entry, "filterbank.bin"))}"\n\n' + voice + "\n" + birds).encode())


def recording_block(rng, rate, channels, frames):
    """Noise with chirps and voiced bursts, channels x frames in [-1, 1]."""
    block = 0.01 * rng.standard_normal((channels, frames))
    for _ in range(rng.poisson(3 * frames / rate)):  # about three calls a second
        length = int(rng.uniform(0.05, 0.4) * rate)
        start = rng.randint(0, max(1, frames - length))
        local = np.arange(min(length, frames - start)) / rate
        envelope = np.sin(np.pi * local * rate / length) ** 2
        if rng.rand() < 0.6:  # a chirp sweeping between 1.5 and 6 kHz
            low, high = sorted(rng.uniform(1500, min(6000, rate / 2 - 500), 2))
            sweep = low + (high - low) * local * rate / length
            call = np.sin(2 * np.pi * np.cumsum(sweep) / rate)
        else:  # a voiced burst: a few harmonics of 100-250 Hz
            pitch = rng.uniform(100, 250)
            call = sum(np.sin(2 * np.pi * pitch * k * local) / k for k in range(1, 6))
        gains = rng.uniform(0.05, 0.4, (channels, 1))
        block[:, start:start + local.size] += gains * envelope * call
    return np.clip(block, -1.0, 1.0)


def write_recording(path, rate, channels, seconds, seed):
    rng = np.random.RandomState(seed)
    block_seconds = 10
    with wave.open(path + ".part", "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        for first in range(0, seconds, block_seconds):
            block = recording_block(rng, rate, channels, rate * min(block_seconds, seconds - first))
            out.writeframes(np.round(block.T * 32767).astype("<i2").tobytes())
    os.replace(path + ".part", path)


def recording_name(rate, channels, minutes):
    return "rec_%dk_%s_%dmin.wav" % (rate // 1000, "mono" if channels == 1 else "stereo", minutes)


def write_recordings(folder, sets):
    os.makedirs(folder, exist_ok=True)
    for rate, channels, minutes in sets:
        path = os.path.join(folder, recording_name(rate, channels, minutes))
        if not os.path.exists(path):
            write_recording(path, rate, channels, 60 * minutes, seed=rate + minutes)
    for rate, channels in {(rate, channels) for rate, channels, _ in sets}:
        path = os.path.join(folder, "warmup_%dk_%s.wav" % (rate // 1000, "mono" if channels == 1 else "stereo"))
        if not os.path.exists(path):
            write_recording(path, rate, channels, WARMUP_SECONDS, seed=1)


def main(folder, long_recordings):
    stamp = os.path.join(folder, ".version")
    if not (os.path.exists(stamp) and open(stamp).read() == VERSION):
        for written in ("models", "recordings"):
            shutil.rmtree(os.path.join(folder, written), ignore_errors=True)
        write_models(folder)
        with open(stamp, "w") as f:
            f.write(VERSION)
    write_recordings(os.path.join(folder, "recordings"), RECORDINGS + (LONG_RECORDINGS if long_recordings else []))


if __name__ == "__main__":
    main(sys.argv[1], "--long" in sys.argv[2:])

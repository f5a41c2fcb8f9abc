"""visualize_audio: the layers of a detection over a generated recording, file
placement, and the failures that are counted."""
import io
import logging
import shutil
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from engine_fixtures import FIXTURES, audio_engine, audio_model_dir, silence_then_tone, write_wav  # noqa: F401

RATE = 16000
BANDS = 16  # the mel bands of the "chirps" detector
HOP = 256


@pytest.fixture(scope="module")
def engine(audio_engine, audio_model_dir):
    shutil.copytree(Path(FIXTURES) / "audio_ensembles" / "ens_mean", audio_model_dir / "ens_mean")
    return audio_engine


@pytest.fixture(scope="module")
def tone(tmp_path_factory):
    path = tmp_path_factory.mktemp("recordings") / "tone.wav"
    write_wav(path, silence_then_tone(RATE), RATE)
    return str(path)


def pixels(data):
    image = Image.open(io.BytesIO(data))
    assert image.format == "PNG" and image.mode == "RGBA"
    return np.asarray(image)


def written_files(folder):
    return sorted(str(p.relative_to(folder)) for p in Path(folder).rglob("*") if p.is_file())


LAYERS = ["01_spec", "02_segments", "02_segments_windows", "03_heatmap", "04_full"]


@pytest.mark.parametrize("flags, layers", [
    ({}, ["01_spec", "02_segments", "03_heatmap", "04_full"]),
    ({"show_windows": True}, LAYERS),
    ({"show_ranges": False}, ["01_spec", "02_segments", "03_heatmap"]),
    ({"smooth": True, "show_windows": np.bool_(True), "show_ranges": False},
     ["01_spec", "02_segments", "02_segments_windows", "03_heatmap"]),
])
def test_layers_of_a_detection_in_order(core, engine, tone, tmp_path, flags, layers):
    [result] = engine.detect_audio([tone], "chirps")
    rendered = core.visualize_audio(engine, [(tone, result)], output_dir=str(tmp_path / "out"), **flags)
    assert len(rendered) == 1 and len(rendered[0]) == len(layers)
    assert written_files(tmp_path / "out") == sorted("tone_%s.png" % layer for layer in layers)
    images = {}
    for layer, data in zip(layers, rendered[0]):
        assert (tmp_path / "out" / ("tone_%s.png" % layer)).read_bytes() == data, layer
        images[layer] = pixels(data)
    frames = 1 + (RATE - 512) // HOP
    assert images["01_spec"].shape == (BANDS, frames, 4)
    spec = images["01_spec"]
    assert (spec[..., 0] == spec[..., 1]).all() and (spec[..., 3] == 255).all()  # opaque grey
    # The tone's half is louder than the silent half.
    assert spec[:, -5:, 0].mean() > spec[:, :5, 0].mean()
    if "02_segments_windows" in images:
        # Two lanes of 4 rows each below the spectrogram: 0.5 s windows every 0.25 s.
        assert images["02_segments_windows"].shape == (BANDS + 4 * 2 - 1, frames, 4)
    # Both windows over the tone score about 1: its columns are painted, the silent start is not.
    heat = images["02_segments"]
    assert (heat[:, :5] == spec[:, :5]).all()
    assert (heat[:, -5:] != spec[:, -5:]).any()
    if "04_full" in images:
        # The confident second half is marked as a range.
        assert (images["04_full"] != images["03_heatmap"]).any()


def runs(flags):
    """The runs of true values, as (first, last) index pairs."""
    edges = np.diff(np.concatenate([[0], flags.astype(np.int8), [0]]))
    return list(zip(np.flatnonzero(edges == 1), np.flatnonzero(edges == -1) - 1))


BELOW = float(np.float32(0.89999))


@pytest.mark.parametrize("slot_confidences, range_count", [
    # One dropped slot between two kept ones: one stride apart, within the gap.
    ([0.9, BELOW, 0.9, BELOW], 1),
    # Two dropped slots: two ranges.
    ([0.9, BELOW, BELOW, 0.9], 2),
    ([BELOW] * 4, 0),
])
def test_ranges_keep_slots_of_at_least_0_9(core, testing, engine, tone, slot_confidences, range_count):
    segments = [(0.25 * slot, 0.25 * (slot + 1), confidence, []) for slot, confidence in enumerate(slot_confidences)]
    result = testing.make_audio_result("chirps", 0.25, 0.25, 1.0, RATE, 1.0, segments)
    [[spec, segments_layer, heatmap, full]] = core.visualize_audio(engine, [(tone, result)])
    # The ranges' band runs along the bottom row of the last layer only.
    changed = (pixels(full)[-1] != pixels(heatmap)[-1]).any(axis=1)
    assert len(runs(changed)) == range_count


def test_without_output_dir_only_bytes_are_returned(core, engine, tone, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    [result] = engine.detect_audio([tone], "chirps")
    rendered = core.visualize_audio(engine, [(tone, result), (tone, result)], show_ranges=False)
    assert rendered[0] == rendered[1] and len(rendered[0]) == 3
    assert written_files(tmp_path) == []


def placement_cases(tmp_path):
    data = tmp_path / "data"
    return [
        ("sibling folders", [data / "a/x.wav", data / "a/b/y.wav"], ["b/y", "x"]),
        ("relative beside absolute", ["sub/r.wav", data / "a/x.wav"], ["sub/r", "x"]),
        ("parent steps stay inside", ["a/1.wav", "../../b/2.wav"], ["2", "a/1"]),
    ]


def test_file_placement(core, testing, engine, tmp_path, monkeypatch):
    work = tmp_path / "cwd" / "w" / "v"
    work.mkdir(parents=True)
    monkeypatch.chdir(work)
    short = silence_then_tone(RATE, seconds=0.1)
    for index, (name, paths, stems) in enumerate(placement_cases(tmp_path)):
        items = []
        for path in paths:
            source = Path(path) if Path(path).is_absolute() else work / path
            source.parent.mkdir(parents=True, exist_ok=True)
            write_wav(source, short, RATE)
            items.append((str(path), testing.make_audio_result("chirps", 0.5, 0.25, 0.1, RATE, 1.0, [])))
        output_dir = tmp_path / f"out{index}"
        rendered = core.visualize_audio(engine, items, output_dir=str(output_dir), show_ranges=False)
        assert len(rendered) == len(items), name
        expected = sorted("%s_%s.png" % (stem, layer) for stem in stems for layer in ("01_spec", "02_segments",
                                                                                      "03_heatmap"))
        assert written_files(output_dir) == expected, name


def test_failed_items_are_counted_and_the_rest_kept(core, testing, engine, audio_model_dir, tone, tmp_path,
                                                   collect_logger):
    collector = collect_logger("quorvel_engine.python", logging.WARNING)
    good = testing.make_audio_result("chirps", 0.5, 0.25, 1.0, RATE, 1.0, [])
    missing = str(Path(tone).parent / "missing.wav")
    ensemble_recording = str(Path(FIXTURES) / "audio_ensembles" / "tone_5s_1000hz.wav")
    [from_ensemble] = engine.detect_audio([ensemble_recording], "ens_mean")
    items = [
        (tone, testing.make_detect_result("chirps", 8, 8, 1.0, [])),
        (tone, testing.make_audio_result("no_such_model", 0.5, 0.25, 1.0, RATE, 1.0, [])),
        (tone, testing.make_audio_result("clicks", 0.5, 0.25, 1.0, RATE, 1.0, [])),
        (tone, testing.make_audio_result("species", 0.5, 0.25, 1.0, RATE, 1.0, [])),
        (missing, good),
        (tone, from_ensemble),
        (tone, good),
    ]
    with pytest.raises(core.QuorvelEngineError) as raised:
        core.visualize_audio(engine, items, output_dir=str(tmp_path / "o"), show_ranges=False)
    assert str(raised.value) == "6 of 7 audio visualization(s) failed"
    assert [r.getMessage() for r in collector.records] == [
        f"audio visualization failed for {tone}: expected AudioResult",
        f"audio visualization failed for {tone}: failed to load model 'no_such_model': Model manifest not found: "
        f"{audio_model_dir / 'no_such_model' / 'manifest.toml'}",
        f"audio visualization failed for {tone}: model 'clicks' does not expose audio preprocessing config",
        f"audio visualization failed for {tone}: model 'species' does not expose audio preprocessing config",
        f"audio visualization failed for {missing}: failed to render mel spectrogram: Failed to decode audio: "
        "No such file or directory (os error 2)",
        # An ensemble is no model that get_or_load_model can load.
        f"audio visualization failed for {tone}: failed to load model 'ens_mean': Model manifest not found: "
        f"{audio_model_dir / 'ens_mean' / 'manifest.toml'}",
    ]
    # Written files stay although the call failed.
    assert written_files(tmp_path / "o") == ["tone_01_spec.png", "tone_02_segments.png", "tone_03_heatmap.png"]


def test_write_failures(core, testing, engine, tmp_path, collect_logger):
    collector = collect_logger("quorvel_engine.python", logging.WARNING)
    sources = []
    for folder in ("x", "y"):
        path = tmp_path / "src" / folder / "a.wav"
        path.parent.mkdir(parents=True)
        write_wav(path, silence_then_tone(RATE, seconds=0.1), RATE)
        sources.append(str(path))
    output_dir = tmp_path / "o"
    (output_dir / "y").mkdir(parents=True)
    (output_dir / "y" / "a_02_segments.png").mkdir()  # a folder where one layer goes
    (output_dir / "x").write_bytes(b"")  # a file where a folder goes
    result = testing.make_audio_result("chirps", 0.5, 0.25, 0.1, RATE, 1.0, [])
    with pytest.raises(core.QuorvelEngineError, match=r"^2 of 2 audio visualization\(s\) failed$"):
        core.visualize_audio(engine, [(path, result) for path in sources], output_dir=str(output_dir),
                             show_ranges=False)
    create_failure = f"failed to create dir {output_dir / 'x'}: Not a directory (os error 20)"
    assert [r.getMessage() for r in collector.records] == [create_failure] * 3 + [
        f"failed to save audio visualization layer for {sources[1]}: Is a directory (os error 21)"]
    # The other layers of the second item were still written; no temporary file is left.
    assert written_files(output_dir) == ["x", "y/a_01_spec.png", "y/a_03_heatmap.png"]


def test_output_directory(core, engine, tmp_path):
    assert core.visualize_audio(engine, [], output_dir=str(tmp_path / "new" / "o")) == []
    assert (tmp_path / "new" / "o").is_dir() and written_files(tmp_path / "new") == []
    (tmp_path / "file").write_bytes(b"")
    with pytest.raises(core.QuorvelEngineError) as raised:
        core.visualize_audio(engine, [], output_dir=str(tmp_path / "file" / "o"))
    assert str(raised.value) == (
        f"cannot create output directory '{tmp_path / 'file' / 'o'}': Not a directory (os error 20)")


def test_argument_conversion(core, testing, engine):
    result = testing.make_audio_result("chirps", 0.5, 0.25, 1.0, RATE, 1.0, [])
    cases = [
        (lambda: core.visualize_audio(None, []), "while processing 'engine'"),
        (lambda: core.visualize_audio("engine", []), "while processing 'engine'"),
        (lambda: core.visualize_audio(engine, "a.wav"), "while processing 'items'"),
        (lambda: core.visualize_audio(engine, [(b"a.wav", result)]), "while processing 'items'"),
        (lambda: core.visualize_audio(engine, [], output_dir=Path("o")), "while processing 'output_dir'"),
        (lambda: core.visualize_audio(engine, [], smooth=1), "while processing 'smooth'"),
        (lambda: core.visualize_audio(engine, [], show_windows=None), "while processing 'show_windows'"),
        (lambda: core.visualize_audio(engine, [], show_ranges=0), "while processing 'show_ranges'"),
    ]
    for call, note in cases:
        with pytest.raises(TypeError) as raised:
            call()
        assert raised.value.__notes__ == [note]
    with pytest.raises(TypeError) as raised:
        core.visualize_audio([], [])
    assert str(raised.value) == "expected PyEngine, not list"

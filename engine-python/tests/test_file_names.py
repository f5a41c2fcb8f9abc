"""File names as the operating system's bytes: a name Python hands over with
surrogate escapes (os.listdir's form of a name that is not UTF-8) names the
same file on every road that takes paths, and one that cannot be opened fails
that file alone, its text showing the name with U+FFFD for each byte that is
not UTF-8."""
import json
import logging
import os
import shutil
import subprocess
import sys

import pytest

from engine_fixtures import (AUDIO_RATE, DAY_PNG, event_log, every_road_model_dir,  # noqa: F401
                             silence_then_tone, write_wav)


def display(name):
    """A name as the engine's texts show it."""
    return os.fsencode(name).decode("utf-8", "replace")


@pytest.fixture(scope="module")
def names(tmp_path_factory):
    """Per kind ("image", "recording"): a good file, a copy of it under a name
    that is not UTF-8, and a missing file under such a name; the model
    directory under such a name too."""
    root = tmp_path_factory.mktemp("names")
    every_road_model_dir(root / "models")
    write_wav(root / "good.wav", silence_then_tone(AUDIO_RATE), AUDIO_RATE)
    raw = os.fsencode(str(root))
    shutil.copy(DAY_PNG, raw + b"/good.png")
    shutil.copy(raw + b"/good.png", raw + b"/odd-\xff\xfe.png")
    shutil.copy(raw + b"/good.wav", raw + b"/odd-\xff\xfe.wav")
    shutil.copytree(raw + b"/models", raw + b"/models-\xe9")
    named = {kind: (os.fsdecode(raw + b"/good." + extension), os.fsdecode(raw + b"/odd-\xff\xfe." + extension),
                    os.fsdecode(raw + b"/absent-\xff." + extension))
             for kind, extension in (("image", b"png"), ("recording", b"wav"))}
    named["models"] = os.fsdecode(raw + b"/models-\xe9")
    named["root"] = root
    return named


@pytest.fixture(scope="module")
def engine(core, names):
    created = core.PyEngine("auto", str(names["root"] / "models"))
    yield created
    del created


# Batch roads: (kind of file, call of engine, paths, callback, the reason a
# missing file gives for the display form of its name, results kept in slots).
BATCHES = {
    "detect": ("image", lambda e, p, cb: e.detect(p, "animals", progress_callback=cb),
               "Image file not found: {}", False),
    "classify": ("image", lambda e, p, cb: e.classify(p, "species", progress_callback=cb),
                 "Image file not found: {}", False),
    "pipeline": ("image", lambda e, p, cb: e.pipeline(p, pipeline_id="wildlife", progress_callback=cb),
                 "Image file not found: {}", False),
    "embed_aligned": ("image", lambda e, p, cb: e.embed_aligned(p, "encoder", progress_callback=cb),
                      "Image file not found: {}", True),
    "detect_audio": ("recording", lambda e, p, cb: e.detect_audio(p, "chirps", progress_callback=cb),
                     "Failed to decode audio: No such file or directory (os error 2)", False),
    "detect_audio_events": ("recording",
                            lambda e, p, cb: e.detect_audio_events(p, "calls", progress_callback=cb),
                            "Failed to decode audio: No such file or directory (os error 2)", False),
}


@pytest.mark.parametrize("road", list(BATCHES))
def test_a_batch_reads_names_that_are_not_utf8_and_skips_the_one_it_cannot_open(engine, names, event_log, road):
    kind, call, reason, slots = BATCHES[road]
    good, odd, absent = names[kind]
    paths = [good, odd, absent, good]
    results = call(engine, paths, event_log.callback)
    if slots:
        assert [result is None for result in results] == [False, False, True, False]
    else:
        assert len(results) == 3
    assert slots or repr(results[1]) == repr(results[0])
    # embed_aligned logs a window's failures before its callbacks, the others file by file.
    assert [event for event in event_log.events if event[0] == "cb"] == [
        ("cb", index, 4, path) for index, path in enumerate(paths)]
    assert [event for event in event_log.events if event[0] == "warn"] == [
        ("warn", f"skipping {display(absent)}: " + reason.format(display(absent))),
        ("warn", "1 file(s) skipped due to errors")]


def test_module_functions_read_names_that_are_not_utf8(core, engine, names):
    good, odd, absent = names["image"]
    assert core.hash_file(odd) == core.hash_file(good) == engine.hash_file(odd)
    assert core.day_night(odd) == core.day_night(good) == engine.day_night(odd)
    with pytest.raises(core.QuorvelEngineError) as raised:
        core.hash_file(absent)
    assert str(raised.value) == "IO error: No such file or directory (os error 2)"
    with pytest.raises(core.QuorvelEngineError) as raised:
        core.day_night(absent)
    assert str(raised.value) == f"failed to read '{display(absent)}': No such file or directory (os error 2)"
    assert core.verify_model(names["models"], "animals") == engine.verify_model("animals")


# An engine over a model directory whose name is not UTF-8, in a process of
# its own (one engine a process; its arguments come with surrogate escapes as
# os.listdir's names do): the models it lists, and the labels of what it
# detects in the image under such a name.
ENGINE_CHILD = r"""
import sys
import quorvel_engine._quorvel_engine_core as core

model_dir, image = sys.argv[1:3]
engine = core.PyEngine("auto", model_dir)
print(sorted(info.id for info in engine.list_models()), [d.label for d in engine.detect([image], "animals")[0].detections])
"""


def test_an_engine_over_a_model_directory_whose_name_is_not_utf8(engine, names):
    good, odd, _ = names["image"]
    completed = subprocess.run([sys.executable, "-c", ENGINE_CHILD, os.fsencode(names["models"]), os.fsencode(odd)],
                               capture_output=True, text=True, timeout=120)
    assert completed.returncode == 0, completed.stderr
    labels = [detection.label for detection in engine.detect([good], "animals")[0].detections]
    assert completed.stdout == f"{['animals', 'calls', 'chirps', 'encoder', 'species']} {labels}\n"


def test_drawings_and_exports_go_to_names_that_are_not_utf8(core, testing, engine, names, collect_logger):
    collector = collect_logger("quorvel_engine.python", logging.WARNING)
    good, odd, absent = names["image"]
    result = testing.make_detect_result("animals", 4, 4, 1.0, [("deer", 0, 0.9, (0.1, 0.1, 0.6, 0.8))])
    output_dir = os.fsdecode(os.fsencode(str(names["root"])) + b"/drawn-\xff")
    with pytest.raises(core.QuorvelEngineError) as raised:
        core.visualize([(good, result), (odd, result), (absent, result)], output_dir=output_dir)
    assert str(raised.value) == "1 of 3 visualization(s) failed"
    assert [record.getMessage() for record in collector.records] == [
        f"visualization failed for {display(absent)}: Image file not found: {display(absent)}"]
    assert sorted(os.listdir(os.fsencode(output_dir))) == [b"good_viz.png", b"odd-\xff\xfe_viz.png"]

    good_wav, odd_wav, _ = names["recording"]
    heard = engine.detect_audio([good_wav], "chirps")[0]
    audio_dir = output_dir + "-audio"
    core.visualize_audio(engine, [(odd_wav, heard)], output_dir=audio_dir)
    layers = os.listdir(os.fsencode(audio_dir))
    assert layers and all(layer.startswith(b"odd-\xff\xfe_") for layer in layers), layers

    output = os.fsdecode(os.fsencode(str(names["root"])) + b"/export-\xff.json")
    document = core.export_results([(odd, result)], "coco", output=output)
    with open(os.fsencode(output), encoding="utf-8") as written:
        assert written.read() == document
    assert json.loads(document)["images"][0]["file_name"] == display(odd)

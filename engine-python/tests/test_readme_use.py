"""The README's "Use" section runs as written: its manifests, beside the
demo's ONNX files and labels (tests/fixtures/gen_demo_samples.py), form the
model directory its Python example works in, run in a fresh interpreter as a
user would run it."""
import json
import os
import re
import shutil
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

FIXTURES = Path(os.environ["QUORVEL_FIXTURES_DIR"])
DEMO_MODELS = FIXTURES / "demo_models"
README = Path(__file__).resolve().parents[2] / "README.md"


def use_section():
    text = README.read_text(encoding="utf-8")
    start = text.index("\n## Use\n")
    return text[start:text.index("\n## ", start + 1)]


def code_blocks(section, language):
    return re.findall(r"^```%s\n(.*?)^```$" % language, section, flags=re.MULTILINE | re.DOTALL)


def write_model(workspace, manifest):
    """The manifest at the path its first line names, with the demo model's files under the names it gives."""
    named = re.match(r"# (models/[a-z_]+/manifest\.toml)\n", manifest)
    assert named, "a manifest block opens with the path it is written to: " + manifest.split("\n")[0]
    target = workspace / named.group(1)
    target.parent.mkdir(parents=True)
    target.write_text(manifest, encoding="utf-8")
    settings = tomllib.loads(manifest)
    demo = DEMO_MODELS / settings["model"]["id"]
    (onnx,) = demo.glob("*.onnx")
    shutil.copyfile(onnx, target.parent / settings["model"]["file"])
    if "labels" in settings:
        shutil.copyfile(demo / "labels.txt", target.parent / settings["labels"]["file"])


@pytest.fixture
def workspace(tmp_path):
    for manifest in code_blocks(use_section(), "toml"):
        write_model(tmp_path, manifest)
    for folder, source in (("photos", FIXTURES / "python_images" / "day.jpg"),
                           ("photos", FIXTURES / "python_images" / "night.png"),
                           ("recordings", FIXTURES / "demo_recordings" / "dawn.wav")):
        (tmp_path / folder).mkdir(exist_ok=True)
        shutil.copyfile(source, tmp_path / folder / source.name)
    return tmp_path


def test_the_example_runs_over_the_manifests_as_written(workspace):
    section = use_section()
    assert len(code_blocks(section, "toml")) == 2
    (example,) = code_blocks(section, "python")
    ran = subprocess.run([sys.executable, "-c", example], cwd=workspace, capture_output=True, text=True,
                         timeout=600)
    assert ran.returncode == 0, ran.stderr
    lines = ran.stdout.splitlines()
    assert lines[:2] == ["1/2 photos/day.jpg", "2/2 photos/night.png"]
    detections = [line for line in lines if line.startswith("photos/")]
    segments = [line for line in lines if re.fullmatch(r"\d+\.\d\d-\d+\.\d\d s: \d\.\d\d", line)]
    assert detections and segments, ran.stdout
    coco = json.loads((workspace / "animals.coco.json").read_text(encoding="utf-8"))
    assert [image["file_name"] for image in coco["images"]] == ["photos/day.jpg", "photos/night.png"]
    assert len(coco["annotations"]) == len(detections)

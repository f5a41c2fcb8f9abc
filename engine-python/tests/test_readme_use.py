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


PHOTOS = {"day.jpg": FIXTURES / "python_images" / "day.jpg", "night.png": FIXTURES / "python_images" / "night.png"}


@pytest.fixture
def workspace(tmp_path):
    """workspace(name, photos) -> a folder holding the README's models, the demo recording and, under
    photos/, the named photos: those of PHOTOS, and under any other name a file that is not an image."""

    def make(name, photos):
        folder = tmp_path / name
        for manifest in code_blocks(use_section(), "toml"):
            write_model(folder, manifest)
        (folder / "recordings").mkdir()
        shutil.copyfile(FIXTURES / "demo_recordings" / "dawn.wav", folder / "recordings" / "dawn.wav")
        (folder / "photos").mkdir()
        for photo in photos:
            if photo in PHOTOS:
                shutil.copyfile(PHOTOS[photo], folder / "photos" / photo)
            else:
                (folder / "photos" / photo).write_text("field notes, not a photo\n", encoding="utf-8")
        return folder

    return make


def run_example(folder):
    """The example's printed lines and the COCO file it exported, run as a user would run it in `folder`."""
    section = use_section()
    assert len(code_blocks(section, "toml")) == 2
    (example,) = code_blocks(section, "python")
    ran = subprocess.run([sys.executable, "-c", example], cwd=folder, capture_output=True, text=True, timeout=600)
    assert ran.returncode == 0, ran.stderr
    return ran.stdout.splitlines(), json.loads((folder / "animals.coco.json").read_text(encoding="utf-8"))


def printed_detections(lines, photo):
    return [line for line in lines if line.startswith("photos/%s " % photo)]


def exported_detections(coco, photo):
    """The image record and the annotations COCO holds for `photo`, without their running ids."""
    (image,) = [image for image in coco["images"] if image["file_name"] == "photos/" + photo]
    annotations = [{key: value for key, value in annotation.items() if key not in ("id", "image_id")}
                   for annotation in coco["annotations"] if annotation["image_id"] == image["id"]]
    return {key: value for key, value in image.items() if key != "id"}, annotations


def test_every_printed_and_exported_line_belongs_to_its_own_file(workspace):
    """An unreadable photo between two others is left out of the batch's results; each photo's printed
    and exported detections are still those it gets on its own."""
    lines, coco = run_example(workspace("mixed", ["day.jpg", "lens.jpg", "night.png"]))
    assert lines[:3] == ["1/3 photos/day.jpg", "2/3 photos/lens.jpg", "3/3 photos/night.png"]
    assert [image["file_name"] for image in coco["images"]] == ["photos/day.jpg", "photos/night.png"]
    assert printed_detections(lines, "lens.jpg") == []
    for photo in PHOTOS:
        alone_lines, alone_coco = run_example(workspace(photo, [photo]))
        assert printed_detections(alone_lines, photo), "%s alone shows no detection to pair" % photo
        assert printed_detections(lines, photo) == printed_detections(alone_lines, photo)
        assert exported_detections(coco, photo) == exported_detections(alone_coco, photo)
    assert len(coco["annotations"]) == len([line for line in lines if line.startswith("photos/")])
    assert [line for line in lines if re.fullmatch(r"\d+\.\d\d-\d+\.\d\d s: \d\.\d\d", line)], lines

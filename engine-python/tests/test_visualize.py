"""visualize: drawings checked on the decoded output, file placement, failures."""
import io
import logging
import os
import tempfile
from pathlib import Path

import numpy as np
import pytest
from PIL import Image, JpegImagePlugin

BLUE, RED, GREEN, YELLOW = (0, 0, 255), (255, 0, 0), (0, 255, 0), (255, 255, 0)


def source_pixels(width, height, channels=3):
    y, x = np.mgrid[0:height, 0:width]
    planes = [(x * 7 + y) % 200, (y * 5) % 200, (x + y * 3) % 200, (x * 3 + 90) % 256][:channels]
    return np.stack(planes, axis=-1).astype(np.uint8)


def write_png(path, pixels):
    path.parent.mkdir(parents=True, exist_ok=True)
    Image.fromarray(pixels, "RGBA" if pixels.shape[2] == 4 else "RGB").save(path)
    return str(path)


def decoded(data):
    image = Image.open(io.BytesIO(data))
    assert image.format == "PNG" and image.mode == "RGBA"
    return np.asarray(image)


def opaque(pixels):
    if pixels.shape[2] == 4:
        return pixels.copy()
    return np.concatenate([pixels, np.full(pixels.shape[:2] + (1,), 255, np.uint8)], axis=2)


def outline(expected, x0, y0, x1, y1, color, width=2):
    """Rings inward from the edges, clamped to the last row and column."""
    xe, ye = min(x1, expected.shape[1] - 1), min(y1, expected.shape[0] - 1)
    for ring in range(width):
        expected[[y0 + ring, ye - ring], x0:xe + 1] = color + (255,)
        expected[y0:ye + 1, [x0 + ring, xe - ring]] = color + (255,)


def disc(expected, cx, cy, color, radius=4):
    for dy in range(-radius, radius + 1):
        for dx in range(-radius, radius + 1):
            if dx * dx + dy * dy <= radius * radius:
                expected[cy + dy, cx + dx] = color + (255,)


def detection(label, box, confidence=0.9):
    return (label, 0, confidence, box)


NAN, INF = float("nan"), float("inf")


def edge_cases(testing):
    detect = lambda size, detections, kind="detector": testing.make_detect_result("m", *size, 1.0, detections, kind)

    def frame_25_75(e):
        outline(e, 25, 25, 75, 75, YELLOW)

    def column_639(e):
        outline(e, 320, 0, 640, 20, BLUE)

    def colours(e):
        for index, color in enumerate([BLUE, BLUE, RED, GREEN, YELLOW]):
            outline(e, 10 + 18 * index, 10, 20 + 18 * index, 20, color)

    def whole_image(e):
        outline(e, 0, 0, 100, 100, GREEN)

    def nan_confidence(e):
        outline(e, 10, 10, 20, 20, RED)

    def dot_49(e):
        disc(e, 25, 25, GREEN)

    def pipeline(e):
        outline(e, 10, 10, 20, 20, RED)
        outline(e, 50, 50, 60, 60, BLUE)

    def pipeline_overhead(e):
        disc(e, 15, 15, RED)

    square = (100, 100)
    classified = testing.make_classify_result("c", 100, 100, 1.0, [("Animal", 3, 0.8), ("car", 1, 0.1)])
    pipeline_detections = [
        (detection("animal", (0.1, 0.1, 0.2, 0.2)), ("Person", 2, 0.7), None, None),
        (detection("car", (0.5, 0.5, 0.6, 0.6)), None, None, None),
    ]
    return [
        ("frame at 25 and 75", square, detect(square, [detection("dog", (0.25, 0.25, 0.75, 0.75))]), frame_25_75),
        ("x_max 1.0 reaches column 639", (640, 20), detect((640, 20), [detection("car", (0.5, 0.0, 1.0, 1.0))]),
         column_639),
        ("NaN and infinite boxes, confidence below 0", square,
         detect(square, [detection("dog", (NAN, 0.1, 0.5, 0.5)), detection("dog", (0.1, 0.1, INF, 0.5)),
                         detection("dog", (0.1, 0.1, 0.5, 0.5), -0.1)]), None),
        ("NaN confidence is outlined", square, detect(square, [detection("person", (0.1, 0.1, 0.2, 0.2), NAN)]),
         nan_confidence),
        ("overhead disc of 49 pixels", square,
         detect(square, [detection("animal", (0.2, 0.2, 0.3, 0.3)), detection("animal", (0.6, 0.6, 0.7, 0.7), NAN)],
                "overhead_detector"), dot_49),
        ("image encoder draws nothing", square,
         detect(square, [detection("car", (0.1, 0.1, 0.5, 0.5))], "image_encoder"), None),
        ("audio event detector draws nothing", square,
         detect(square, [detection("car", (0.1, 0.1, 0.5, 0.5))], "audio_event_detector"), None),
        ("colours by label", square,
         detect(square, [detection(label, (0.1 + 0.18 * index, 0.1, 0.2 + 0.18 * index, 0.2))
                         for index, label in enumerate(["Car", "VEHICLE", "Person", "Animal", "Dog"])]), colours),
        ("classification frames the whole image", square, classified, whole_image),
        ("no classification", square, testing.make_classify_result("c", 100, 100, 1.0, []), None),
        ("no detections", square, detect(square, []), None),
        ("pipeline labels from the classification", square,
         testing.make_pipeline_result("p", 100, 100, 1.0, pipeline_detections, ("md", None, None), None), pipeline),
        ("pipeline of an overhead detector", square,
         testing.make_pipeline_result("p", 100, 100, 1.0, pipeline_detections[:1], ("md", None, None), None,
                                      "overhead_detector"), pipeline_overhead),
    ]


def test_drawings_on_decoded_images(core, testing, tmp_path):
    failures = []
    for name, (width, height), result, draw in edge_cases(testing):
        pixels = source_pixels(width, height)
        path = write_png(tmp_path / f"{len(failures)}-{name}.png", pixels)
        expected = opaque(pixels)
        if draw is not None:
            draw(expected)
        [data] = core.visualize([(path, result)])
        if not np.array_equal(decoded(data), expected):
            failures.append(name)
    assert failures == []


def test_png_sources_keep_their_alpha(core, testing, tmp_path):
    pixels = source_pixels(40, 30, channels=4)
    path = write_png(tmp_path / "alpha.png", pixels)
    result = testing.make_detect_result("m", 40, 30, 1.0, [detection("car", (0.25, 0.2, 0.75, 0.8))])
    [data] = core.visualize([(path, result)])
    expected = pixels.copy()
    outline(expected, 10, 6, 30, 24, BLUE)
    assert np.array_equal(decoded(data), expected)


def test_labels_drawn_only_when_asked(core, testing, tmp_path):
    pixels = source_pixels(100, 100)
    path = write_png(tmp_path / "a.png", pixels)
    result = testing.make_detect_result("m", 100, 100, 1.0, [detection("person", (0.3, 0.5, 0.9, 0.9), 0.876)])
    without, with_labels = (decoded(core.visualize([(path, result)], show_labels=flag)[0]) for flag in (False, True))
    above_box = (slice(36, 49), slice(30, 100))
    assert np.array_equal(without[above_box], opaque(pixels)[above_box])
    label_pixels = np.argwhere(np.any(with_labels[above_box] != opaque(pixels)[above_box], axis=2))
    # "person 0.88" on the baseline at row 48, about 70 pixels wide from column 30.
    assert label_pixels[:, 0].max() - label_pixels[:, 0].min() >= 6 and label_pixels[:, 1].max() >= 60
    assert np.array_equal(with_labels[50:91, 30:91], without[50:91, 30:91])


def test_jpeg_sources_give_q75_jpegs_like_pillow(core, testing, tmp_path):
    path = tmp_path / "A.JPEG"
    Image.fromarray(source_pixels(64, 48)).save(path, quality=95)
    result = testing.make_detect_result("m", 64, 48, 1.0, [detection("car", (0.1, 0.1, 0.9, 0.9))])
    [data] = core.visualize([(str(path), result)], output_dir=str(tmp_path / "o"))
    assert (tmp_path / "o" / "A_viz.jpg").read_bytes() == data
    ours = Image.open(io.BytesIO(data))
    reference_bytes = io.BytesIO()
    Image.fromarray(source_pixels(64, 48)).save(reference_bytes, "JPEG", quality=75)
    reference = Image.open(reference_bytes)
    assert ours.format == "JPEG" and ours.mode == "RGB" and ours.size == (64, 48)
    assert ours.quantization == reference.quantization
    assert JpegImagePlugin.get_sampling(ours) == JpegImagePlugin.get_sampling(reference)


def written_files(folder):
    return sorted(str(p.relative_to(folder)) for p in Path(folder).rglob("*") if p.is_file())


def placement_cases(tmp_path, spare_root):
    data = tmp_path / "data"
    return [
        ("sibling folders", [data / "x/1.jpg", data / "y/2.png"], ["x/1_viz.jpg", "y/2_viz.png"]),
        ("one item", [data / "x/1.jpg"], ["1_viz.jpg"]),
        ("sharing only the root", [data / "x/1.jpg", spare_root / "2.jpg"],
         sorted([str((data / "x/1_viz.jpg").relative_to("/")), str((spare_root / "2_viz.jpg").relative_to("/"))])),
        ("relative folders", ["x/1.jpg", "y/2.png"], ["x/1_viz.jpg", "y/2_viz.png"]),
        ("relative beside absolute", ["sub/a.png", data / "x/1.jpg"], ["1_viz.jpg", "sub/a_viz.png"]),
        ("parent steps stay inside", ["a/1.jpg", "../../b/2.jpg"], ["2_viz.jpg", "a/1_viz.jpg"]),
        ("upper-case JPEG extension", [data / "A.JPEG"], ["A_viz.jpg"]),
        ("jpg and jpeg share a name", [data / "img.jpg", data / "img.jpeg"], ["img_viz.jpg"]),
    ]


def test_file_placement(core, testing, tmp_path, monkeypatch):
    work = tmp_path / "cwd" / "w" / "v"
    work.mkdir(parents=True)
    monkeypatch.chdir(work)
    with tempfile.TemporaryDirectory(dir="/var/tmp") as spare:
        for index, (name, paths, expected) in enumerate(placement_cases(tmp_path, Path(spare))):
            items = []
            for path in paths:
                source = Path(path) if Path(path).is_absolute() else work / path
                source.parent.mkdir(parents=True, exist_ok=True)
                Image.fromarray(source_pixels(8, 8)).save(source, "JPEG" if ".jp" in str(path).lower() else "PNG")
                items.append((str(path), testing.make_detect_result("m", 8, 8, 1.0, [])))
            output_dir = tmp_path / f"out{index}"
            rendered = core.visualize(items, output_dir=str(output_dir))
            assert len(rendered) == len(items), name
            assert written_files(output_dir) == expected, name
            if name == "jpg and jpeg share a name":
                assert (output_dir / "img_viz.jpg").read_bytes() == rendered[1]


def test_failed_items_are_counted_and_the_rest_written(core, testing, tmp_path, collect_logger):
    collector = collect_logger("quorvel_engine.python", logging.WARNING)
    good = [write_png(tmp_path / "src" / name, source_pixels(8, 8)) for name in ("a.png", "c.png")]
    missing = str(tmp_path / "src" / "b.png")
    result = testing.make_detect_result("m", 8, 8, 1.0, [])
    with pytest.raises(core.QuorvelEngineError) as raised:
        core.visualize([(good[0], result), (missing, result), (good[1], result)], output_dir=str(tmp_path / "o"))
    assert str(raised.value) == "1 of 3 visualization(s) failed"
    assert [r.getMessage() for r in collector.records] == [
        f"visualization failed for {missing}: Image file not found: {missing}"]
    assert written_files(tmp_path / "o") == ["a_viz.png", "c_viz.png"]


def test_undecodable_sources(core, testing, tmp_path, collect_logger):
    collector = collect_logger("quorvel_engine.python", logging.WARNING)
    webp = tmp_path / "a.webp"
    Image.fromarray(source_pixels(8, 8)).save(webp, "WEBP")
    fake = tmp_path / "b.png"
    fake.write_bytes(b"not an image")
    result = testing.make_detect_result("m", 8, 8, 1.0, [])
    with pytest.raises(core.QuorvelEngineError, match=r"^2 of 2 visualization\(s\) failed$"):
        core.visualize([(str(webp), result), (str(fake), result)])
    assert [r.getMessage() for r in collector.records] == [
        f"visualization failed for {webp}: Failed to decode image: "
        "the file extension .webp was not recognized as an image format",
        f"visualization failed for {fake}: Failed to decode image: Not a PNG file",
    ]


def test_write_failures(core, testing, tmp_path, collect_logger):
    collector = collect_logger("quorvel_engine.python", logging.WARNING)
    sources = [write_png(tmp_path / "src" / folder / "a.png", source_pixels(8, 8)) for folder in ("x", "y")]
    output_dir = tmp_path / "o"
    (output_dir / "y").mkdir(parents=True)
    (output_dir / "y" / "a_viz.png").mkdir()  # a folder where the file goes
    (output_dir / "x").write_bytes(b"")  # a file where a folder goes
    result = testing.make_detect_result("m", 8, 8, 1.0, [])
    with pytest.raises(core.QuorvelEngineError, match=r"^2 of 2 visualization\(s\) failed$"):
        core.visualize([(path, result) for path in sources], output_dir=str(output_dir))
    assert [r.getMessage() for r in collector.records] == [
        f"failed to create dir {output_dir / 'x'}: Not a directory (os error 20)",
        f"failed to save visualization for {sources[0]}: Not a directory (os error 20)",
        f"failed to save visualization for {sources[1]}: Is a directory (os error 21)",
    ]
    assert written_files(output_dir) == ["x"]  # no temporary file left behind


def test_result_types_end_the_call_at_once(core, testing, tmp_path):
    path = write_png(tmp_path / "a.png", source_pixels(8, 8))
    detect = testing.make_detect_result("m", 8, 8, 1.0, [])
    audio = testing.make_audio_result("bird", 3.0, 1.0, 10.0, 16000, 1.0, [])
    cases = [
        (audio, "visualize() does not support AudioResult \u2014 use visualize_audio() for audio"),
        ("a string", "visualize() expects DetectResult, ClassifyResult, or PipelineResult"),
        (testing.make_embed_result([1.0], True, 0, "e", "v", "h", 8, 8, 1.0)[0],
         "visualize() expects DetectResult, ClassifyResult, or PipelineResult"),
    ]
    for index, (second, message) in enumerate(cases):
        output_dir = tmp_path / f"o{index}"
        with pytest.raises(core.QuorvelEngineError) as raised:
            core.visualize([(path, detect), (path, second), ("missing.png", detect)], output_dir=str(output_dir))
        assert str(raised.value) == message
        assert written_files(output_dir) == ["a_viz.png"]


def test_output_directory(core, tmp_path):
    assert core.visualize([], output_dir=str(tmp_path / "new" / "o")) == []
    assert (tmp_path / "new" / "o").is_dir() and written_files(tmp_path / "new") == []
    (tmp_path / "file").write_bytes(b"")
    with pytest.raises(core.QuorvelEngineError) as raised:
        core.visualize([], output_dir=str(tmp_path / "file" / "o"))
    assert str(raised.value) == f"cannot create output directory '{tmp_path / 'file' / 'o'}': Not a directory (os error 20)"


def test_argument_conversion(core, testing):
    result = testing.make_detect_result("m", 8, 8, 1.0, [])
    cases = [
        (lambda: core.visualize("a.png"), "while processing 'items'"),
        (lambda: core.visualize([("a.png",)]), "while processing 'items'"),
        (lambda: core.visualize([(b"a.png", result)]), "while processing 'items'"),
        (lambda: core.visualize([], output_dir=Path("o")), "while processing 'output_dir'"),
        (lambda: core.visualize([], show_labels=1), "while processing 'show_labels'"),
    ]
    for call, note in cases:
        with pytest.raises(TypeError) as raised:
            call()
        assert raised.value.__notes__ == [note]

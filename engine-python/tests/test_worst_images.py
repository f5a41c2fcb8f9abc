"""Worst-case images on every image road, each row in a child process of its
own under a real address-space limit (RLIMIT_AS: what the child holds once
its road is warmed up, plus the row's headroom): each gives the outcome of
its row and the warning naming the file, never PanicException, and the rows
that bound memory bound the growth of the child's peak (ru_maxrss) in the
one call.

- Out of memory: a baseline 13000 x 13000 JPEG (507 MB of RGB, within the
  decode limit) among two photos fails alone in embed; a progressive 9000 x
  9000 one whose coefficients libjpeg cannot allocate fails day_night with
  the one out-of-memory text.
- What a decode holds: a progressive 13400 x 13400 JPEG is refused from its
  header, its picture past the limit (embed and day_night); a progressive
  9000 x 7000 JPEG of three full-size components (189 MB of RGB beside 379
  MB of coefficients and libjpeg's rows) decodes on every image road within
  its picture, its coefficients and what the road holds beside (a pipeline
  also the detector's picture); a PNG of 1 x
  178,956,900 pixels (537 MB of RGB with libpng's rows, just within the
  limit) decodes within its picture's memory, without the 1.43 GB table of
  row pointers it took before.
- A JPEG of 501 scans is refused by the scan limit on detect, day_night and
  visualize; a sequential one of 600 scans (a scan per component, again and
  again) on every image road, the GPU decoder's and the forced host decode
  included, from its bytes before any is decoded: nothing allocated for it.
- A CMYK JPEG, which libjpeg does not convert to RGB, is refused from its
  header, before its picture is allocated.
- Reads: a 1.2 GB file is refused by the image file limit, and
  /proc/self/pagemap, which reports no length and never ends, as no image
  from its first bytes, before the rest is read.
- Messages: day_night warns about a JPEG cut short; an empty JPEG says so."""
import json
import os
import subprocess
import sys

import pytest

from engine_fixtures import CHILD_WARNING_CAPTURE, DAY_JPG, MODELS
from worst_images import grey_jpeg, sequential_scans_jpeg, tall_grey_png

DECODE_LIMIT = 536870912
MiB = 1 << 20
# What a refusal before decoding may grow the peak by.
REFUSAL_PEAK = 64 * MiB
# What a road that decodes a photo may hold beside the decode's own count.
ROAD_PEAK = 64 * MiB

CHILD = r'''
import json, logging, os, resource, sys
import quorvel_engine._quorvel_engine_core as core

road, model_dir, headroom, path, reference = sys.argv[1:]
if road == "detect, host decode":
    os.environ["QUORVEL_ENGINE_GPU_FORCE_CPU_DECODE"] = "1"
    road = "detect"
''' + CHILD_WARNING_CAPTURE + r'''engine = None
if road in ("detect", "visualize"):
    engine = core.PyEngine("auto", model_dir)
    [drawn] = engine.detect([reference], "animals")  # loads the model and warms the road up
elif road == "embed":
    engine = core.PyEngine("auto", model_dir)
    engine.embed([reference], "encoder")
elif road == "classify":
    engine = core.PyEngine("auto", model_dir)
    engine.classify([reference], "species")
elif road == "pipeline":
    engine = core.PyEngine("auto", model_dir)
    engine.pipeline([reference], pipeline_id="wildlife")
else:
    core.day_night(reference)
del warnings[:]
with open("/proc/self/status") as status:
    held = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (held + int(headroom), resource.getrlimit(resource.RLIMIT_AS)[1]))
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    if road == "day_night":
        outcome = core.day_night(path)["classification"]
    elif road == "visualize":
        outcome = "%d image(s)" % len(core.visualize([(path, drawn)]))
    elif road == "detect":
        outcome = "%d result(s)" % len(engine.detect([path], "animals"))
    elif road == "classify":
        outcome = "%d result(s)" % len(engine.classify([path], "species"))
    elif road == "pipeline":
        outcome = "%d result(s)" % len(engine.pipeline([path], pipeline_id="wildlife"))
    else:
        outcome = "%d embedding(s)" % len(engine.embed([reference, path, reference], "encoder"))
except core.QuorvelEngineError as error:
    outcome = "%s: %s" % (type(error).__name__, error)
growth = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
print(json.dumps({"outcome": outcome, "warnings": warnings, "peak_growth": growth}))
'''


@pytest.fixture(scope="module")
def worst(tmp_path_factory):
    root = tmp_path_factory.mktemp("worst")
    files = {
        "baseline_13000.jpg": grey_jpeg(13000, 13000),
        "progressive_13400.jpg": grey_jpeg(13400, 13400, scans=2),
        "progressive_444.jpg": grey_jpeg(9000, 7000, scans=2, components=3),
        "progressive_9000.jpg": grey_jpeg(9000, 9000, scans=2),
        "scans_501.jpg": grey_jpeg(64, 64, scans=501),
        # 28 MB of RGB beside 57 MB of coefficients, had it been decoded.
        "scans_600_sequential.jpg": sequential_scans_jpeg(3072, 3072, 600),
        # 192 MB of RGB, had it been allocated.
        "cmyk.jpg": grey_jpeg(8000, 8000, components=4),
        "tall.png": tall_grey_png(178956900),
        "half.jpg": grey_jpeg(256, 256)[:-100],
        "empty.jpg": b"",
        # Its headers and nothing more: no scan to fill in.
        "no_scan.jpg": grey_jpeg(64, 64).split(b"\xff\xda")[0],
    }
    for name, data in files.items():
        (root / name).write_bytes(data)
    with open(root / "huge.jpg", "wb") as huge:  # sparse: no disk, no time
        huge.truncate(1200 * 1000 * 1000)
    return root


def refused(text):
    return "Failed to decode image: " + text


SCANS = refused("the JPEG has more scans than the limit of 500")
CMYK = refused("Unsupported color conversion request")
NO_IMAGE = refused("the image format could not be determined")
ALL_FAILED = "QuorvelEngineError: All files failed processing."
# 13400^2 RGB: the picture alone is past the limit.
PROGRESSIVE_13400 = refused("memory limit exceeded: a 13400x13400 image needs 538680000 bytes, the limit is %d"
                            % DECODE_LIMIT)
# 9000 x 7000 RGB, every coefficient of three components (1125 x 875 blocks of
# 128 bytes each) and libjpeg's rows, as the decode counts them.
PROGRESSIVE_444_PICTURE = 9000 * 7000 * 3
PROGRESSIVE_444_HELD = PROGRESSIVE_444_PICTURE + 3 * 1125 * 875 * 128 + 3 * 1125 * 64 * 4 + 9000 * 8 * 3 * 2
TOO_LARGE = "failed to read '{}': the file is larger than the limit of %d bytes" % DECODE_LIMIT
PARTIAL = "EmbedPartialFailureError: 1 of 3 files failed; use PyEngine.embed_aligned() to preserve input positions"
SKIPPED = "quorvel_engine.python", "skipping {}: "

# road, file, headroom, outcome ({} is the path), a warning naming the file, peak growth bound
ROWS = [
    ("embed", "baseline_13000.jpg", 384 * MiB, PARTIAL,
     (SKIPPED[0], SKIPPED[1] + "out of memory: 507000000 bytes could not be allocated"), None),
    ("embed", "progressive_13400.jpg", 1024 * MiB, PARTIAL, (SKIPPED[0], SKIPPED[1] + PROGRESSIVE_13400),
     REFUSAL_PEAK),
    ("day_night", "progressive_13400.jpg", 1024 * MiB, "QuorvelEngineError: " + PROGRESSIVE_13400, None,
     REFUSAL_PEAK),
    ("day_night", "progressive_444.jpg", 1024 * MiB, "day", None, PROGRESSIVE_444_HELD + ROAD_PEAK),
    ("visualize", "progressive_444.jpg", 1024 * MiB, "1 image(s)", None, PROGRESSIVE_444_HELD + ROAD_PEAK),
    ("detect", "progressive_444.jpg", 1024 * MiB, "1 result(s)", None, PROGRESSIVE_444_HELD + ROAD_PEAK),
    ("classify", "progressive_444.jpg", 1024 * MiB, "1 result(s)", None, PROGRESSIVE_444_HELD + ROAD_PEAK),
    # embed's decode workers, one per core, each reserve a stack and a heap
    # arena of address space: the headroom grows with the cores, the peak not.
    ("embed", "progressive_444.jpg", 2048 * MiB, "3 embedding(s)", None, PROGRESSIVE_444_HELD + ROAD_PEAK),
    # The detector's picture stays on the device while the crops' decode runs.
    ("pipeline", "progressive_444.jpg", 1024 * MiB, "1 result(s)", None,
     PROGRESSIVE_444_HELD + PROGRESSIVE_444_PICTURE + ROAD_PEAK),
    ("day_night", "progressive_9000.jpg", 300 * MiB,
     "QuorvelEngineError: {}: out of memory: 405432000 bytes could not be allocated", None, None),
    ("day_night", "tall.png", 768 * MiB, "night", None, 600 * MiB),
    ("detect", "scans_501.jpg", 1024 * MiB, "QuorvelEngineError: All files failed processing.",
     (SKIPPED[0], SKIPPED[1] + SCANS), None),
    ("day_night", "scans_501.jpg", 1024 * MiB, "QuorvelEngineError: " + SCANS, None, None),
    ("visualize", "scans_501.jpg", 1024 * MiB, "QuorvelEngineError: 1 of 1 visualization(s) failed",
     ("quorvel_engine.python", "visualization failed for {}: " + SCANS), None),
    ("detect", "scans_600_sequential.jpg", 1024 * MiB, ALL_FAILED, (SKIPPED[0], SKIPPED[1] + SCANS), REFUSAL_PEAK),
    ("detect, host decode", "scans_600_sequential.jpg", 1024 * MiB, ALL_FAILED, (SKIPPED[0], SKIPPED[1] + SCANS),
     REFUSAL_PEAK),
    ("classify", "scans_600_sequential.jpg", 1024 * MiB, ALL_FAILED, (SKIPPED[0], SKIPPED[1] + SCANS), REFUSAL_PEAK),
    ("embed", "scans_600_sequential.jpg", 2048 * MiB, PARTIAL, (SKIPPED[0], SKIPPED[1] + SCANS), REFUSAL_PEAK),
    ("pipeline", "scans_600_sequential.jpg", 1024 * MiB, ALL_FAILED, (SKIPPED[0], SKIPPED[1] + SCANS),
     REFUSAL_PEAK),
    ("day_night", "scans_600_sequential.jpg", 1024 * MiB, "QuorvelEngineError: " + SCANS, None, REFUSAL_PEAK),
    ("visualize", "scans_600_sequential.jpg", 1024 * MiB, "QuorvelEngineError: 1 of 1 visualization(s) failed",
     ("quorvel_engine.python", "visualization failed for {}: " + SCANS), REFUSAL_PEAK),
    ("detect", "cmyk.jpg", 1024 * MiB, ALL_FAILED, (SKIPPED[0], SKIPPED[1] + CMYK), REFUSAL_PEAK),
    ("day_night", "cmyk.jpg", 1024 * MiB, "QuorvelEngineError: " + CMYK, None, REFUSAL_PEAK),
    ("visualize", "cmyk.jpg", 1024 * MiB, "QuorvelEngineError: 1 of 1 visualization(s) failed",
     ("quorvel_engine.python", "visualization failed for {}: " + CMYK), REFUSAL_PEAK),
    ("day_night", "huge.jpg", 1024 * MiB, "QuorvelEngineError: " + TOO_LARGE, None, REFUSAL_PEAK),
    ("day_night", "/proc/self/pagemap", 1536 * MiB, "QuorvelEngineError: " + NO_IMAGE, None, REFUSAL_PEAK),
    ("detect", "/proc/self/pagemap", 1536 * MiB, ALL_FAILED, (SKIPPED[0], SKIPPED[1] + NO_IMAGE), REFUSAL_PEAK),
    ("day_night", "half.jpg", 1024 * MiB, "day",
     ("quorvel_engine_core.preprocess",
      "JPEG file {} ends before its end-of-image marker: the decoder fills in the part that is missing"), None),
    ("visualize", "empty.jpg", 1024 * MiB, "QuorvelEngineError: 1 of 1 visualization(s) failed",
     ("quorvel_engine.python", "visualization failed for {}: " + refused("the image data is empty")), None),
    ("day_night", "empty.jpg", 1024 * MiB, "QuorvelEngineError: " + refused("the image data is empty"), None, None),
]


@pytest.mark.parametrize("road, name, headroom, outcome, warning, peak_bound", ROWS,
                         ids=[row[0] + ":" + os.path.basename(row[1]) for row in ROWS])
def test_a_worst_image_fails_alone_with_its_outcome_and_a_bounded_peak(worst, road, name, headroom, outcome,
                                                                         warning, peak_bound):
    path = name if name.startswith("/") else str(worst / name)
    completed = subprocess.run([sys.executable, "-c", CHILD, road, MODELS, str(headroom), path, DAY_JPG],
                               capture_output=True, text=True, timeout=600, env=os.environ)
    assert completed.returncode == 0, completed.stderr
    row = json.loads(completed.stdout)
    assert row["outcome"] == outcome.format(path)
    if warning is not None:
        logger, text = warning
        assert [logger, text.format(path)] in row["warnings"], row["warnings"]
    if peak_bound is not None:
        assert row["peak_growth"] < peak_bound, "%d MB" % (row["peak_growth"] >> 20)


# A JPEG that ends before its first scan fails to decode: no road warns that
# the decoder fills in its missing part. Road, outcome ({} is the path), the
# warning that names the file.
NO_SCAN = refused("Invalid JPEG file structure: missing SOS marker")
NO_SCAN_ROWS = [
    ("day_night", "QuorvelEngineError: " + NO_SCAN, None),
    ("detect", "QuorvelEngineError: All files failed processing.", (SKIPPED[0], SKIPPED[1] + NO_SCAN)),
    ("visualize", "QuorvelEngineError: 1 of 1 visualization(s) failed",
     ("quorvel_engine.python", "visualization failed for {}: " + NO_SCAN)),
    ("embed", PARTIAL, (SKIPPED[0], SKIPPED[1] + NO_SCAN)),
]


@pytest.mark.parametrize("road, outcome, warning", NO_SCAN_ROWS, ids=[row[0] for row in NO_SCAN_ROWS])
def test_a_jpeg_without_a_scan_fails_without_the_fill_in_warning(worst, road, outcome, warning):
    path = str(worst / "no_scan.jpg")
    completed = subprocess.run([sys.executable, "-c", CHILD, road, MODELS, str(1024 * MiB), path, DAY_JPG],
                               capture_output=True, text=True, timeout=600, env=os.environ)
    assert completed.returncode == 0, completed.stderr
    row = json.loads(completed.stdout)
    assert row["outcome"] == outcome.format(path)
    if warning is not None:
        assert [warning[0], warning[1].format(path)] in row["warnings"], row["warnings"]
    assert not [text for _, text in row["warnings"] if "end-of-image marker" in text], row["warnings"]

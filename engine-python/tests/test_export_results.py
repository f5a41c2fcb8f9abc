"""export_results: the kovabin, COCO and CSV documents of detection and
pipeline results, checked against json, csv and numpy float32 arithmetic."""
import csv
import io
import json
import math
import os
import pathlib
import resource
import signal
import subprocess
import sys
import threading
import time

import numpy
import pytest

F32 = numpy.float32
NAN = float("nan")
ODD_LABEL = 'red, "big"\nfox'

# (label, label_id, confidence, (x_min, y_min, x_max, y_max))
DEER = ("deer", 0, 0.9, (0.1, 0.2, 0.5, 0.7))
ODD = (ODD_LABEL, 5, NAN, (0.25, 0.25, 0.75, 1.0))
PERSON = ("Person", 1, 0.55, (0.0, 0.0, 0.3, 0.6))
ANIMAL = ("animal", 0, 0.8, (0.125, 0.1, 0.4, 0.4))
HUMAN = ("human", 1, 0.7, (0.5, 0.5, 0.6, 0.9))
FOX_CLASS = ("red_fox", 17, 0.6)
CROP_FAILURE = (0, 2, None, "crop too small")
CROP = ((0.125, 0.1, 0.4, 0.4), 176, 144, 0)


def flattened(detection, classification):
    """What a pipeline detection exports as: the classifier's label, id and score, the detector's box."""
    if classification is None:
        return detection
    return classification + (detection[3],)


@pytest.fixture
def batch(testing):
    """(items, per image: (path, width, height, exported detections)) for a batch of three
    images: detections with an odd label and a NaN score, an empty image, and a pipeline
    result with and without a classification."""
    pipeline = testing.make_pipeline_result(
        "adhoc:md+species", 640, 480, 9.0,
        [(ANIMAL, FOX_CLASS, CROP, None), (HUMAN, None, None, CROP_FAILURE)],
        ("md", "5.0", None), ("species", None, None))
    items = [
        ("cam/a.jpg", testing.make_detect_result("md", 640, 480, 3.0, [DEER, ODD, PERSON])),
        ("cam/empty.jpg", testing.make_detect_result("md", 320, 240, 1.0, [])),
        ("cam/ü b.jpg", pipeline),
    ]
    images = [
        ("cam/a.jpg", 640, 480, [DEER, ODD, PERSON]),
        ("cam/empty.jpg", 320, 240, []),
        ("cam/ü b.jpg", 640, 480, [flattened(ANIMAL, FOX_CLASS), HUMAN]),
    ]
    return items, images


def json_float(value):
    """The JSON value of a 32-bit float: the widened double, None for NaN."""
    widened = float(F32(value))
    return None if math.isnan(widened) else widened


def assert_canonical_layout(document):
    """Two-space indent, keys in byte order, escapes as json writes them (numbers here lie in [1e-4, 1e16))."""
    assert json.dumps(json.loads(document), indent=2, sort_keys=True, ensure_ascii=False) == document


def kovabin_category(label):
    return {"human": "2", "person": "2", "car": "3", "vehicle": "3"}.get(label.lower(), "1")


def test_kovabin_document(core, batch):
    items, images = batch
    document = core.export_results(items, "kovabin", model_id="md-v5")
    assert_canonical_layout(document)
    expected_images = []
    for path, _, _, detections in images:
        confidences = [F32(score) for _, _, score, _ in detections if not math.isnan(score)]
        expected_images.append({
            "detections": [{
                "bbox": [json_float(x0), json_float(y0), float(F32(x1) - F32(x0)), float(F32(y1) - F32(y0))],
                "category": kovabin_category(label),
                "conf": json_float(score),
            } for label, _, score, (x0, y0, x1, y1) in detections],
            "file": path,
            "max_detection_conf": float(max(confidences, default=F32(0.0))),
        })
    assert json.loads(document) == {
        "detection_categories": {"1": "animal", "2": "person", "3": "vehicle"},
        "images": expected_images,
        "info": {"detector": "md-v5", "format_version": "1.5"},
    }


def test_coco_document(core, batch):
    items, images = batch
    document = core.export_results(items, "coco")
    assert_canonical_layout(document)
    annotations = []
    for image_id, (_, width, height, detections) in enumerate(images, start=1):
        w, h = F32(width), F32(height)
        for label, label_id, score, (x0, y0, x1, y1) in detections:
            box_w, box_h = (F32(x1) - F32(x0)) * w, (F32(y1) - F32(y0)) * h
            annotations.append({
                "area": float(box_w * box_h),
                "bbox": [float(F32(x0) * w), float(F32(y0) * h), float(box_w), float(box_h)],
                "category_id": label_id,
                "id": len(annotations) + 1,
                "image_id": image_id,
                "iscrowd": 0,
                "score": json_float(score),
            })
    assert json.loads(document) == {
        "annotations": annotations,
        "categories": [{"id": 0, "name": "deer"}, {"id": 1, "name": "Person"}, {"id": 5, "name": ODD_LABEL},
                       {"id": 17, "name": "red_fox"}],
        "images": [{"file_name": path, "height": height, "id": image_id, "width": width}
                   for image_id, (path, width, height, _) in enumerate(images, start=1)],
    }


def csv_number(value):
    widened = float(F32(value))
    return "NaN" if math.isnan(widened) else "%.6f" % widened


def test_csv_document(core, batch):
    items, images = batch
    document = core.export_results(items, "csv")
    assert "\r" not in document
    assert document.endswith("\n")
    rows = list(csv.reader(io.StringIO(document, newline="")))
    expected = [["file", "label", "confidence", "x_min", "y_min", "x_max", "y_max"]]
    for path, _, _, detections in images:
        for label, _, score, box in detections:
            expected.append([path, label] + [csv_number(value) for value in (score,) + box])
    assert rows == expected
    assert '"red, ""big""\nfox"' in document


def test_collision_warning_goes_to_standard_error(core, testing, capfd):
    result = testing.make_detect_result("md", 4, 4, 0.0, [("cat", 3, 0.5, (0, 0, 1, 1)), ("dog", 3, 0.5, (0, 0, 1, 1)),
                                                          ("bird", 3, 0.5, (0, 0, 1, 1))])
    document = core.export_results([("a.jpg", result)], "coco")
    assert json.loads(document)["categories"] == [{"id": 3, "name": "cat"}]
    assert capfd.readouterr().err == (
        "warning: to_coco label_id=3 collision \u2014 first-seen label \"cat\" kept; subsequent label \"dog\" dropped. "
        "This typically indicates mixing detector and classifier namespaces in pipeline output; see to_coco doc for "
        "the namespace invariant.\n")


def test_empty_batches_and_optional_model_id(core):
    assert core.export_results([], "csv") == "file,label,confidence,x_min,y_min,x_max,y_max\n"
    assert core.export_results((), "coco", model_id="ignored") == (
        '{\n  "annotations": [],\n  "categories": [],\n  "images": []\n}')
    assert json.loads(core.export_results([], "kovabin", model_id=""))["info"] == {"detector": "", "format_version": "1.5"}


@pytest.mark.parametrize("export_format, model_id", [("kovabin", "md"), ("coco", None), ("csv", None)])
def test_output_file_holds_exactly_the_returned_text(core, batch, tmp_path, export_format, model_id):
    items, _ = batch
    target = tmp_path / ("out." + export_format)
    target.write_text("an older, longer document that must go entirely")
    returned = core.export_results(items, export_format, output=str(target), model_id=model_id)
    assert target.read_bytes() == returned.encode("utf-8")
    assert os.listdir(tmp_path) == [target.name]


def exportable(testing):
    return testing.make_detect_result("md", 4, 4, 0.0, [])


def not_exportable(testing):
    return testing.make_classify_result("cls", 4, 4, 0.0, [("fox", 1, 0.5)])


NOT_EXPORTABLE = ("export() supports DetectResult and PipelineResult only \u2014 AudioResult and ClassifyResult "
                  "are not exportable")

# (arguments from testing module, exception class name, message, note), in the order the checks run.
FAILURES = [
    (lambda t: ("a.jpg", "csv"), "TypeError", "a str cannot be taken as a list; pass a list of (str, result) tuples",
     "items"),
    (lambda t: (5, "csv"), "TypeError", "expected a sequence of (str, result) tuples, not int", "items"),
    (lambda t: ([["a.jpg", exportable(t)]], "csv"), "TypeError", "expected a (str, result) tuple, not list", "items"),
    (lambda t: ([("a.jpg",)], "csv"), "TypeError", "expected a (str, result) tuple, not tuple", "items"),
    (lambda t: ([(pathlib.PurePosixPath("a.jpg"), exportable(t))], "csv"), "TypeError",
     "expected str, not PurePosixPath", "items"),
    (lambda t: ([(b"a.jpg", exportable(t))], "Csv"), "TypeError", "expected str, not bytes", "items"),
    (lambda t: ([], b"csv"), "TypeError", "expected str, not bytes", "format"),
    (lambda t: ([], "json", pathlib.PurePosixPath("out")), "TypeError", "expected str, not PurePosixPath", "output"),
    (lambda t: ([], "json", None, 5), "TypeError", "expected str, not int", "model_id"),
    (lambda t: ([("a.jpg", not_exportable(t))], "CSV"), "QuorvelEngineError",
     "unsupported export format 'CSV' \u2014 expected 'kovabin', 'coco', or 'csv'", None),
    (lambda t: ([], "kovabin "), "QuorvelEngineError",
     "unsupported export format 'kovabin ' \u2014 expected 'kovabin', 'coco', or 'csv'", None),
    (lambda t: ([("a.jpg", exportable(t)), ("b.jpg", not_exportable(t))], "kovabin"), "QuorvelEngineError",
     NOT_EXPORTABLE, None),
    (lambda t: ([("a.jpg", None)], "csv"), "QuorvelEngineError", NOT_EXPORTABLE, None),
    (lambda t: ([("a.wav", t.make_audio_result("bird", 3.0, 1.0, 3.0, 16000, 0.0, []))], "coco"),
     "QuorvelEngineError", NOT_EXPORTABLE, None),
    (lambda t: ([("a.jpg", exportable(t))], "kovabin"), "QuorvelEngineError",
     "model_id is required for kovabin format", None),
]


@pytest.mark.parametrize("arguments, class_name, message, parameter", FAILURES)
def test_failures_in_check_order(core, testing, arguments, class_name, message, parameter):
    expected_class = TypeError if class_name == "TypeError" else getattr(core, class_name)
    with pytest.raises(BaseException) as raised:
        core.export_results(*arguments(testing))
    assert type(raised.value) is expected_class
    assert raised.value.args == (message,)
    expected_notes = ["while processing '%s'" % parameter] if parameter else []
    assert getattr(raised.value, "__notes__", []) == expected_notes


def test_unwritable_output_raises_and_keeps_the_folder(core, tmp_path):
    (tmp_path / "a_file").write_text("kept")
    target = tmp_path / "a_file" / "out.csv"
    with pytest.raises(core.QuorvelEngineError) as raised:
        core.export_results([], "csv", output=str(target))
    assert raised.value.args == ("failed to write export to '%s': Not a directory (os error 20)" % target,)
    assert os.listdir(tmp_path) == ["a_file"]
    assert (tmp_path / "a_file").read_text() == "kept"


def test_failed_write_keeps_the_old_file_and_leaves_no_temporary(core, batch, tmp_path):
    """A file-size limit makes the write fail half way (EFBIG once SIGXFSZ is ignored)."""
    items, _ = batch
    target = tmp_path / "out.json"
    target.write_text("old document")
    previous_limit = resource.getrlimit(resource.RLIMIT_FSIZE)
    previous_handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (16, previous_limit[1]))
    try:
        with pytest.raises(core.QuorvelEngineError) as raised:
            core.export_results(items, "csv", output=str(target))
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, previous_limit)
        signal.signal(signal.SIGXFSZ, previous_handler)
    assert raised.value.args == (f"failed to write export to '{target}': cannot make a temporary file in "
                                 f"'{tmp_path}' to replace the file: File too large (os error 27)",)
    assert target.read_text() == "old document"
    assert os.listdir(tmp_path) == ["out.json"]


def test_signature_and_docstring(core):
    assert core.export_results.__text_signature__ == "(items, format, output=None, model_id=None)"
    assert core.export_results.__doc__ == (
        "Export detection/pipeline results to kovabin, coco, or csv. No engine initialization required.")


# Results of many detections, built cheaply: one result object shared by every item.
def many_detections(testing, results, detections_each):
    shared = testing.make_detect_result("md", 640, 480, 1.0, [DEER, PERSON] * (detections_each // 2))
    return [(f"/traps/camera_{index}.jpg", shared) for index in range(results)]


# Detections per format: an export of about a second, small enough to keep the test short.
LARGE_EXPORTS = [("csv", 400_000), ("coco", 150_000), ("kovabin", 150_000)]
# What each format writes once per detection.
ROW_MARKS = {"csv": "\n", "coco": '"iscrowd"', "kovabin": '"conf"'}


@pytest.mark.parametrize("export_format, detections", LARGE_EXPORTS)
def test_other_threads_run_while_an_export_builds_its_document(core, testing, export_format, detections):
    # A thread that notes the time every millisecond: while the export holds
    # the interpreter lock it notes nothing. Its longest silence is compared
    # with the export's own length, never with a fixed time: the lock is held
    # only to take the items and to make the str of the finished text, a copy
    # at memory speed.
    items = many_detections(testing, 20, detections // 20)
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    while not ticks:
        time.sleep(0.001)
    began = time.perf_counter()
    document = core.export_results(items, export_format, model_id="md")
    ended = time.perf_counter()
    done.set()
    ticker.join()
    assert document.count(ROW_MARKS[export_format]) >= detections
    during = [began] + [moment for moment in ticks if began < moment < ended] + [ended]
    longest_silence = max(later - earlier for earlier, later in zip(during, during[1:]))
    assert longest_silence < (ended - began) / 2, (longest_silence, ended - began, len(during))


PEAK_CHILD = r"""
import sys
import quorvel_engine._quorvel_engine_core as core
import _quorvel_engine_testing as testing


def peak_bytes():
    # This process's own peak (ru_maxrss would count the parent's, inherited
    # through fork and exec).
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) * 1024


export_format, detections = sys.argv[1], int(sys.argv[2])
shared = testing.make_detect_result("md", 640, 480, 1.0, [("deer", 0, 0.9, (0.1, 0.2, 0.5, 0.7))] * (detections // 20))
items = [(f"/traps/camera_{index}.jpg", shared) for index in range(20)]
before = peak_bytes()
document = core.export_results(items, export_format, model_id="md")
print(peak_bytes() - before, len(document))
"""


# Detections per format: some 28 MB of text each.
PEAK_EXPORTS = [("csv", 400_000), ("coco", 120_000), ("kovabin", 120_000)]


@pytest.mark.parametrize("export_format, detections", PEAK_EXPORTS)
def test_an_export_holds_a_small_multiple_of_its_text(export_format, detections):
    # In a process of its own, whose peak before the export is its results':
    # the export adds the text (a growing text copies itself at most into
    # twice its length) and the str made of it, about twice the text; the
    # objects of a JSON document are never all held.
    # The timeout only turns a hang into a failure; nothing here measures time.
    completed = subprocess.run([sys.executable, "-c", PEAK_CHILD, export_format, str(detections)],
                               capture_output=True, text=True, timeout=300)
    assert completed.returncode == 0, completed.stderr
    added, text = (int(value) for value in completed.stdout.split())
    assert text > 16 << 20
    assert added < 2.5 * text, (added, text)

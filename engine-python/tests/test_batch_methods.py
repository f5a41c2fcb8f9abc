"""detect and classify: the batch loop, its warnings, callbacks and errors."""
import logging

import pytest

from engine_fixtures import (DAY_JPG, DAY_PNG, NOT_AN_IMAGE, StopHere, engine, event_log, model_dir,  # noqa: F401
                             raising_callback, root_log)

BAD = NOT_AN_IMAGE


SKIP_BAD = ("warn", "skipping %s: Failed to decode image: the image format could not be determined" % BAD)


def test_detect_over_bad_good_bad(engine, event_log):
    paths = [BAD, DAY_PNG, BAD]
    results = engine.detect(paths, "animals", progress_callback=event_log.callback)
    assert event_log.events == [
        SKIP_BAD, ("cb", 0, 3, BAD),
        ("cb", 1, 3, DAY_PNG),
        SKIP_BAD, ("cb", 2, 3, BAD),
        ("warn", "2 file(s) skipped due to errors"),
    ]
    assert len(results) == 1
    result = results[0]
    assert type(result).__name__ == "DetectResult"
    assert (result.model_id, result.image_size) == ("animals", (64, 48))
    assert [(d.label, d.label_id, round(d.confidence, 6)) for d in result.detections] == [("dog", 1, 0.9)]


def test_classify_keeps_input_order_and_counts_failures(engine, event_log):
    paths = [DAY_PNG, BAD, DAY_JPG, BAD, DAY_PNG]
    results = engine.classify(paths, "species", top_k=2, progress_callback=event_log.callback)
    assert [event for event in event_log.events if event[0] == "cb"] == [
        ("cb", index, 5, path) for index, path in enumerate(paths)]
    assert event_log.events[-1] == ("warn", "2 file(s) skipped due to errors")
    assert [(r.model_id, r.image_size) for r in results] == [("species", (64, 48))] * 3
    assert [[c.label for c in r.classifications] for r in results] == [["bat", "owl"]] * 3


def test_every_file_failing(core, engine, event_log):
    with pytest.raises(core.QuorvelEngineError) as raised:
        engine.detect([DAY_PNG, DAY_JPG, DAY_PNG], "animals", threshold=5.0)
    assert str(raised.value) == "All files failed processing."
    refusal = ": ONNX Runtime error: confidence threshold must be finite and in [0.0, 1.0], got 5"
    assert event_log.events == [("warn", "skipping " + path + refusal) for path in (DAY_PNG, DAY_JPG, DAY_PNG)] + [
        ("warn", "3 file(s) skipped due to errors")]


@pytest.mark.parametrize("exception", [StopHere("stop"), KeyboardInterrupt()])
def test_callback_exception_ends_the_batch(engine, event_log, exception):
    with pytest.raises(BaseException) as raised:
        engine.classify([DAY_PNG, BAD, DAY_PNG, BAD], "species",
                        progress_callback=raising_callback(event_log, 1, exception))
    assert raised.value is exception
    assert event_log.events == [("cb", 0, 4, DAY_PNG), SKIP_BAD, ("cb", 1, 4, BAD)]


def test_callback_that_is_not_callable(engine, event_log):
    with pytest.raises(TypeError) as raised:
        engine.detect([DAY_PNG, DAY_PNG], "animals", progress_callback=5)
    assert str(raised.value) == "'int' object is not callable"
    assert event_log.events == []


def test_empty_paths_still_obtain_the_model(core, engine, event_log, model_dir):
    assert engine.detect([], "animals", progress_callback=event_log.callback) == []
    assert engine.classify((), "species") == []
    with pytest.raises(core.QuorvelEngineError) as raised:
        engine.detect([], "missing", progress_callback=event_log.callback)
    assert str(raised.value) == "Model manifest not found: %s/missing/manifest.toml" % model_dir
    assert event_log.events == []


def test_same_path_twice_and_model_id_as_given(engine):
    results = engine.detect(paths=[DAY_PNG, DAY_PNG], model="animals", max_detections=0)
    assert [(r.model_id, len(r.detections)) for r in results] == [("animals", 0), ("animals", 0)]


def test_argument_conversion(engine, event_log):
    cases = [
        (engine.detect, (DAY_PNG, "animals"), {}, TypeError, "paths"),
        (engine.detect, ([DAY_PNG, 3], "animals"), {}, TypeError, "paths"),
        (engine.detect, ([DAY_PNG], None), {}, TypeError, "model"),
        (engine.detect, ([DAY_PNG], "animals"), {"threshold": "high"}, TypeError, "threshold"),
        (engine.detect, ([DAY_PNG], "animals"), {"max_detections": -1}, OverflowError, "max_detections"),
        (engine.detect, ([DAY_PNG], "animals"), {"max_detections": 2 ** 32}, OverflowError, "max_detections"),
        (engine.classify, ([DAY_PNG], "species"), {"top_k": 2 ** 32}, OverflowError, "top_k"),
        (engine.classify, ([DAY_PNG], "species"), {"top_k": 1.0}, TypeError, "top_k"),
    ]
    for method, args, kwargs, exception, parameter in cases:
        with pytest.raises(exception) as raised:
            method(*args, progress_callback=event_log.callback, **kwargs)
        assert type(raised.value) is exception, (parameter, raised.value)
        assert raised.value.__notes__ == ["while processing '%s'" % parameter]
    assert event_log.events == []
    with pytest.raises(TypeError) as raised:
        engine.detect([DAY_PNG], "animals", frames=2)
    assert str(raised.value) == "detect() got an unexpected keyword argument 'frames'"


@pytest.fixture
def warning_log():
    with root_log(logging.WARNING) as log:
        yield log


FALLBACK = "nvjpeg decode failed; falling back to CPU decode (libjpeg-turbo/libpng) error=Failed to decode image: "


def decode_warning(reason):
    return ("quorvel_engine_gpu.decode", FALLBACK + reason)


def skipped(path, message):
    return ("quorvel_engine.python", "skipping %s: %s" % (path, message))


@pytest.fixture
def mixed_paths(tmp_path):
    """A good JPEG, a PNG (the decoder's fallback), a missing file, a file
    that is no image, a truncated JPEG, and the good JPEG again."""
    truncated = tmp_path / "truncated.jpg"
    with open(DAY_JPG, "rb") as source:
        truncated.write_bytes(source.read()[:40])
    return [DAY_JPG, DAY_PNG, str(tmp_path / "missing.jpg"), BAD, str(truncated), DAY_JPG]


def mixed_batch_events(paths, last=None):
    """The warnings and callbacks of a batch over mixed_paths, up to the callback of `last`."""
    per_file = [
        [],
        [decode_warning("nvjpegGetImageInfo failed: status=3")],
        [skipped(paths[2], "Image file not found: " + paths[2])],
        [decode_warning("nvjpegGetImageInfo failed: status=3"),
         skipped(BAD, "Failed to decode image: the image format could not be determined")],
        # Cut in its headers: no picture for the decoder to fill in, and no warning that it does.
        [decode_warning("nvjpeg reported zero width or height"),
         skipped(paths[4], "Failed to decode image: the JPEG data holds no image")],
        [],
    ]
    events = []
    for index, path in enumerate(paths):
        events += per_file[index] + [("cb", index, len(paths), path)]
        if index == last:
            return events
    return events + [("quorvel_engine.python", "3 file(s) skipped due to errors")]


def detections_of(result):
    return [(d.label, d.label_id, d.confidence, d.bbox.x_min, d.bbox.y_min, d.bbox.x_max, d.bbox.y_max)
            for d in result.detections]


def classes_of(result):
    return [(c.label, c.label_id, c.confidence) for c in result.classifications]


def test_a_mixed_batch_keeps_the_records_and_log_order_of_one_file_at_a_time(engine, mixed_paths, warning_log):
    detected = engine.detect(mixed_paths, "animals", progress_callback=warning_log.callback)
    assert warning_log.events == mixed_batch_events(mixed_paths)
    good = [mixed_paths[0], mixed_paths[1], mixed_paths[5]]
    assert [(r.image_size, detections_of(r)) for r in detected] == [
        (r.image_size, detections_of(r)) for path in good for r in engine.detect([path], "animals")]

    del warning_log.events[:]
    classified = engine.classify(mixed_paths, "species", top_k=2, progress_callback=warning_log.callback)
    assert warning_log.events == mixed_batch_events(mixed_paths)
    assert [(r.image_size, classes_of(r)) for r in classified] == [
        (r.image_size, classes_of(r)) for path in good for r in engine.classify([path], "species", top_k=2)]


@pytest.mark.parametrize("method, model", [("detect", "animals"), ("classify", "species")])
def test_a_callback_that_raises_leaves_no_trace_of_the_next_file(engine, mixed_paths, warning_log, method, model):
    # The file after the raising callback (the PNG) warns as it is decoded.
    with pytest.raises(StopHere):
        getattr(engine, method)(mixed_paths, model,
                                progress_callback=raising_callback(warning_log, 0, StopHere("stop")))
    assert warning_log.events == mixed_batch_events(mixed_paths, last=0)

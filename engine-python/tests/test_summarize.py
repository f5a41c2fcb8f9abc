"""summarize: counts and confidence statistics of detection results as an ordered dictionary."""
import numpy
import pytest

NAN = float("nan")
BOX = (0.0, 0.0, 1.0, 1.0)
KEYS = ["total_images", "images_with_detections", "empty_images", "total_detections", "confidence_min",
        "confidence_max", "confidence_mean", "per_category"]
CATEGORY_KEYS = ["count", "confidence_mean", "confidence_min", "confidence_max"]


def f32(value):
    return float(numpy.float32(value))


def results_of(testing, *detection_lists):
    return [testing.make_detect_result("md", 8, 8, 0.0, [(label, 0, score, BOX) for label, score in detections])
            for detections in detection_lists]


def test_empty_list(core):
    summary = core.summarize([])
    assert list(summary) == KEYS
    assert summary == {"total_images": 0, "images_with_detections": 0, "empty_images": 0, "total_detections": 0,
                       "confidence_min": 0.0, "confidence_max": 0.0, "confidence_mean": 0.0, "per_category": {}}


def test_nan_confidences_count_but_leave_the_statistics(core, testing):
    summary = core.summarize(results_of(testing, [("deer", NAN)], [], [("deer", NAN), ("fox", NAN)]))
    assert summary == {"total_images": 3, "images_with_detections": 2, "empty_images": 1, "total_detections": 3,
                       "confidence_min": 0.0, "confidence_max": 0.0, "confidence_mean": 0.0, "per_category": {}}


def test_statistics_overall_and_per_label(core, testing):
    summary = core.summarize(tuple(results_of(testing, [("cat", 0.2), ("Cat", 0.7)], [("cat", 0.4), ("cat", 0.9)])))
    # The 32-bit values summed in double precision, the mean rounded to 32 bits.
    cat_mean = f32(sum(float(numpy.float32(v)) for v in (0.2, 0.4, 0.9)) / 3)
    overall_mean = f32(sum(float(numpy.float32(v)) for v in (0.2, 0.7, 0.4, 0.9)) / 4)
    assert cat_mean == 0.5
    assert summary == {
        "total_images": 2, "images_with_detections": 2, "empty_images": 0, "total_detections": 4,
        "confidence_min": f32(0.2), "confidence_max": f32(0.9), "confidence_mean": overall_mean,
        "per_category": {
            "cat": {"count": 3, "confidence_mean": cat_mean, "confidence_min": f32(0.2), "confidence_max": f32(0.9)},
            "Cat": {"count": 1, "confidence_mean": f32(0.7), "confidence_min": f32(0.7), "confidence_max": f32(0.7)},
        },
    }
    assert summary["confidence_max"] == 0.8999999761581421
    assert list(summary) == KEYS
    assert list(summary["per_category"]) == ["cat", "Cat"]
    assert all(list(category) == CATEGORY_KEYS for category in summary["per_category"].values())
    assert type(summary["total_images"]) is int and type(summary["per_category"]["cat"]["count"]) is int


@pytest.mark.parametrize("argument, message", [
    ("results", "a str cannot be taken as a list; pass a list of DetectResult"),
    (7, "expected a sequence of DetectResult, not int"),
    ([None], "expected DetectResult, not NoneType"),
])
def test_wrong_types(core, argument, message):
    with pytest.raises(TypeError) as raised:
        core.summarize(argument)
    assert raised.value.args == (message,)
    assert raised.value.__notes__ == ["while processing 'results'"]


def test_pipeline_and_classify_results_are_refused(core, testing):
    pipeline = testing.make_pipeline_result("p", 4, 4, 0.0, [], ("md", None, None), None)
    classify = testing.make_classify_result("cls", 4, 4, 0.0, [])
    for refused, name in [(pipeline, "PipelineResult"), (classify, "ClassifyResult")]:
        with pytest.raises(TypeError) as raised:
            core.summarize(results_of(testing, []) + [refused])
        assert raised.value.args == ("expected DetectResult, not %s" % name,)


def test_signature_and_docstring(core):
    assert core.summarize.__text_signature__ == "(results)"
    assert core.summarize.__doc__ == "Summarize detection results. No engine initialization required."

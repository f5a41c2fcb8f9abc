"""Every result class and every engine exception class pickles and unpickles
to an object of the same class with the same values (hidden fields included),
so that results and errors cross process boundaries (multiprocessing)."""
import copy
import pickle

import numpy
import pytest

from quorvel_engine._quorvel_engine_core import QuorvelEngineError

DEER = ("deer", 3, 0.9, (0.1, 0.2, 0.5, 0.75), (64, 96, 320, 360))
FOX = ("fox", 7, 0.25, (0.0, 0.0, 1.0, 1.0))
SEGMENTS = [(0.0, 1.5, 0.75, [(2, "wren", 0.75), (0, None, 0.125)]), (1.5, 3.0, 0.5, [])]
EVENTS = [(1.0, 2.0, 20000.0, 45000.0, 1.25, 30000.0, 0.875, [(1, "pipistrelle", 0.875)])]


def pipeline_result(testing):
    detections = [
        (DEER[:4], ("red deer", 4, 0.875), ((0.1, 0.2, 0.5, 0.75), 256, 264, 0), None),
        (FOX, None, ((0.0, 0.0, 1.0, 1.0), 640, 480, 1), (1, 4, "species", "inference failed")),
    ]
    return testing.make_pipeline_result("named", 640, 480, 20.0, detections, ("md", "5.0", "ab" * 32),
                                        ("species", None, None), "overhead_detector")


# (name, build(testing) -> a result object of the class of that name)
RESULTS = [
    ("BBox", lambda t: t.make_bbox(0.1, 0.2, 0.3, 0.4)),
    ("Detection", lambda t: t.make_detect_result("md", 640, 480, 1.0, [DEER]).detections[0]),
    ("DetectResult", lambda t: t.make_detect_result("md", 640, 480, 12.5, [DEER, FOX], "overhead_detector")),
    ("Classification", lambda t: t.make_classify_result("sp", 8, 6, 1.0, [("lynx", 1, 0.9)]).top1),
    ("ClassifyResult", lambda t: t.make_classify_result("sp", 320, 240, 3.0, [("lynx", 1, 0.9), ("cat", 0, 0.05)])),
    ("EmbedResult", lambda t: t.make_embed_result([0.5, -1.0, 2.25], True, 2, "clip", "v1", "beef", 64, 48, 4.5)[0]),
    ("PipelineCropRegion", lambda t: pipeline_result(t).detections[0].crop),
    ("PipelineFailure", lambda t: pipeline_result(t).detections[1].failure),
    ("PipelineStageProvenance", lambda t: pipeline_result(t).stage_provenance.detector),
    ("PipelineProvenance", lambda t: pipeline_result(t).stage_provenance),
    ("PipelineDetection", lambda t: pipeline_result(t).detections[0]),
    ("PipelineResult", pipeline_result),
    ("AudioClass", lambda t: t.make_audio_result("birds", 3.0, 1.5, 3.0, 48000, 7.0, SEGMENTS).segments[0].classes[1]),
    ("AudioSegment", lambda t: t.make_audio_result("birds", 3.0, 1.5, 3.0, 48000, 7.0, SEGMENTS).segments[0]),
    ("AudioResult", lambda t: t.make_audio_result("birds", 3.0, 1.5, 12.345, 48000, 7.0, SEGMENTS)),
    ("AudioEvent", lambda t: t.make_audio_event_result("bats", 10.0, 9.5, 256000, 1.0, 1.0, 30.0, EVENTS).events[0]),
    ("AudioEventResult", lambda t: t.make_audio_event_result("bats", 10.0, 9.5, 256000, 1.0, 1.0, 30.0, EVENTS)),
    ("ModelInfo", lambda t: t.make_model_info("clip-b32", "image_encoder", True, "1.2", "CLIP encoder", "ab" * 32,
                                               2**40, "v2", 512, True, 1)),
]


def values(item):
    """Everything a result object shows, nested objects included."""
    if isinstance(item, (list, tuple)):
        return [values(element) for element in item]
    if isinstance(item, numpy.ndarray):
        return (item.dtype.str, item.tolist())
    if type(item).__module__ != "quorvel_engine._quorvel_engine_core":
        return item
    shown = {name: values(getattr(item, name)) for name, attribute in vars(type(item)).items()
             if type(attribute).__name__ == "getset_descriptor"}
    text = repr(item) if type(item).__repr__ is not object.__repr__ else None  # not the address
    return type(item), text, shown


def test_the_table_covers_every_result_class(core):
    classes = {name for name, value in vars(core).items()
               if isinstance(value, type) and value.__module__ == "quorvel_engine._quorvel_engine_core"}
    assert classes - {"PyEngine"} == {name for name, _ in RESULTS}


@pytest.mark.parametrize(("name", "build"), RESULTS, ids=[name for name, _ in RESULTS])
@pytest.mark.parametrize("protocol", [2, pickle.HIGHEST_PROTOCOL])
def test_results_round_trip(core, testing, name, build, protocol):
    original = build(testing)
    assert type(original) is getattr(core, name)
    restored = pickle.loads(pickle.dumps(original, protocol))
    assert restored is not original
    assert values(restored) == values(original)
    assert values(copy.deepcopy(original)) == values(original)


def test_hidden_fields_round_trip(testing):
    for result in (testing.make_detect_result("md", 4, 4, 1.0, [DEER], "overhead_detector"), pipeline_result(testing)):
        assert testing.hidden_model_type(pickle.loads(pickle.dumps(result))) == "overhead_detector"
    # The pixel box of a detection is not carried by result objects, so a
    # round trip through the native record shows the same detection.
    restored = pickle.loads(pickle.dumps(testing.make_detect_result("md", 4, 4, 1.0, [DEER])))
    assert values(testing.native_round_trip(restored).detections) == values(restored.detections)


def test_an_embedding_keeps_its_current_values(testing):
    result, _ = testing.make_embed_result([1.0, 2.0], False, 0, "clip", "v1", "beef", 4, 4, 1.0)
    result.vector[1] = 8.5
    restored = pickle.loads(pickle.dumps(result))
    assert restored.vector.dtype == numpy.float32
    assert restored.vector.tolist() == [1.0, 8.5]


@pytest.mark.parametrize("bad", [b"", b"\x01", 5])
def test_restoring_other_bytes_is_refused(core, bad):
    with pytest.raises(ValueError if isinstance(bad, bytes) else TypeError):
        core.DetectResult._from_bytes(bad)


EXCEPTIONS = ["QuorvelEngineError", "TrtUnsupportedHardware", "EmbedPartialFailureError", "EmbedAllFailedError"]


def raised_by_the_engine(core):
    try:
        core.verify_model("/nonexistent-model-directory", "md")
    except core.QuorvelEngineError as error:
        return error
    raise AssertionError("verify_model did not raise")


@pytest.mark.parametrize("name", EXCEPTIONS)
def test_exceptions_round_trip(core, name):
    original = getattr(core, name)("Inference failed: 3 of 4 files", 4)
    original.note = {"files": ["a.jpg"]}
    restored = pickle.loads(pickle.dumps(original))
    assert type(restored) is type(original)
    assert restored.args == original.args
    assert vars(restored) == vars(original)
    assert str(restored) == str(original)


def test_an_exception_raised_by_the_engine_round_trips(core):
    original = raised_by_the_engine(core)
    restored = pickle.loads(pickle.dumps(original))
    assert (type(restored), restored.args, vars(restored)) == (type(original), original.args, {})


class UserError(QuorvelEngineError):
    pass


def test_a_subclass_defined_by_the_user_pickles_by_its_own_name():
    restored = pickle.loads(pickle.dumps(UserError("x")))
    assert (type(restored), restored.args) == (UserError, ("x",))

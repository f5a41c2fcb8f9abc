"""Native errors, panics and argument conversion errors as Python exceptions."""
import pathlib

import numpy
import pytest

REJECTIONS = [
    ("hardware_unsupported_sm", "compute capability 6.1 is below 7.5", "TrtUnsupportedHardware",
     "TensorRT warm-up rejected (hardware_unsupported_sm): hardware does not support TensorRT warm-up: "
     "compute capability 6.1 is below 7.5"),
    ("trt_runtime_missing", "libnvinfer.so.10 not found", "TrtUnsupportedHardware",
     "TensorRT warm-up rejected (trt_runtime_missing): TensorRT runtime is unavailable for warm-up: "
     "libnvinfer.so.10 not found"),
    ("cpu_build", None, "TrtUnsupportedHardware",
     "TensorRT warm-up rejected (cpu_build): TensorRT warm-up is unavailable in the CPU build"),
    ("trt_not_eligible", "dynamic input shapes", "ValueError",
     "TensorRT warm-up rejected (trt_not_eligible): model is not eligible for TensorRT warm-up: dynamic input shapes"),
    ("trt_disabled", None, "ValueError", "TensorRT warm-up rejected (trt_disabled): TensorRT warm-up is disabled"),
    ("model_unloaded", None, "QuorvelEngineError", "Model has been unloaded"),
    ("invalid_manifest", "missing [model] table", "QuorvelEngineError", "Invalid manifest: missing [model] table"),
    ("engine_already_created", None, "QuorvelEngineError",
     "Engine already created. ORT Environment is process-global; only one Engine allowed."),
    ("message", "100% done {}", "QuorvelEngineError", "100% done {}"),
]


@pytest.mark.parametrize("kind, detail, class_name, message", REJECTIONS)
def test_native_errors_map_to_class_and_message(core, testing, kind, detail, class_name, message):
    expected_class = ValueError if class_name == "ValueError" else getattr(core, class_name)
    with pytest.raises(BaseException) as raised:
        testing.raise_native_error(kind, detail)
    assert type(raised.value) is expected_class
    assert raised.value.args == (message,)
    assert str(raised.value) == message
    assert isinstance(raised.value, core.QuorvelEngineError) == (class_name != "ValueError")


def test_panic_is_not_an_exception(testing):
    with pytest.raises(BaseException) as raised:
        try:
            testing.panic("index 3 out of range for 2 entries")
        except Exception:
            pytest.fail("a handler for Exception caught the panic")
    assert type(raised.value).__name__ == "PanicException"
    assert not isinstance(raised.value, Exception)
    assert raised.value.args == ("index 3 out of range for 2 entries",)


def test_panic_of_a_non_standard_exception(testing):
    with pytest.raises(BaseException) as raised:
        testing.panic(None)
    assert type(raised.value).__name__ == "PanicException"
    assert str(raised.value) == "unknown C++ exception"


@pytest.mark.parametrize("allocated, message", [
    (1 << 40, "out of memory: 1099511627776 bytes could not be allocated"),
    (None, "out of memory: an unknown number of bytes could not be allocated"),
])
def test_memory_run_out_outside_every_net_is_an_engine_error(core, testing, allocated, message):
    with pytest.raises(BaseException) as raised:
        testing.run_out_of_memory(allocated)
    assert type(raised.value) is core.QuorvelEngineError
    assert raised.value.args == (message,)


def notes_of(exception):
    return getattr(exception, "__notes__", [])


CONVERSION_FAILURES = [
    # (call, exception class, message or None for CPython's own, note or None)
    (lambda c, t: t.make_bbox(0, 0, 1, 1).to_pixels(-1, 10), OverflowError,
     "can't convert negative int to unsigned", "while processing 'width'"),
    (lambda c, t: t.make_bbox(0, 0, 1, 1).to_pixels(10, 2**32), OverflowError,
     "int too big to convert to a 32-bit unsigned integer", "while processing 'height'"),
    (lambda c, t: t.make_bbox(0, 0, 1, 1).to_pixels(1.5, 10), TypeError,
     "'float' object cannot be interpreted as an integer", "while processing 'width'"),
    (lambda c, t: t.make_bbox(0, 0, 1, 1).to_pixels(10), TypeError,
     "to_pixels() missing required argument 'height' (pos 2)", None),
    (lambda c, t: t.make_bbox(0, 0, 1, 1).to_pixels(1, 2, 3), TypeError,
     "to_pixels() takes at most 2 arguments (3 given)", None),
    (lambda c, t: t.make_bbox(0, 0, 1, 1).to_pixels(1, height=2, width=3), TypeError,
     "to_pixels() got multiple values for argument 'width'", None),
    (lambda c, t: t.make_bbox(0, 0, 1, 1).to_pixels(1, 2, depth=3), TypeError,
     "to_pixels() got an unexpected keyword argument 'depth'", None),
    (lambda c, t: c._emit_test_warn(b"text"), TypeError, "expected str, not bytes", "while processing 'msg'"),
    (lambda c, t: c._emit_test_warn(pathlib.PurePosixPath("a")), TypeError, "expected str, not PurePosixPath",
     "while processing 'msg'"),
    (lambda c, t: c._invoke_test_progress_callback(print, -1), OverflowError,
     "can't convert negative int to unsigned", "while processing 'n'"),
    (lambda c, t: t.convert_arguments("a", "paths.jpg"), TypeError,
     "a str cannot be taken as a list; pass a list of str", "while processing 'paths'"),
    (lambda c, t: t.convert_arguments("a", ["x.jpg", 1]), TypeError, "expected str, not int",
     "while processing 'paths'"),
    (lambda c, t: t.convert_arguments("a", 5), TypeError, "expected a sequence of str, not int",
     "while processing 'paths'"),
    (lambda c, t: t.convert_arguments("a", [], threshold="0.5"), TypeError, "must be real number, not str",
     "while processing 'threshold'"),
    (lambda c, t: t.convert_arguments("a", [], count=2**32), OverflowError,
     "int too big to convert to a 32-bit unsigned integer", "while processing 'count'"),
    (lambda c, t: t.convert_arguments("a", [], flag=1), TypeError, "expected bool, not int",
     "while processing 'flag'"),
    (lambda c, t: t.convert_arguments("a", [], size=-1), OverflowError, "can't convert negative int to unsigned",
     "while processing 'size'"),
    (lambda c, t: t.convert_arguments("\ud800", []), UnicodeEncodeError, None, "while processing 'text'"),
]


@pytest.mark.parametrize("call, exception_class, message, note", CONVERSION_FAILURES)
def test_conversion_failures(core, testing, call, exception_class, message, note):
    with pytest.raises(exception_class) as raised:
        call(core, testing)
    assert type(raised.value) is exception_class
    if message is not None:
        assert str(raised.value) == message
    assert notes_of(raised.value) == ([note] if note else [])


def test_conversions_that_succeed(testing):
    assert testing.convert_arguments("a", ("x.jpg", "y.jpg")) == ("a", ["x.jpg", "y.jpg"], None, None, False, 0)
    converted = testing.convert_arguments(
        text="é", paths=[], threshold=0.1, count=2**32 - 1, flag=numpy.bool_(True), size=2**64 - 1)
    assert converted == ("é", [], float(numpy.float32(0.1)), 2**32 - 1, True, 2**64 - 1)
    assert testing.convert_arguments("a", [], threshold=None, count=None, flag=False)[2:5] == (None, None, False)


def test_keyword_arguments_bind_by_name(testing):
    bbox = testing.make_bbox(0.25, 0.5, 0.75, 1.0)
    assert bbox.to_pixels(height=480, width=640) == bbox.to_pixels(640, 480) == (160, 240, 480, 480)

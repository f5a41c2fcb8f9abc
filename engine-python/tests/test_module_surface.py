"""The module's attributes, classes and exception classes as Python sees them."""
import subprocess
import sys
import weakref

import pytest

RESULT_CLASSES = [
    "BBox", "Detection", "DetectResult", "Classification", "ClassifyResult", "EmbedResult",
    "PipelineCropRegion", "PipelineFailure", "PipelineStageProvenance", "PipelineProvenance",
    "PipelineDetection", "PipelineResult", "AudioClass", "AudioSegment", "AudioResult", "AudioEvent",
    "AudioEventResult", "ModelInfo",
]
EXCEPTION_CLASSES = ["QuorvelEngineError", "TrtUnsupportedHardware", "EmbedPartialFailureError", "EmbedAllFailedError"]


def test_attributes_in_registration_order(core):
    public = [name for name in vars(core) if not name.startswith("__")]
    functions = ["hash_file", "day_night", "verify_model", "summarize", "visualize", "visualize_audio",
                 "export_results", "_emit_test_warn", "_invoke_test_progress_callback", "_restore_engine_error"]
    assert public == EXCEPTION_CLASSES + ["PyEngine"] + functions + RESULT_CLASSES


def test_module_name_and_empty_docstring(core):
    assert core.__name__ == "quorvel_engine._quorvel_engine_core"
    assert core.__doc__ == ""


def test_exception_classes(core):
    assert core.QuorvelEngineError.__bases__ == (Exception,)
    for name in EXCEPTION_CLASSES[1:]:
        assert getattr(core, name).__bases__ == (core.QuorvelEngineError,)
    for name in EXCEPTION_CLASSES:
        exception_class = getattr(core, name)
        assert exception_class.__module__ == "_quorvel_engine_core"
        assert exception_class.__name__ == name
        assert exception_class.__doc__ is None


def test_reimport_keeps_the_same_classes():
    script = (
        "import sys, importlib\n"
        "import quorvel_engine._quorvel_engine_core as first\n"
        "del sys.modules['quorvel_engine._quorvel_engine_core']\n"
        "second = importlib.import_module('quorvel_engine._quorvel_engine_core')\n"
        "assert second is not first\n"
        "names = ['QuorvelEngineError', 'TrtUnsupportedHardware', 'BBox', 'ModelInfo']\n"
        "print(all(getattr(first, n) is getattr(second, n) for n in names))\n"
    )
    completed = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout == "True\n"


def test_function_signatures(core):
    assert core._emit_test_warn.__text_signature__ == "(msg)"
    assert core._invoke_test_progress_callback.__text_signature__ == "(cb, n)"
    assert core.hash_file.__text_signature__ == "(path)"
    assert core.day_night.__text_signature__ == "(path)"
    assert core.verify_model.__text_signature__ == "(model_dir, model_id)"
    assert core.visualize.__text_signature__ == "(items, output_dir=None, show_labels=False)"
    assert core.visualize_audio.__text_signature__ == (
        "(engine, items, output_dir=None, smooth=False, show_windows=False, show_ranges=True)")
    assert core.hash_file.__doc__ == "Compute SHA-256 hash of a file. No engine initialization required."
    assert core.day_night.__doc__ == "Classify an image as day or night. No engine initialization required."
    assert core.verify_model.__doc__ == "Verify model integrity against manifest checksums. No engine initialization required."
    assert core.BBox.to_pixels.__text_signature__ == "($self, width, height)"
    assert core.BBox.to_pixels.__doc__ == "Convert normalized [0,1] bbox to pixel coordinates."
    assert core._emit_test_warn.__module__ == "quorvel_engine._quorvel_engine_core"


ATTRIBUTES = {
    "BBox": ["x_min", "y_min", "x_max", "y_max"],
    "Detection": ["label", "label_id", "confidence", "bbox"],
    "DetectResult": ["model_id", "image_size", "processing_time_ms", "detections"],
    "Classification": ["label", "label_id", "confidence"],
    "ClassifyResult": ["model_id", "image_size", "processing_time_ms", "classifications", "top1"],
    "EmbedResult": ["vector", "dim", "normalized", "metric", "model_id", "embedding_version", "model_hash",
                    "embed_schema_version", "image_width", "image_height", "processing_time_ms"],
    "PipelineCropRegion": ["bbox", "width_px", "height_px", "coordinate_source"],
    "PipelineFailure": ["stage", "code", "model_id", "message"],
    "PipelineStageProvenance": ["model_id", "model_version", "model_hash"],
    "PipelineProvenance": ["detector", "classifier"],
    "PipelineDetection": ["detection", "classification", "crop", "failure"],
    "PipelineResult": ["pipeline_id", "image_size", "processing_time_ms", "detections", "stage_provenance"],
    "AudioClass": ["class_idx", "label", "probability"],
    "AudioSegment": ["start_time_s", "end_time_s", "confidence", "classes"],
    "AudioResult": ["model_id", "duration_s", "sample_rate", "window_s", "stride_s", "processing_time_ms",
                    "segments"],
    "AudioEvent": ["start_time_s", "end_time_s", "low_freq_hz", "high_freq_hz", "peak_time_s", "peak_freq_hz",
                   "confidence", "classes"],
    "AudioEventResult": ["model_id", "duration_s", "analyzed_duration_s", "sample_rate", "clip_duration_s",
                         "clip_stride_s", "processing_time_ms", "events"],
    "ModelInfo": ["id", "model_type", "subtype", "default", "version", "description", "onnx_sha256",
                  "onnx_size_bytes", "embedding_version", "embedding_dim", "normalized", "metric"],
}

DOCSTRINGS = {
    "BBox": "Axis-aligned bounding box in normalized [0,1] coordinates.",
    "Detection": "A single detection (bbox + label + confidence).",
    "DetectResult": "Full detection output for a single image.",
    "Classification": "A single classification prediction.",
    "ClassifyResult": "Full classification output for a single image.",
    "EmbedResult": "Full image-embedding output for a single image.",
    "PipelineCropRegion": None,
    "PipelineFailure": None,
    "PipelineStageProvenance": None,
    "PipelineProvenance": None,
    "PipelineDetection": "A detection with an optional classification (from pipeline).",
    "PipelineResult": "Full pipeline output for a single image.",
    "AudioClass": "A single class entry within an AudioSegment's top-K classification output.",
    "AudioSegment": "A single detected audio segment.",
    "AudioResult": "Full audio detection output for a single audio file.",
    "AudioEvent": None,
    "AudioEventResult": None,
    "ModelInfo": "Model metadata (id, type, default status).",
}


@pytest.mark.parametrize("name", RESULT_CLASSES)
def test_result_class_shape(core, name):
    cls = getattr(core, name)
    assert cls.__module__ == "quorvel_engine._quorvel_engine_core"
    assert cls.__bases__ == (object,)
    assert cls.__doc__ == DOCSTRINGS[name]
    descriptors = [attr for attr, value in vars(cls).items() if type(value).__name__ == "getset_descriptor"]
    assert descriptors == ATTRIBUTES[name]
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})


def test_computed_attribute_docstrings(core):
    assert core.ClassifyResult.top1.__doc__.startswith("First classification (highest confidence) or None when empty.")
    assert core.ModelInfo.subtype.__doc__.startswith('Manifest [model].subtype hint ("standard" | "overhead").')


def test_instances_are_read_only_without_dict_or_weakrefs(testing):
    bbox = testing.make_bbox(0.1, 0.2, 0.3, 0.4)
    with pytest.raises(AttributeError):
        bbox.x_min = 0.5
    with pytest.raises(AttributeError):
        bbox.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(bbox)
    assert not hasattr(bbox, "__dict__")

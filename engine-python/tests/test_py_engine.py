"""PyEngine: the class, construction from device texts, the one-engine rule and
the methods that manage models."""
import gc
import os

import pytest

from engine_fixtures import MODELS

METHODS = {
    "load_model": "($self, id, trt_warmup=False)",
    "trt_warmup": "($self, id, wait=True)",
    "trt_state": "($self, id)",
    "detect": "($self, paths, model, threshold=None, max_detections=None, progress_callback=None)",
    "classify": "($self, paths, model, top_k=None, progress_callback=None)",
    "embed": "($self, paths, model, progress_callback=None)",
    "embed_aligned": "($self, paths, model, progress_callback=None)",
    "detect_audio": ("($self, paths, model, threshold=None, stride_s=None, segment_duration_s=None, "
                     "progress_callback=None)"),
    "detect_audio_events": ("($self, paths, model, detection_threshold=None, classification_threshold=None, "
                            "max_events=None, progress_callback=None)"),
    "pipeline": ("($self, paths, detector=None, classifier=None, threshold=None, top_k=None, "
                 "progress_callback=None, pipeline_id=None)"),
    "list_models": "($self)",
    "model_info": "($self, model_id)",
    "active_device": "($self)",
    "hash_file": "($self, path)",
    "day_night": "($self, path)",
    "verify_model": "($self, model_id)",
}


def test_class_surface(core):
    cls = core.PyEngine
    assert cls.__module__ == "quorvel_engine._quorvel_engine_core"
    assert cls.__bases__ == (object,)
    assert cls.__text_signature__ == "(device, model_dir)"
    assert cls.__doc__ == "ORT inference engine. Thread-safe \u2014 GIL released during inference."
    methods = [name for name, value in vars(cls).items() if type(value).__name__ == "method_descriptor"]
    assert methods == list(METHODS)
    for name, signature in METHODS.items():
        assert getattr(cls, name).__text_signature__ == signature, name
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})


def test_method_descriptions(core):
    descriptions = {
        "load_model": "Load a model by ID, optionally blocking until its TensorRT engine is built.",
        "trt_warmup": "Build or start building the TensorRT engine for a loaded model.",
        "trt_state": "Return the current TensorRT warm-up state for a model.",
        "detect": "Run object detection on a list of image paths.\n\nModels are auto-loaded on first use.",
        "classify": "Run image classification on a list of image paths.",
        "detect_audio": ("Run audio detection on a list of audio file paths.\n\n"
                         "stride_s and segment_duration_s override the manifest defaults at run time. The segment "
                         "duration is\nhonoured by mel-spectrogram models with a dynamic time axis and ignored by "
                         "raw-waveform classifiers,\nwhose input length is fixed; audio frame ensembles reject both "
                         "overrides."),
        "detect_audio_events": "Detect localized time-frequency events in audio recordings.",
        "pipeline": "Run a named or ad-hoc detect+classify pipeline on a list of image paths.",
        "list_models": "List all available models in the model directory.",
        "model_info": "Get info for a specific model by ID.",
        "active_device": "Return the active compute device as a string.",
        "hash_file": "Compute SHA-256 hash of a file.",
        "day_night": "Classify an image as day or night.",
    }
    for name, description in descriptions.items():
        assert getattr(core.PyEngine, name).__doc__ == description, name
    assert core.PyEngine.embed.__doc__.startswith("Run image embedding on a list of image paths.\n\n")
    assert core.PyEngine.embed_aligned.__doc__.startswith(
        "Run image embedding while preserving one output slot per input path.\n\n")
    assert core.PyEngine.verify_model.__doc__.startswith(
        "Verify a model's integrity against manifest checksums.\n\n")


@pytest.mark.parametrize("device, active", [
    ("auto", "cuda:0"), ("cpu", "cuda:0"), ("GPU", "cuda:0"), ("CUDA", "cuda:0"), ("Gpu", "cuda:0"),
    ("cuda:0", "cuda:0"), ("cuda", "cuda:0"), ("Cuda:+0", "cuda:0"), ("cuda:000", "cuda:0"),
])
def test_accepted_device_texts_open_cuda_device_zero(core, device, active):
    engine = core.PyEngine(device, MODELS)
    try:
        assert engine.active_device() == active
        assert repr(engine) == "PyEngine(device='%s', model_dir='%s')" % (active, MODELS)
    finally:
        del engine


@pytest.mark.parametrize("device, ordinal", [("cuda:1", 1), ("cuda:+2", 2), ("CUDA:07", 7)])
def test_other_ordinals_reach_the_engine(core, device, ordinal):
    # The stand-in driver has device 0 only, so opening the asked ordinal fails naming it.
    with pytest.raises(core.QuorvelEngineError) as raised:
        core.PyEngine(device, MODELS)
    assert str(raised.value) == (
        "ONNX Runtime error: CUDA context creation (%d): CUDA_ERROR_INVALID_DEVICE (invalid device ordinal)" % ordinal)


@pytest.mark.parametrize("device, message", [
    ("cuda:", "Invalid CUDA device index: cuda:"),
    ("cuda:-1", "Invalid CUDA device index: cuda:-1"),
    ("cuda:1a", "Invalid CUDA device index: cuda:1a"),
    ("cuda:4294967296", "Invalid CUDA device index: cuda:4294967296"),
    ("CUDA:x", "Invalid CUDA device index: cuda:x"),
    ("cuda:+", "Invalid CUDA device index: cuda:+"),
    ("cuda:++1", "Invalid CUDA device index: cuda:++1"),
    ("cuda: 1", "Invalid CUDA device index: cuda: 1"),
    ("tpu", "Unknown device 'tpu'. Use: auto, cpu, cuda, cuda:N"),
    ("Cuda0", "Unknown device 'Cuda0'. Use: auto, cpu, cuda, cuda:N"),
    ("", "Unknown device ''. Use: auto, cpu, cuda, cuda:N"),
    (" cpu", "Unknown device ' cpu'. Use: auto, cpu, cuda, cuda:N"),
])
def test_refused_device_texts(core, device, message):
    with pytest.raises(RuntimeError) as raised:
        core.PyEngine(device, MODELS)
    assert type(raised.value) is RuntimeError
    assert str(raised.value) == message


def test_unicode_lower_casing_of_the_device_text(core):
    # "\u212a" (Kelvin sign) lower-cases to "k", so the text is refused in lower case.
    with pytest.raises(RuntimeError) as raised:
        core.PyEngine("CUDA:\u212a", MODELS)
    assert str(raised.value) == "Invalid CUDA device index: cuda:k"


def test_constructor_arguments(core, tmp_path):
    cases = [
        ((), {}, TypeError, "PyEngine() missing required argument 'device' (pos 1)", None),
        ((1, MODELS), {}, TypeError, None, "device"),
        (("auto", tmp_path), {}, TypeError, None, "model_dir"),
        (("auto",), {"model_dir": b"x"}, TypeError, None, "model_dir"),
    ]
    for args, kwargs, exception, message, parameter in cases:
        with pytest.raises(exception) as raised:
            core.PyEngine(*args, **kwargs)
        if message is not None:
            assert str(raised.value) == message
        if parameter is not None:
            assert raised.value.__notes__ == ["while processing '%s'" % parameter]
    engine = core.PyEngine(model_dir=MODELS, device="cpu")
    assert repr(engine) == "PyEngine(device='cuda:0', model_dir='%s')" % MODELS
    del engine


def test_one_engine_per_process_and_recreation_after_del(core):
    gc.collect()  # engines of earlier tests that only a reference cycle kept
    first = core.PyEngine("auto", MODELS)
    with pytest.raises(core.QuorvelEngineError) as raised:
        core.PyEngine("auto", MODELS)
    assert str(raised.value) == (
        "Engine already created. ORT Environment is process-global; only one Engine allowed.")
    first.load_model("animals")
    del first
    gc.collect()
    second = core.PyEngine("cpu", MODELS)
    second.load_model("animals")
    del second


def test_list_models_and_model_info(core, tmp_path):
    engine = core.PyEngine("auto", MODELS)
    try:
        listed = engine.list_models()
        assert sorted(info.id for info in listed) == ["animals", "encoder", "species", "unsized"]
        assert [info.id for info in listed] == [name for name in os.listdir(MODELS)
                                                if os.path.exists(os.path.join(MODELS, name, "manifest.toml"))]
        info = engine.model_info("species")
        assert repr(info) == "ModelInfo(id='species', model_type='classifier', subtype='standard', default=false)"
        assert (info.version, info.onnx_size_bytes) == ("2.1", os.path.getsize(os.path.join(MODELS, "species",
                                                                                           "model.onnx")))
        for missing in ("Species", "wildlife", "../animals"):
            with pytest.raises(core.QuorvelEngineError) as raised:
                engine.model_info(missing)
            assert str(raised.value) == "Model not found: " + missing
    finally:
        del engine
    for directory in (tmp_path, tmp_path / "does-not-exist"):
        engine = core.PyEngine("auto", str(directory))
        try:
            assert engine.list_models() == []
        finally:
            del engine


def test_load_model(core, tmp_path):
    engine = core.PyEngine("auto", MODELS)
    try:
        assert engine.load_model("animals") is None
        assert engine.load_model(id="animals") is None
        with pytest.raises(core.QuorvelEngineError) as raised:
            engine.load_model("nothing-here")
        assert str(raised.value) == "Model manifest not found: " + os.path.join(MODELS, "nothing-here",
                                                                                "manifest.toml")
        with pytest.raises(core.QuorvelEngineError) as raised:
            engine.load_model("/abs")
        assert str(raised.value) == (
            "Path traversal or absolute path rejected: model_id: absolute path not allowed: '/abs'")
        with pytest.raises(TypeError) as raised:
            engine.load_model(3)
        assert raised.value.__notes__ == ["while processing 'id'"]
    finally:
        del engine

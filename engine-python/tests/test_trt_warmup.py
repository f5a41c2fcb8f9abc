"""TensorRT warm-up from Python: trt_warmup, trt_state and load_model's
trt_warmup flag. TensorRT itself is only ever reached through ONNX Runtime's
provider, so placeholder library files on LD_LIBRARY_PATH stand for an
installed runtime; the stand-in device reports compute capability 8.6."""
import logging
import os
import re
import shutil
import threading
import time

import pytest

from engine_fixtures import DAY_PNG, MODELS

# Copies of the generated "animals" detector under their own ids, so that each
# test warms a model no other test touched. The "renamed" directory's manifest
# declares another id.
DETECTOR_IDS = ["ready", "started", "refused", "broken", "dropped", "off", "renamed"]
DECLARED_IDS = {"renamed": "renamed_v2"}

REGISTERED = "TRT EP registered for explicit warm-up build"
READY = {"state": "trt_ready", "detail": None}
RUNTIME_MISSING = ("TensorRT warm-up rejected (trt_runtime_missing): TensorRT runtime is unavailable for warm-up: "
                   "libnvinfer, libnvinfer_plugin, or libnvonnxparser was not found on LD_LIBRARY_PATH/system "
                   "library paths")


def detected(engine, model):
    [result] = engine.detect([DAY_PNG], model)
    return [(d.label, d.label_id, round(d.confidence, 6)) for d in result.detections]


@pytest.fixture(scope="module")
def model_dir(tmp_path_factory):
    root = tmp_path_factory.mktemp("trt") / "models"
    manifest = open(os.path.join(MODELS, "animals", "manifest.toml")).read()
    for model_id in DETECTOR_IDS:
        shutil.copytree(os.path.join(MODELS, "animals"), root / model_id)
        text = manifest.replace('id = "animals"', f'id = "{DECLARED_IDS.get(model_id, model_id)}"')
        if model_id == "off":
            text += '\n[inference.trt]\nmode = "off"\n'
        (root / model_id / "manifest.toml").write_text(text)
    return str(root)


@pytest.fixture(scope="module")
def engine(core, model_dir):
    created = core.PyEngine("auto", model_dir)
    yield created
    del created


@pytest.fixture
def tensorrt(monkeypatch, tmp_path):
    """Placeholder TensorRT libraries on LD_LIBRARY_PATH and an engine cache in
    a temporary folder."""
    libraries = tmp_path / "tensorrt"
    libraries.mkdir()
    for name in ("libnvinfer.so.10", "libnvinfer_plugin.so.10", "libnvonnxparser.so.10"):
        (libraries / name).write_bytes(b"")
    monkeypatch.setenv("LD_LIBRARY_PATH", os.environ.get("LD_LIBRARY_PATH", "") + ":" + str(libraries))
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    monkeypatch.delenv("QUORVEL_ENGINE_TRT_CACHE_DIR", raising=False)
    monkeypatch.delenv("QUORVEL_ENGINE_TRT_DISABLE", raising=False)
    return tmp_path / "cache" / "quorvel-engine" / "trt-cache"


class PausingHandler(logging.Handler):
    """Signals the first warm-up registration event, then pauses in the
    logging thread, which must take the interpreter lock back afterwards."""

    def __init__(self):
        super().__init__(logging.INFO)
        self.registered = threading.Event()
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())
        if record.getMessage().startswith(REGISTERED):
            self.registered.set()
            time.sleep(0.3)


# Runs before the module's shared engine exists: a process holds one engine.
def test_dropping_the_engine_waits_for_a_warmup_that_is_logging(core, model_dir, tensorrt):
    logger = logging.getLogger("quorvel_engine")
    logger.setLevel(logging.INFO)
    handler = PausingHandler()
    logger.addHandler(handler)
    try:
        engine = core.PyEngine("auto", model_dir)
        assert engine.trt_warmup("dropped", wait=False) == {"outcome": "started"}
        assert handler.registered.wait(60)
        # The worker is inside the handler; the drop waits for it to finish.
        del engine
    finally:
        logger.removeHandler(handler)
    assert [message for message in handler.messages if message.startswith(REGISTERED)]


def test_blocking_warmup_loads_builds_and_reports_ready(engine, tensorrt):
    never_loaded = engine.trt_state("ready")
    assert never_loaded == {"state": "not_loaded", "detail": None}
    assert list(never_loaded) == ["state", "detail"]

    assert engine.trt_warmup("ready") == READY
    assert engine.trt_state(id="ready") == READY
    key_files = [os.path.join(folder, name) for folder, _, names in os.walk(tensorrt) for name in names]
    assert [os.path.basename(path) for path in key_files] == ["quorvel-cache-key.json"]
    assert re.fullmatch(r'\{"full_hash":"[0-9a-f]{64}"\}\n', open(key_files[0]).read())

    assert engine.trt_warmup("ready", wait=False) == {"outcome": "already_ready"}
    assert engine.load_model("ready", trt_warmup=True) is None
    # The generated detector's one kept detection, now from the warmed runner.
    assert detected(engine, "ready") == [("dog", 1, 0.9)]


def test_non_blocking_warmup_starts_then_becomes_ready(engine, tensorrt):
    assert engine.trt_warmup("started", wait=False) == {"outcome": "started"}
    assert engine.trt_state("started")["state"] in ("trt_warming", "trt_ready")
    # A blocking call joins the running attempt.
    assert engine.trt_warmup("started", True) == READY
    assert engine.trt_warmup("started", wait=False) == {"outcome": "already_ready"}


def test_refused_warmups_raise_by_reason(core, engine, tensorrt, monkeypatch):
    monkeypatch.setenv("LD_LIBRARY_PATH", os.environ["LD_LIBRARY_PATH"].rsplit(":", 1)[0])
    with pytest.raises(core.TrtUnsupportedHardware) as raised:
        engine.trt_warmup("refused")
    assert str(raised.value) == RUNTIME_MISSING
    assert engine.trt_state("refused") == {"state": "not_loaded", "detail": None}
    with pytest.raises(core.TrtUnsupportedHardware):
        engine.trt_warmup("refused", wait=False)

    with pytest.raises(ValueError) as raised:
        engine.trt_warmup("off")
    assert str(raised.value) == ("TensorRT warm-up rejected (trt_not_eligible): model is not eligible for TensorRT "
                                 "warm-up: model 'off' does not enable [inference.trt] warm-up")

    # load_model keeps the model it loaded when the warm-up is refused.
    monkeypatch.setenv("QUORVEL_ENGINE_TRT_DISABLE", "1")
    with pytest.raises(ValueError) as raised:
        engine.load_model("refused", trt_warmup=True)
    assert str(raised.value) == "TensorRT warm-up rejected (trt_disabled): TensorRT warm-up is disabled"
    assert engine.trt_state("refused") == {"state": "cuda_ready", "detail": None}

    with pytest.raises(core.QuorvelEngineError) as raised:
        engine.trt_warmup("../refused")
    assert str(raised.value) == (
        "Path traversal or absolute path rejected: model_id: parent directory traversal not allowed: '../refused'")


def test_a_failed_build_is_returned_by_trt_warmup_and_raised_by_load_model(core, engine, tensorrt, monkeypatch,
                                                                            tmp_path):
    # The engine cache cannot be made below a regular file.
    blocker = tmp_path / "not-a-folder"
    blocker.write_bytes(b"")
    monkeypatch.setenv("QUORVEL_ENGINE_TRT_CACHE_DIR", str(blocker / "cache"))
    failed = engine.trt_warmup("broken")
    assert failed == {"state": "trt_error", "detail": "IO error: Not a directory (os error 20)"}
    assert engine.trt_state("broken") == failed
    # The model goes on serving on its CUDA runner.
    assert detected(engine, "broken") == [("dog", 1, 0.9)]

    with pytest.raises(core.QuorvelEngineError) as raised:
        engine.load_model("broken", trt_warmup=True)
    assert str(raised.value) == (
        "TensorRT warm-up did not become ready (trt_error): IO error: Not a directory (os error 20)")


def test_a_model_whose_manifest_declares_another_id_is_not_found_under_its_directory(core, engine, tensorrt):
    # The model loads under its declared id, so the admission finds no entry
    # under the id it was asked for.
    with pytest.raises(core.QuorvelEngineError) as raised:
        engine.trt_warmup("renamed")
    assert str(raised.value) == "Model has been unloaded"
    assert engine.trt_state("renamed") == {"state": "not_loaded", "detail": None}
    assert engine.trt_state("renamed_v2") == {"state": "cuda_ready", "detail": None}


@pytest.mark.parametrize("call, parameter", [
    (lambda engine: engine.trt_warmup("ready", wait=1), "wait"),
    (lambda engine: engine.trt_warmup("ready", wait=None), "wait"),
    (lambda engine: engine.load_model("ready", trt_warmup="yes"), "trt_warmup"),
    (lambda engine: engine.trt_state(7), "id"),
])
def test_argument_types(engine, call, parameter):
    with pytest.raises(TypeError) as raised:
        call(engine)
    assert raised.value.__notes__ == [f"while processing '{parameter}'"]

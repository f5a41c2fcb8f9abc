"""PyEngine.load_model with audio frame ensembles: the model directory decides
whether an id loads a model or an ensemble, and ensembles have no TensorRT
warm-up."""
import gc
import os
import shutil

import pytest

from engine_fixtures import FIXTURES, MODELS

ENSEMBLES = os.path.join(FIXTURES, "audio_ensembles")
NO_WARMUP = "TensorRT warm-up is not supported for audio frame ensembles"


@pytest.fixture
def ensemble_dir(tmp_path):
    """ens_mean and ens_rank3 (generated ensembles), "animals" (a model) and
    "both" (an ensemble directory that also holds a model manifest)."""
    for name in ("ens_mean", "ens_rank3"):
        shutil.copytree(os.path.join(ENSEMBLES, name), tmp_path / name)
    shutil.copytree(os.path.join(MODELS, "animals"), tmp_path / "animals")
    shutil.copytree(os.path.join(ENSEMBLES, "ens_mean"), tmp_path / "both")
    shutil.copy(tmp_path / "animals" / "manifest.toml", tmp_path / "both" / "manifest.toml")
    return tmp_path


@pytest.fixture
def engine(core, ensemble_dir):
    created = core.PyEngine("auto", str(ensemble_dir))
    yield created
    del created
    # A test's ExceptionInfo and its frame hold each other, and the frame holds the engine.
    gc.collect()


def assert_still_loaded(engine, ensemble_dir, name):
    """Loaded ensembles are found without their files."""
    shutil.rmtree(ensemble_dir / name)
    assert engine.load_model(name) is None


def test_an_ensemble_directory_loads_an_ensemble_and_a_model_directory_a_model(engine, ensemble_dir):
    assert engine.load_model("ens_mean") is None
    assert engine.load_model("animals") is None
    assert engine.load_model(id="ens_mean", trt_warmup=False) is None
    assert_still_loaded(engine, ensemble_dir, "ens_mean")


@pytest.mark.parametrize("loaded_first", [False, True])
def test_warmup_of_an_ensemble_is_refused_and_leaves_it_loaded(engine, ensemble_dir, loaded_first):
    if loaded_first:
        engine.load_model("ens_mean")
    with pytest.raises(ValueError) as raised:
        engine.load_model("ens_mean", trt_warmup=True)
    assert str(raised.value) == NO_WARMUP
    assert_still_loaded(engine, ensemble_dir, "ens_mean")


@pytest.mark.parametrize("trt_warmup", [False, True])
def test_refused_directories(core, engine, ensemble_dir, trt_warmup):
    refusals = {
        "both": ("Invalid audio frame ensemble manifest: model directory '" + str(ensemble_dir / "both") +
                 "' contains both manifest.toml and ensemble.toml"),
        "ens_rank3": ("Model 'm1' output shape input shape [1, 128, 250] does not match expected postprocessing "
                      "method 'audio_frame_ensemble expected [None, Some(1), Some(128), Some(250)]'."),
        "absent": "Model manifest not found: " + str(ensemble_dir / "absent" / "manifest.toml"),
    }
    for name, message in refusals.items():
        with pytest.raises(core.QuorvelEngineError) as raised:
            engine.load_model(name, trt_warmup=trt_warmup)
        assert str(raised.value) == message, name

"""detect_audio while another thread loads an audio frame ensemble whose log
events reach a Python handler that sleeps: the ensemble load logs under the
engine's loading lock and needs the interpreter lock to do so, so a
detect_audio that waited for that lock while holding the interpreter lock
would never end. Its own module: the logger's level must be set before the
first event of its target arrives in this process."""
import logging
import os
import shutil
import threading
import time

from engine_fixtures import AUDIO_MODELS, FIXTURES, silence_then_tone, write_wav

RATE = 16000
SESSION_TARGET = "quorvel_engine.trt.ep"  # one event per ONNX Runtime session built


class SleepingHandler(logging.Handler):
    def __init__(self):
        super().__init__(logging.INFO)
        self.entered = threading.Event()

    def emit(self, record):
        self.entered.set()
        time.sleep(0.3)  # releases the interpreter lock, as slow handlers do


def test_detect_audio_racing_a_logged_ensemble_load_ends_in_time(core, tmp_path):
    models = tmp_path / "models"
    shutil.copytree(AUDIO_MODELS, models)
    shutil.copytree(os.path.join(FIXTURES, "audio_ensembles", "ens_mean"), models / "ens_mean")
    tone = tmp_path / "tone.wav"
    write_wav(tone, silence_then_tone(RATE), RATE)
    logger = logging.getLogger(SESSION_TARGET)
    logger.setLevel(logging.INFO)
    handler = SleepingHandler()
    logger.addHandler(handler)
    engine = core.PyEngine("auto", str(models))
    outcomes = {}

    def run(name, call):
        try:
            outcomes[name] = call()
        except BaseException as error:  # noqa: B902 - reported by the assertion below
            outcomes[name] = error

    try:
        loader = threading.Thread(target=run, args=("load", lambda: engine.load_model("ens_mean")))
        detector = threading.Thread(target=run, args=("detect", lambda: engine.detect_audio([str(tone)], "chirps")))
        loader.start()
        assert handler.entered.wait(30), "the ensemble load logged nothing"
        detector.start()
        for thread in (loader, detector):
            thread.join(60)
            assert not thread.is_alive(), "a call did not end"
    finally:
        logger.removeHandler(handler)
    assert outcomes["load"] is None
    [result] = outcomes["detect"]
    assert (result.model_id, result.window_s, result.stride_s) == ("chirps", 0.5, 0.25)

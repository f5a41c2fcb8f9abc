"""Threads on one engine: a model load whose manifest logs, racing a pipeline
call that must wait for the loading lock. Neither may wait for an engine lock
while holding the interpreter lock, or the two deadlock; the race runs in a
child process so that a deadlock fails the test instead of hanging it."""
import os
import shutil
import subprocess
import sys

from engine_fixtures import DAY_PNG, MODELS

RACE = r'''
import logging, sys, threading, time
import quorvel_engine._quorvel_engine_core as core

model_dir, image = sys.argv[1], sys.argv[2]
engine = core.PyEngine("auto", model_dir)


class SlowHandler(logging.Handler):
    """Keeps the loading thread inside the log bridge, holding the loading lock."""

    def __init__(self):
        super().__init__(logging.NOTSET)
        self.entered = threading.Event()

    def emit(self, record):
        if threading.current_thread() is loader:
            self.entered.set()
            time.sleep(1.0)  # the interpreter lock is free meanwhile


handler = SlowHandler()
logger = logging.getLogger("quorvel_engine_types.manifest")
logger.setLevel(logging.WARNING)
logger.addHandler(handler)
outcomes = {}
loader = threading.Thread(target=lambda: outcomes.setdefault("load", engine.load_model("noisy")))
loader.start()
handler.entered.wait()
# Preparing the pipeline loads its models, so it waits for the loading lock.
results = engine.pipeline([image], pipeline_id="wildlife")
loader.join()
print(outcomes["load"], [r.pipeline_id for r in results])
'''


def test_pipeline_racing_a_logging_load(tmp_path):
    model_dir = tmp_path / "models"
    shutil.copytree(MODELS, model_dir)
    noisy = model_dir / "noisy"
    shutil.copytree(model_dir / "animals", noisy)
    text = (noisy / "manifest.toml").read_text().replace('id = "animals"', 'id = "noisy"')
    (noisy / "manifest.toml").write_text(text + '\n[inference.trt]\nmode = "off"\nenabled = true\n')

    completed = subprocess.run([sys.executable, "-c", RACE, str(model_dir), DAY_PNG], capture_output=True,
                               text=True, timeout=120, env=os.environ)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout == "None ['wildlife']\n"

"""Ctrl-C during a process's first call: the modules a first call needs
(Python's logging for its first log record, NumPy for its first embedding) are
imported as the engine's module loads, so a signal whose handler raises at any
moment of the call has that exception kept for the call: never lost, printed
as ignored, or turned into an ImportError by an import it interrupted.

Each case runs in a fresh child, which raises SIGINT at the n-th module the
import system looks up once the call has begun (none, where the call imports
nothing): the handler runs inside that import, as a signal arriving then
would have it."""
import concurrent.futures
import subprocess
import sys

import pytest

from engine_fixtures import DAY_PNG, MODELS

SIGNAL_AT_AN_IMPORT = r"""
import signal, sys
import quorvel_engine._quorvel_engine_core as core

model_dir, image, road, nth = sys.argv[1:]
engine = core.PyEngine("auto", model_dir)
handled = []


def on_sigint(signum, frame):
    handled.append(signum)
    raise KeyboardInterrupt


class SignalAtImport:
    looked_up = 0

    @classmethod
    def find_spec(cls, name, path=None, target=None):
        cls.looked_up += 1
        if cls.looked_up == int(nth):
            signal.raise_signal(signal.SIGINT)
        return None


calls = {"embed": lambda: engine.embed([image], "encoder")}
signal.signal(signal.SIGINT, on_sigint)
sys.meta_path.insert(0, SignalAtImport)
try:
    calls[road]()
    outcome = "returned"
except BaseException as error:
    outcome = type(error).__name__
sys.meta_path.remove(SignalAtImport)
print(outcome, "after the handler ran" if handled else "without a signal", flush=True)
"""


def signal_at_import(road, nth):
    """How the child ended, when the outcome or its standard error shows the handler's exception lost."""
    # The timeout only turns a hang into a failure; nothing here measures time.
    completed = subprocess.run([sys.executable, "-c", SIGNAL_AT_AN_IMPORT, MODELS, DAY_PNG, road, str(nth)],
                               capture_output=True, text=True, timeout=120)
    kept = completed.returncode == 0 and completed.stdout.splitlines() in (
        ["KeyboardInterrupt after the handler ran"], ["returned without a signal"])
    printed = "Traceback" in completed.stderr or "Exception ignored" in completed.stderr
    return None if kept and not printed else (nth, completed.returncode, completed.stdout, completed.stderr)


# More import lookups than the first embedding made when it imported its
# modules (Python's logging for its first record, then NumPy: about 170).
def test_a_signal_during_the_first_embedding_keeps_its_exception():
    with concurrent.futures.ThreadPoolExecutor(4) as children:
        lost = [case for case in children.map(lambda nth: signal_at_import("embed", nth), range(1, 201)) if case]
    assert lost == []

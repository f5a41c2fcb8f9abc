"""Ctrl-C during a process's first call: the modules a first call needs
(Python's logging for its first log record, NumPy for its first embedding) are
imported as the engine's module loads, so a signal whose handler raises at any
moment of the call has that exception kept for the call: never lost, printed
as ignored, or turned into an ImportError by an import it interrupted.

A first child counts the modules the import system looks up once the call
has begun; then each of those lookups gets a fresh child that raises SIGINT
there: the handler runs inside that import, as a signal arriving then would
have it. Only a child whose exception was lost is reported."""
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
print(outcome, "after the handler ran" if handled else "without a signal", "after", SignalAtImport.looked_up,
      "import lookups", flush=True)
"""


def run_child(road, nth):
    # The timeout only turns a hang into a failure; nothing here measures time.
    return subprocess.run([sys.executable, "-c", SIGNAL_AT_AN_IMPORT, MODELS, DAY_PNG, road, str(nth)],
                          capture_output=True, text=True, timeout=120)


def import_lookups_of_first_call(road):
    """How many modules the first call looked up, in a child that raises no signal."""
    completed = run_child(road, 0)
    assert completed.returncode == 0 and "Traceback" not in completed.stderr, completed.stderr
    outcome, lookups = completed.stdout.split(" after ")
    assert outcome == "returned without a signal", completed.stdout
    return int(lookups.split()[0])


def signal_at_import(road, nth):
    """Nothing when the handler's exception was raised by the call; else how the child ended."""
    completed = run_child(road, nth)
    kept = completed.returncode == 0 and completed.stdout.startswith("KeyboardInterrupt after the handler ran")
    printed = "Traceback" in completed.stderr or "Exception ignored" in completed.stderr
    return None if kept and not printed else (nth, completed.returncode, completed.stdout, completed.stderr)


# Each lookup the first embedding makes (Python's logging for its first
# record and NumPy are imported as the module loads, so there may be none)
# gets a child that raises SIGINT there.
def test_a_signal_during_the_first_embedding_keeps_its_exception():
    lookups = import_lookups_of_first_call("embed")
    with concurrent.futures.ThreadPoolExecutor(4) as children:
        lost = [case for case in children.map(lambda nth: signal_at_import("embed", nth), range(1, lookups + 1)) if case]
    assert lost == []

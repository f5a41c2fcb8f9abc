"""The bridge from the engine's log events to Python's logging."""
import logging
import subprocess
import sys
import threading

import pytest

from engine_fixtures import DAY_PNG, MODELS

# Every test uses targets of its own: the bridge remembers each target's logger and threshold for the process.


def test_module_warning_reaches_quorvel_engine_python(core, collect_logger):
    package_collector = collect_logger("quorvel_engine", logging.WARNING)
    collector = collect_logger("quorvel_engine.python", logging.WARNING)
    core._emit_test_warn("x")
    assert [(r.name, r.levelno, r.getMessage()) for r in collector.records] == [("quorvel_engine.python", 30, "x")]
    assert package_collector.records == collector.records  # propagated to the package's logger


MODULE_THRESHOLD_SCRIPT = """
import logging
import quorvel_engine._quorvel_engine_core as core

messages = []

class Collect(logging.Handler):
    def emit(self, record):
        messages.append(record.getMessage())

logger = logging.getLogger("quorvel_engine.python")
logger.addHandler(Collect())
logger.setLevel(logging.ERROR)
core._emit_test_warn("hidden")
logger.setLevel(logging.DEBUG)
core._emit_test_warn("still hidden")
print(messages)
"""


def test_module_warnings_hidden_by_the_first_level_stay_hidden():
    completed = subprocess.run([sys.executable, "-c", MODULE_THRESHOLD_SCRIPT], capture_output=True, text=True,
                               timeout=120)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout == "[]\n"


LEVELS = [("error", 40), ("warn", 30), ("info", 20), ("debug", 10)]


@pytest.mark.parametrize("level, number", LEVELS)
def test_levels(testing, collect_logger, level, number):
    collector = collect_logger(f"levels.{level}", logging.DEBUG)
    testing.log(level, f"levels::{level}", "event")
    assert [(r.levelno, r.levelname) for r in collector.records] == [(number, logging.getLevelName(number))]


def test_trace_never_reaches_python(testing, collect_logger):
    collector = collect_logger("levels.trace", 1)
    testing.log("trace", "levels::trace", "fine detail")
    testing.log("debug", "levels::trace", "detail")
    assert [r.getMessage() for r in collector.records] == ["detail"]


def test_logger_name_from_target(testing, collect_logger):
    collector = collect_logger("naming.models.audio_raw")
    testing.log("info", "naming::models::audio_raw", "loaded")
    assert [r.name for r in collector.records] == ["naming.models.audio_raw"]


def test_percent_signs_are_never_interpreted(testing, collect_logger):
    collector = collect_logger("percent")
    testing.log("warn", "percent", "skipping 100%_%s_%(name)s.jpg: %d")
    record = collector.records[0]
    assert (record.getMessage(), record.msg, record.args) == (
        "skipping 100%_%s_%(name)s.jpg: %d", "skipping 100%_%s_%(name)s.jpg: %d", ())


def test_structured_fields_follow_the_message(testing, collect_logger):
    collector = collect_logger("fields")
    testing.log("warn", "fields", "embed_batch returned an unaligned result count; retrying per input",
                [("expected", "4"), ("returned", "3")])
    assert [r.getMessage() for r in collector.records] == [
        "embed_batch returned an unaligned result count; retrying per input expected=4 returned=3"]


def test_level_query_answers_what_the_bridge_would_forward(testing, collect_logger):
    collect_logger("query.cached", logging.WARNING)
    # Until the target's first event the bridge does not know its logger's level.
    assert testing.log_enabled("debug", "query::cached") is True
    testing.log("warn", "query::cached", "first")
    answers = {level: testing.log_enabled(level, "query::cached") for level in ("error", "warn", "info", "debug", "trace")}
    assert answers == {"error": True, "warn": True, "info": False, "debug": False, "trace": False}
    assert testing.log_enabled("trace", "query::never_logged") is False


def test_threshold_of_the_first_event_stays(testing, collect_logger):
    collector = collect_logger("threshold.raised_first", logging.ERROR)
    testing.log("warn", "threshold::raised_first", "hidden")
    logging.getLogger("threshold.raised_first").setLevel(logging.DEBUG)
    testing.log("warn", "threshold::raised_first", "still hidden")
    testing.log("error", "threshold::raised_first", "shown")
    assert [r.getMessage() for r in collector.records] == ["shown"]


def test_raising_the_level_later_is_respected(testing, collect_logger):
    collector = collect_logger("threshold.lowered_first", logging.DEBUG)
    testing.log("debug", "threshold::lowered_first", "first")
    logging.getLogger("threshold.lowered_first").setLevel(logging.ERROR)
    testing.log("warn", "threshold::lowered_first", "dropped")
    assert [r.getMessage() for r in collector.records] == ["first"]


def test_event_from_a_cpp_thread(testing, collect_logger):
    collector = collect_logger("threads")
    testing.log_from_thread("info", "threads", "from a worker")
    assert [r.getMessage() for r in collector.records] == ["from a worker"]
    assert collector.records[0].thread != threading.get_ident()


def test_pending_exception_survives_logging(testing, collect_logger):
    collector = collect_logger("pending")
    pending = testing.log_with_pending_error("pending", "while an error is set")
    assert type(pending) is ValueError and pending.args == ("pending",)
    assert [r.getMessage() for r in collector.records] == ["while an error is set"]


def test_errors_inside_logging_stay_in_the_bridge(testing, collect_logger, monkeypatch):
    collect_logger("broken")
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)

    def broken_make_record(*args):
        raise RuntimeError("makeRecord failed")

    monkeypatch.setattr(logging.getLogger("broken"), "makeRecord", broken_make_record)
    assert testing.log("warn", "broken", "message") is None
    assert [str(u.exc_value) for u in unraisable] == ["makeRecord failed"]


FINALISING_SCRIPT = """
import atexit, logging

messages = []

class Collect(logging.Handler):
    def emit(self, record):
        messages.append(record.getMessage())

def after_the_bridge_closed():
    testing.log("warn", "finalising", "from the main thread at exit")
    testing.log_from_thread("warn", "finalising", "from a worker at exit")
    print(messages)
    print(testing.log_enabled("warn", "finalising"))

# Registered before the import: atexit runs hooks last-in first-out, so this runs after the bridge's hook.
atexit.register(after_the_bridge_closed)
import _quorvel_engine_testing as testing

logger = logging.getLogger("finalising")
logger.setLevel(logging.DEBUG)
logger.addHandler(Collect())
testing.log("warn", "finalising", "before exit")
"""


def test_nothing_is_forwarded_once_the_interpreter_exits():
    # The timeout only guards against a hang; nothing here measures time.
    completed = subprocess.run([sys.executable, "-c", FINALISING_SCRIPT], capture_output=True, text=True, timeout=120)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout == "['before exit']\nFalse\n"


ENGINE_FROM_A_HANDLER_SCRIPT = """
import logging, sys
import quorvel_engine._quorvel_engine_core as core

model_dir, image = sys.argv[1:3]
engine = core.PyEngine("auto", model_dir)
records = []
nested = []


class CallTheEngine(logging.Handler):
    def emit(self, record):
        records.append(record.getMessage())
        if len(records) == 1:
            nested.append(len(engine.detect([image], "animals")))


# The platform's decoder refuses a PNG: its fallback to the host decoder is
# logged while the decoder is taken.
logging.getLogger("quorvel_engine_gpu.decode").addHandler(CallTheEngine())
print(len(engine.detect([image], "animals")), nested, len(records))
"""


def test_a_logging_handler_may_call_the_engine_while_the_decoder_logs():
    # The timeout only turns a hang (a handler run under the decoder's lock) into a failure.
    completed = subprocess.run([sys.executable, "-c", ENGINE_FROM_A_HANDLER_SCRIPT, MODELS, DAY_PNG],
                               capture_output=True, text=True, timeout=120)
    assert completed.returncode == 0, completed.stderr
    # Each call's decode logged its fallback once, the nested call's first.
    assert completed.stdout == "1 [1] 2\n"

"""Shared fixtures of the extension-module tests."""
import logging

import pytest


@pytest.fixture(scope="session")
def core():
    import quorvel_engine._quorvel_engine_core as module

    return module


@pytest.fixture(scope="session")
def testing(core):
    """Test-only module that builds records, native errors and log events."""
    import _quorvel_engine_testing as module

    return module


class RecordCollector(logging.Handler):
    def __init__(self):
        super().__init__(logging.NOTSET)
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def collect_logger():
    """collect_logger(name, level) -> collector attached to that logger (level set first)."""
    attached = []

    def attach(name, level=logging.DEBUG):
        logger = logging.getLogger(name)
        logger.setLevel(level)
        collector = RecordCollector()
        logger.addHandler(collector)
        attached.append((logger, collector))
        return collector

    yield attach
    for logger, collector in attached:
        logger.removeHandler(collector)

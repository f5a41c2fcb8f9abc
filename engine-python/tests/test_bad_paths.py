"""Every kind of path a caller may hand over, for each function that reads
files: an error or a catalog warning, never a hang or the panic exception."""
import contextlib
import logging
import os
import shutil
import subprocess

import pytest

from engine_fixtures import DAY_PNG, MODELS, engine, event_log  # noqa: F401

CATALOG_LOGGER = "engine_dispatch.core.catalog"


@contextlib.contextmanager
def fifo_released_after_a_while(fifo):
    """A helper process opens the FIFO's other end after a few seconds, so that
    a call blocked on it returns and the test fails instead of hanging."""
    helper = subprocess.Popen(["sh", "-c", 'sleep 5; exec 3<>"$1"', "release", fifo])
    try:
        yield lambda: helper.poll() is not None
    finally:
        helper.kill()
        helper.wait()


@pytest.fixture(scope="module")
def paths(tmp_path_factory):
    """Image paths of every kind, by name."""
    root = tmp_path_factory.mktemp("paths")
    os.mkfifo(root / "fifo.png")
    os.symlink(DAY_PNG, root / "link.png")
    os.symlink(root / "absent.png", root / "dangling.png")
    return {
        "regular file": DAY_PNG,
        "directory": str(root),
        "FIFO": str(root / "fifo.png"),
        "symbolic link to a regular file": str(root / "link.png"),
        "dangling symbolic link": str(root / "dangling.png"),
        "NUL in the path": DAY_PNG + "\0anything",
        "empty path": "",
    }


@pytest.fixture(scope="module")
def model_dir(tmp_path_factory):
    """A copy of the generated detector per kind of manifest.toml path (the
    engine of this module is made over it)."""
    root = tmp_path_factory.mktemp("kinds") / "models"
    animals = os.path.join(MODELS, "animals")
    for entry in ("regular", "directory", "fifo", "link", "dangling"):
        shutil.copytree(animals, root / entry)
        manifest = root / entry / "manifest.toml"
        text = manifest.read_text().replace('id = "animals"', f'id = "{entry}"')
        manifest.unlink()
        if entry == "regular":
            manifest.write_text(text)
        elif entry == "link":
            (root / entry / "manifest.real.toml").write_text(text)
            os.symlink("manifest.real.toml", manifest)
        elif entry == "directory":
            manifest.mkdir()
        elif entry == "fifo":
            os.mkfifo(manifest)
        else:
            os.symlink("absent.toml", manifest)
    return str(root)


def outcome(call, fifo):
    """What the call returned, or the type and text of what it raised."""
    with fifo_released_after_a_while(fifo) as released:
        try:
            result = ("returned", call())
        except BaseException as raised:  # the panic exception is a BaseException
            result = (type(raised).__name__, str(raised))
        assert not released(), "the call blocked until the FIFO was opened"
    return result


# Why each kind of path cannot be read, as the file reader words it; None
# where the path is read. Missing files and paths holding a NUL have no
# metadata, so the image readers report them as not found.
READ_FAILURES = {
    "regular file": None,
    "symbolic link to a regular file": None,
    "directory": "Is a directory (os error 21)",
    "FIFO": "not a regular file",
    "dangling symbolic link": "No such file or directory (os error 2)",
    "empty path": "No such file or directory (os error 2)",
    "NUL in the path": "file name contained an unexpected NUL byte",
}
WITHOUT_METADATA = {"dangling symbolic link", "empty path", "NUL in the path"}


@pytest.mark.parametrize("kind", list(READ_FAILURES))
def test_image_and_file_paths(core, engine, paths, event_log, kind):
    path = paths[kind]
    failure = READ_FAILURES[kind]
    fifo = paths["FIFO"]
    detected = outcome(lambda: [r.model_id for r in engine.detect([path], "regular")], fifo)
    judged = outcome(lambda: core.day_night(path)["classification"], fifo)
    digest = outcome(lambda: len(core.hash_file(path)), fifo)
    if failure is None:
        assert (detected, judged, digest) == (("returned", ["regular"]), ("returned", "day"), ("returned", 64))
        return
    skipped = ("Image file not found: " + path) if kind in WITHOUT_METADATA else "IO error: " + failure
    assert detected == ("QuorvelEngineError", "All files failed processing.")
    assert event_log.events == [("warn", f"skipping {path}: {skipped}"),
                                ("warn", "1 file(s) skipped due to errors")]
    assert judged == ("QuorvelEngineError", f"failed to read '{path}': {failure}")
    assert digest == ("QuorvelEngineError", "IO error: " + failure)


def test_manifest_paths(core, engine, model_dir, collect_logger):
    catalog = collect_logger(CATALOG_LOGGER, logging.WARNING)
    fifo = os.path.join(model_dir, "fifo", "manifest.toml")
    listed = outcome(lambda: sorted(info.id for info in engine.list_models()), fifo)
    assert listed == ("returned", ["link", "regular"])
    manifest = lambda entry: os.path.join(model_dir, entry, "manifest.toml")  # noqa: E731
    assert sorted(record.getMessage() for record in catalog.records) == [
        f"skipping unloadable manifest {manifest('directory')}: IO error: Is a directory (os error 21)",
        f"skipping unloadable manifest {manifest('fifo')}: IO error: not a regular file",
    ]

    cases = {
        "regular": ("returned", {"status": "ok"}),
        "link": ("returned", {"status": "ok"}),
        "directory": ("QuorvelEngineError", "IO error: Is a directory (os error 21)"),
        "fifo": ("QuorvelEngineError", "IO error: not a regular file"),
        "dangling": ("QuorvelEngineError", "Model manifest not found: " + manifest("dangling")),
        "regular\0anything": ("QuorvelEngineError", "Path traversal or absolute path rejected: model_id: "
                                                    "NUL character not allowed: 'regular\0anything'"),
        # An empty id names the model directory itself.
        "": ("QuorvelEngineError", "Model manifest not found: " + os.path.join(model_dir, "manifest.toml")),
    }
    for entry, expected in cases.items():
        assert outcome(lambda: core.verify_model(model_dir, entry), fifo) == expected, entry
        found = expected[0] == "returned"
        described = ("returned", entry) if found else ("QuorvelEngineError", "Model not found: " + entry)
        assert outcome(lambda: engine.model_info(entry).id, fifo) == described, entry

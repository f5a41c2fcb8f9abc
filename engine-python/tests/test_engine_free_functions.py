"""hash_file, day_night and verify_model, as module functions and as PyEngine methods."""
import hashlib
import os
import shutil
import subprocess
import sys

import pytest

from engine_fixtures import DAY_JPG, DAY_PNG, MODELS, NIGHT_PNG, NOT_AN_IMAGE, engine, model_dir  # noqa: F401


@pytest.fixture(params=["module", "engine"])
def functions(request, core):
    """The three functions bound either way: verify_model takes the model id only."""
    if request.param == "module":
        return core.hash_file, core.day_night, lambda model_id: core.verify_model(request.getfixturevalue("model_dir"),
                                                                                   model_id)
    bound = request.getfixturevalue("engine")
    return bound.hash_file, bound.day_night, bound.verify_model


def test_hash_file(functions, tmp_path):
    hash_file = functions[0]
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    assert hash_file(str(empty)) == "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
    with open(DAY_PNG, "rb") as image:
        assert hash_file(DAY_PNG) == hashlib.sha256(image.read()).hexdigest()


def test_hash_file_of_a_missing_file(core, functions, tmp_path):
    with pytest.raises(core.QuorvelEngineError) as raised:
        functions[0](str(tmp_path / "absent"))
    assert str(raised.value) == "IO error: No such file or directory (os error 2)"


def test_day_night(functions):
    day_night = functions[1]
    for path in (DAY_PNG, DAY_JPG):
        judged = day_night(path)
        assert list(judged) == ["classification", "mean_brightness"]
        assert judged["classification"] == "day"
        assert judged["mean_brightness"] > 85
    judged = day_night(NIGHT_PNG)
    assert judged["classification"] == "night"
    assert 0 < judged["mean_brightness"] <= 85


def test_day_night_failures(core, functions, tmp_path):
    day_night = functions[1]
    with pytest.raises(core.QuorvelEngineError) as raised:
        day_night(NOT_AN_IMAGE)
    assert str(raised.value).startswith("Failed to decode image: ")
    missing = str(tmp_path / "nope" / ".." / "gone.png")
    with pytest.raises(core.QuorvelEngineError) as raised:
        day_night(missing)
    assert str(raised.value) == "failed to read '%s': No such file or directory (os error 2)" % missing


def test_verify_model_outcomes(functions, model_dir):
    verify_model = functions[2]
    assert verify_model("animals") == {"status": "ok"}
    assert verify_model("unsized") == {"status": "no_checksum"}

    model_file = os.path.join(model_dir, "species", "model.onnx")
    shutil.copy(model_file, model_file + ".orig")
    try:
        size = os.path.getsize(model_file)
        with open(model_file, "ab") as grown:
            grown.write(b"\0")
        assert verify_model("species") == {"status": "size_mismatch", "expected_size": size, "actual_size": size + 1}
        with open(model_file, "r+b") as same_size:
            same_size.truncate(size)
            same_size.seek(size - 1)
            last = same_size.read(1)
            same_size.seek(size - 1)
            same_size.write(bytes([last[0] ^ 0xFF]))
        with open(os.path.join(MODELS, "species", "model.onnx"), "rb") as original:
            expected = hashlib.sha256(original.read()).hexdigest()
        with open(model_file, "rb") as edited:
            actual = hashlib.sha256(edited.read()).hexdigest()
        result = verify_model("species")
        assert list(result) == ["status", "expected_hash", "actual_hash"]
        assert result == {"status": "checksum_mismatch", "expected_hash": expected, "actual_hash": actual}
    finally:
        shutil.move(model_file + ".orig", model_file)


def test_verify_model_errors(core, functions, model_dir):
    verify_model = functions[2]
    with pytest.raises(core.QuorvelEngineError) as raised:
        verify_model("../animals")
    assert str(raised.value) == (
        "Path traversal or absolute path rejected: model_id: parent directory traversal not allowed: '../animals'")
    with pytest.raises(core.QuorvelEngineError) as raised:
        verify_model("wildlife")
    assert str(raised.value) == "Model manifest not found: " + os.path.join(model_dir, "wildlife", "manifest.toml")


def model_entry_declaring_a_digest_only(model_dir, name, model_file):
    """An entry `name` whose manifest gives its model file's digest but not its
    size, the file a symbolic link to `model_file`."""
    entry = os.path.join(model_dir, name)
    shutil.copytree(os.path.join(model_dir, "unsized"), entry)
    with open(os.path.join(entry, "manifest.toml")) as manifest:
        text = manifest.read()
    assert 'id = "unsized"\n' in text
    text = text.replace('id = "unsized"\n', 'id = "%s"\nonnx_sha256 = "%s"\n' % (name, "0" * 64))
    with open(os.path.join(entry, "manifest.toml"), "w") as manifest:
        manifest.write(text)
    os.remove(os.path.join(entry, "model.onnx"))
    os.symlink(model_file, os.path.join(entry, "model.onnx"))


def test_hashing_reads_no_more_than_the_file_reported(core, functions, model_dir):
    # /proc/self/pagemap reports a length of 0 and gives 8 bytes for every
    # page of the address space: hours of hashing.
    if not os.path.isdir(os.path.join(model_dir, "endless")):
        model_entry_declaring_a_digest_only(model_dir, "endless", "/proc/self/pagemap")
    hash_file, _, verify_model = functions
    for call in (lambda: hash_file("/proc/self/pagemap"), lambda: verify_model("endless")):
        with pytest.raises(core.QuorvelEngineError) as raised:
            call()
        assert str(raised.value) == "IO error: the file gives more than the 0 bytes its length reported when it was opened"


# A hashing call begun with SIGALRM pending: prints how it ended, how often the
# handler ran and the bytes the process read before it first ran.
HASHING_CHILD = r"""
import signal, sys
import quorvel_engine._quorvel_engine_core as core
import _quorvel_engine_testing as testing

model_dir, large, road = sys.argv[1:4]


def bytes_read():
    with open("/proc/self/io") as io:
        return int(next(line for line in io if line.startswith("rchar:")).split()[1])


calls = {
    "hash_file": lambda: (core.hash_file, large),
    "PyEngine.hash_file": lambda: (core.PyEngine("auto", model_dir).hash_file, large),
    "verify_model": lambda: (core.verify_model, model_dir, "large"),
}
call = calls[road]()
read_before_the_handler = []


def on_alarm(signum, frame):
    read_before_the_handler.append(bytes_read() - before)
    raise TimeoutError


signal.signal(signal.SIGALRM, on_alarm)
before = bytes_read()
try:
    testing.call_with_signal_pending(signal.SIGALRM, *call)
    outcome = "returned"
except BaseException as error:
    outcome = type(error).__name__
print(outcome, len(read_before_the_handler), read_before_the_handler[0] if read_before_the_handler else -1)
"""

# Bytes a hashing call may read before its handler runs: a few of its chunks,
# a small share of the large file.
BYTES_BEFORE_THE_HANDLER = 1 << 20


@pytest.mark.parametrize("road", ["hash_file", "PyEngine.hash_file", "verify_model"])
def test_hashing_a_large_file_hears_a_signal_before_it_reads_on(model_dir, tmp_path, road):
    # 4 GiB without a block on disk: a regular file that takes seconds to hash.
    large = tmp_path / "large.bin"
    with open(large, "wb") as sparse:
        sparse.truncate(4 << 30)
    if not os.path.isdir(os.path.join(model_dir, "large")):
        model_entry_declaring_a_digest_only(model_dir, "large", str(large))
    else:
        os.remove(os.path.join(model_dir, "large", "model.onnx"))
        os.symlink(large, os.path.join(model_dir, "large", "model.onnx"))
    # The timeout only turns a hang into a failure; nothing here measures time.
    completed = subprocess.run([sys.executable, "-c", HASHING_CHILD, model_dir, str(large), road],
                               capture_output=True, text=True, timeout=300)
    assert completed.returncode == 0, completed.stderr
    outcome, handled, read = completed.stdout.split()
    assert (outcome, handled) == ("TimeoutError", "1")
    assert 0 <= int(read) <= BYTES_BEFORE_THE_HANDLER


def test_arguments_must_be_str(core, engine):
    cases = [
        (core.hash_file, {"path": b"x"}, "path"),
        (core.day_night, {"path": 5}, "path"),
        (core.verify_model, {"model_dir": MODELS, "model_id": None}, "model_id"),
        (engine.verify_model, {"model_id": 1.5}, "model_id"),
    ]
    for function, arguments, parameter in cases:
        with pytest.raises(TypeError) as raised:
            function(**arguments)
        assert raised.value.__notes__ == ["while processing '%s'" % parameter]

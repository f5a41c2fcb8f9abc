"""The output functions as the output-target tests call them, shared by the
tests and by the fresh interpreters some of their cases run in.

Run as a script it is such an interpreter: `output_writers.py SETUP` (JSON)
calls one function and prints a JSON report of what it raised and logged and
of what the output folder holds afterwards. SETUP keys: "writer", "root" (the
output folder is root/out), "sources", and optionally "tmpfs" (mount options
of a tmpfs mounted over root/out first, with OLD planted at the target: run
it in a private mount namespace) and "reader_thread" (a second thread that
keeps running Python code while the call waits for the reader of a FIFO at
the target, and only then opens it)."""
import base64
import hashlib
import json
import logging
import os
import stat
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
from PIL import Image

from engine_fixtures import AUDIO_MODELS, silence_then_tone, write_wav

RATE = 16000
# What stands at a target before an old file is replaced (larger than the
# file-size limit of the cases that set one).
OLD = b"o" * 240_000

# writer: the files it writes in out/ for the first source, the target first.
FILE_NAMES = {
    "export_results": ["target.csv"],
    "visualize": ["a_viz.png"],
    "visualize_audio": ["tone_01_spec.png", "tone_02_segments.png", "tone_03_heatmap.png"],
}
# Only the caller's own `output` follows links and writes to FIFOs and devices.
FOLLOWS_LINKS = {"export_results"}


def write_sources(folder):
    """Sources for each function: one in a sub-folder ("sub"), one beside it."""
    folder = Path(folder)
    (folder / "sub").mkdir()
    images = [folder / "a.png", folder / "sub" / "a.png", folder / "b.png"]
    for image in images:
        Image.fromarray(np.full((6, 8, 3), 90, np.uint8)).save(image)
    recordings = [folder / "tone.wav", folder / "sub" / "tone.wav", folder / "other.wav"]
    for recording in recordings:
        write_wav(recording, silence_then_tone(RATE, seconds=0.1), RATE)
    return {"export_results": images, "visualize": images, "visualize_audio": recordings}


def call(core, testing, audio_engine, writer, root, sources, output=None, output_dir=None):
    """Writes the sources' output into root/"out" (or the target given) and
    returns the bytes of the first source's first file."""
    if writer == "export_results":
        detect = testing.make_detect_result("m", 8, 6, 1.0, [("deer", 0, 0.9, (0.1, 0.1, 0.6, 0.8))])
        output = str(Path(root) / "out" / "target.csv") if output is None else output
        return core.export_results([(str(path), detect) for path in sources], "csv", output=output).encode()
    output_dir = str(Path(root) / "out") if output_dir is None else output_dir
    if writer == "visualize":
        detect = testing.make_detect_result("m", 8, 6, 1.0, [("deer", 0, 0.9, (0.1, 0.1, 0.6, 0.8))])
        return core.visualize([(str(path), detect) for path in sources], output_dir=output_dir)[0]
    audio = testing.make_audio_result("chirps", 0.5, 0.25, 0.1, RATE, 1.0, [])
    return core.visualize_audio(audio_engine, [(str(path), audio) for path in sources], output_dir=output_dir,
                                show_ranges=False)[0][0]


def digest(data):
    return hashlib.sha256(data).hexdigest()


def describe(root):
    """Every entry below `root`, links not followed, as JSON values: a file
    is {"kind": "file", "mode", "owner": [uid, gid], "digest"}; a link
    {"kind": "link", "to"}; anything else {"kind": "fifo" / "socket" /
    "char" / "dir"}."""
    kinds = {stat.S_IFIFO: "fifo", stat.S_IFSOCK: "socket", stat.S_IFCHR: "char", stat.S_IFDIR: "dir"}
    entries = {}
    for path in sorted(Path(root).rglob("*")):
        held = path.lstat()
        name = str(path.relative_to(root))
        if stat.S_ISREG(held.st_mode):
            entries[name] = {"kind": "file", "mode": stat.S_IMODE(held.st_mode), "owner": [held.st_uid, held.st_gid],
                             "digest": digest(path.read_bytes())}
        elif stat.S_ISLNK(held.st_mode):
            entries[name] = {"kind": "link", "to": os.readlink(path)}
        else:
            entries[name] = {"kind": kinds.get(stat.S_IFMT(held.st_mode), "other")}
    return entries


class Collector(logging.Handler):
    def __init__(self):
        super().__init__(logging.WARNING)
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


def waits_for_a_fifo_reader(thread):
    """Whether `thread` (a native id) sleeps in the open of a FIFO that has no reader yet."""
    with open(f"/proc/self/task/{thread}/wchan") as wchan:
        return wchan.read() == "wait_for_partner"


def read_once_the_writer_waits(fifo, writer_thread, finished, received):
    """Python code that needs the interpreter lock, over and over, until the
    writer waits in the FIFO's open (then reads what it writes) or the call
    is over without ever opening it."""
    while not finished.is_set():
        if waits_for_a_fifo_reader(writer_thread):
            with open(fifo, "rb") as reader:
                received.append(reader.read())
            return


def run(setup):
    import _quorvel_engine_testing as testing
    import quorvel_engine._quorvel_engine_core as core

    writer, root = setup["writer"], Path(setup["root"])
    target = root / "out" / FILE_NAMES[writer][0]
    if setup.get("tmpfs"):
        subprocess.run(["mount", "-t", "tmpfs", "-o", setup["tmpfs"], "none", str(root / "out")], check=True)
        target.write_bytes(OLD)
    collector = Collector()
    logging.getLogger("quorvel_engine.python").addHandler(collector)
    engine = core.PyEngine("auto", AUDIO_MODELS) if writer == "visualize_audio" else None
    finished, received = threading.Event(), []
    reader = None
    if setup.get("reader_thread"):
        reader = threading.Thread(target=read_once_the_writer_waits,
                                  args=(target, threading.get_native_id(), finished, received))
        reader.start()
    report = {"raised": None, "written": None}
    try:
        written = call(core, testing, engine, writer, root, setup["sources"])
        report["written"] = base64.b64encode(written).decode()
    except core.QuorvelEngineError as raised:
        report["raised"] = str(raised)
    finally:
        finished.set()
        if reader is not None:
            reader.join()
    report["read"] = base64.b64encode(received[0]).decode() if received else None
    report["warnings"] = collector.messages
    report["out"] = describe(root / "out")
    return report


if __name__ == "__main__":
    print(json.dumps(run(json.loads(sys.argv[1]))))

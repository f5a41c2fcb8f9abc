"""The output functions as the output-target tests call them, shared by the
tests and by the fresh interpreters some of their cases run in.

Run as a script it is such an interpreter: `output_writers.py SETUP` (JSON)
calls one function and prints a JSON report of what it raised and logged and
of what the output folder holds afterwards. SETUP keys: "writer", "root" (the
output folder is root/out), "sources", and optionally "tmpfs" (mount options
of a tmpfs mounted over root/out first, with OLD planted at the target: run
it in a private mount namespace), "reader_thread" (a second thread, running
Python code, that opens the FIFO at the target once the call is starting:
the call must let it run while it waits for that reader), "interrupt"
(export_results to a FIFO without a reader, which prints "calling" first and
turns the first SIGINT that comes once the call is under way into
KeyboardInterrupt), and "output" (export_results' target, printed around:
"before" and "after" lines go to the standard output, and the report to the
standard error; the prints are plain, buffered as Python buffers them)."""
import base64
import hashlib
import json
import logging
import os
import signal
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


def export_items(testing, sources):
    detect = testing.make_detect_result("m", 8, 6, 1.0, [("deer", 0, 0.9, (0.1, 0.1, 0.6, 0.8))])
    return [(str(path), detect) for path in sources]


def call(core, testing, audio_engine, writer, root, sources, output=None, output_dir=None):
    """Writes the sources' output into root/"out" (or the target given) and
    returns the bytes of the first source's first file."""
    if writer == "export_results":
        output = str(Path(root) / "out" / "target.csv") if output is None else output
        return core.export_results(export_items(testing, sources), "csv", output=output).encode()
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


def read_once_the_call_starts(fifo, calling, received):
    """Python code that needs the interpreter lock: once the call is starting,
    opens the FIFO (waiting for the writer if it comes first) and reads what
    the call writes. Held, the lock would leave it waiting for ever."""
    calling.wait()
    with open(fifo, "rb") as reader:
        received.append(reader.read())


def export_hearing_one_interrupt(core, testing, sources, target):
    """export_results to `target` (a FIFO without a reader), with a SIGINT
    handler that raises KeyboardInterrupt for the first signal that comes once
    the call is under way (those that come before are let go: the sender
    sends them until one is heard, as it cannot see the call wait). What the
    call returned."""
    items = export_items(testing, sources)
    hearing = [False]

    def interrupt(signum, frame):
        if hearing[0]:
            hearing[0] = False
            raise KeyboardInterrupt

    signal.signal(signal.SIGINT, interrupt)
    print("calling", flush=True)
    try:
        # No signal handler runs between this line and the call's own check.
        hearing[0] = True
        return core.export_results(items, "csv", output=str(target)).encode()
    finally:
        hearing[0] = False


def run(setup):
    import _quorvel_engine_testing as testing
    import quorvel_engine._quorvel_engine_core as core

    writer, root = setup["writer"], Path(setup["root"])
    target = root / "out" / FILE_NAMES[writer][0]
    if setup.get("tmpfs"):
        subprocess.run(["mount", "-t", "tmpfs", "-o", setup["tmpfs"], "none", str(root / "out")], check=True)
        target.write_bytes(OLD)
    collector = Collector()
    for logger in ("quorvel_engine.python", "quorvel_engine_core.output"):
        logging.getLogger(logger).addHandler(collector)
    engine = core.PyEngine("auto", AUDIO_MODELS) if writer == "visualize_audio" else None
    calling, received = threading.Event(), []
    reader = None
    if setup.get("reader_thread"):
        reader = threading.Thread(target=read_once_the_call_starts, args=(target, calling, received))
        reader.start()
    report = {"raised": None, "written": None}
    try:
        if setup.get("interrupt"):
            written = export_hearing_one_interrupt(core, testing, setup["sources"], target)
        else:
            # Plain prints, as a program makes them: Python buffers them.
            printed_around = setup.get("output") is not None
            if printed_around:
                print("before")
            calling.set()
            written = call(core, testing, engine, writer, root, setup["sources"], output=setup.get("output"))
            if printed_around:
                print("after")
        report["written"] = base64.b64encode(written).decode()
    except core.QuorvelEngineError as raised:
        report["raised"] = str(raised)
    except KeyboardInterrupt:
        report["raised"] = "KeyboardInterrupt"
    finally:
        if reader is not None:
            reader.join()
    report["read"] = base64.b64encode(received[0]).decode() if received else None
    report["warnings"] = collector.messages
    report["out"] = describe(root / "out")
    return report


if __name__ == "__main__":
    setup = json.loads(sys.argv[1])
    print(json.dumps(run(setup)), file=sys.stderr if setup.get("output") else sys.stdout)

"""What the output functions write to: every kind of thing that can stand at
an output path is written without being damaged, a regular file is only
ever replaced whole, links planted in an output folder lead nowhere outside
it, links of other users in a shared folder are not followed (also as an
output folder) and their FIFOs and files there are left alone, whatever the
machine's own protections say, the standard output redirected to a file
keeps what the program prints, in order, Ctrl-C is heard while a write
waits, and a NUL in a path is refused."""
import base64
import json
import logging
import os
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import NamedTuple, Optional

import pytest

from engine_fixtures import audio_engine, audio_model_dir  # noqa: F401
from output_writers import FILE_NAMES, FOLLOWS_LINKS, OLD, call, describe, digest, write_sources

NOBODY = 65534
CHILD = str(Path(__file__).with_name("output_writers.py"))
# A fresh interpreter that waits this long has frozen (it needs a second or two).
CHILD_TIMEOUT_S = 120


def can_make_devices(folder):
    """Device nodes need root and a file system that honours them."""
    return os.geteuid() == 0 and not os.statvfs(folder).f_flag & os.ST_NODEV


def tree(root):
    """Every entry below `root`, links not followed: kind and contents."""
    entries = {}
    for path in sorted(Path(root).rglob("*")):
        mode = path.lstat().st_mode
        if stat.S_ISLNK(mode):
            entries[str(path.relative_to(root))] = "link -> " + os.readlink(path)
        elif stat.S_ISREG(mode):
            entries[str(path.relative_to(root))] = path.read_bytes()
        else:
            entries[str(path.relative_to(root))] = stat.S_IFMT(mode)
    return entries


class Writer:
    """One output function: the files it writes in `root` / "out" for one item
    (the first one is the target planted on), and the call that writes them
    (or those of the items given) and returns the bytes of the target."""

    def __init__(self, name, sources, write):
        self.name, self.sources = name, sources
        self.file_names = FILE_NAMES[name]
        self.file_name = self.file_names[0]
        self.follows_links = name in FOLLOWS_LINKS
        self._write = write

    def target(self, root):
        return root / "out" / self.file_name

    def __call__(self, root, sources=None, **target_argument):
        return self._write(root, sources or self.sources[:1], **target_argument)


@pytest.fixture(scope="module")
def writers(core, testing, audio_engine, tmp_path_factory):  # noqa: F811
    """Each function, with its sources: one in a sub-folder ("sub"), one beside it."""
    sources = write_sources(tmp_path_factory.mktemp("sources"))
    return {name: Writer(name, sources[name],
                         lambda root, items, name=name, **target: call(core, testing, audio_engine, name, root, items,
                                                                       **target))
            for name in FILE_NAMES}


def failure_texts(writer, reason, new_file_reason, **values):
    """What a call whose target could not be written raises, and the warnings
    logged before: `reason` is the target's error, `new_file_reason` that of
    the further files of the item (visualize_audio's other layers)."""
    reason = reason.format(**values)
    if writer.name == "export_results":
        return f"failed to write export to '{values['target']}': {reason}", []
    if writer.name == "visualize":
        return "1 of 1 visualization(s) failed", [f"failed to save visualization for {values['source']}: {reason}"]
    layer = f"failed to save audio visualization layer for {values['source']}: "
    further = [layer + new_file_reason] * 2 if new_file_reason else []
    return "1 of 1 audio visualization(s) failed", [layer + reason] + further


class Report(NamedTuple):
    """What a call gave and left: the text raised and the warnings logged,
    the bytes returned for the target, what a FIFO's reader got, and the
    entries of out/ (as `describe` gives them)."""
    raised: Optional[str]
    warnings: list
    written: Optional[bytes]
    read: Optional[bytes]
    out: dict


def plant_nothing(target, elsewhere):
    pass


def plant_regular_file(target, elsewhere):
    target.write_bytes(b"an older, longer file")
    target.chmod(0o640)


def plant_regular_file_others_may_read(target, elsewhere):
    target.write_bytes(b"an older, longer file")
    target.chmod(0o644)


def plant_file_of_nobody(target, elsewhere):
    if os.geteuid() != 0:
        pytest.skip("giving a file to another user needs root")
    plant_regular_file(target, elsewhere)
    os.chown(target, NOBODY, NOBODY)


def plant_set_id_file(target, elsewhere):
    target.write_bytes(b"an older, longer file")
    target.chmod(0o6755)


def plant_link(target, elsewhere):
    (elsewhere / "victim").write_bytes(b"victim")
    target.symlink_to(elsewhere / "victim")


def plant_dangling_link(target, elsewhere):
    target.symlink_to(elsewhere / "absent")


SECRET = b"root's secret"


def plant_in_shared_folder(target, elsewhere, link_to, link_owner):
    """out/ as a system's temporary folder (sticky, writable by everyone),
    elsewhere/ as root's private folder holding a secret, and a link at the
    target to `link_to` in it, owned by `link_owner`."""
    target.parent.chmod(0o1777)
    elsewhere.chmod(0o700)
    (elsewhere / "victim").write_bytes(SECRET)
    (elsewhere / "victim").chmod(0o600)
    target.symlink_to(elsewhere / link_to)
    os.lchown(target, link_owner, link_owner)


def plant_link_of_nobody_in_shared_folder(target, elsewhere):
    if os.geteuid() != 0:
        pytest.skip("giving a link to another user needs root")
    plant_in_shared_folder(target, elsewhere, "victim", NOBODY)


def plant_dangling_link_of_nobody_in_shared_folder(target, elsewhere):
    if os.geteuid() != 0:
        pytest.skip("giving a link to another user needs root")
    plant_in_shared_folder(target, elsewhere, "planted", NOBODY)


def plant_own_link_in_shared_folder(target, elsewhere):
    plant_in_shared_folder(target, elsewhere, "victim", os.geteuid())


def plant_fifo(target, elsewhere):
    os.mkfifo(target)


def plant_in_shared_folder_as(owner, make):
    """out/ as a system's temporary folder, with what `make` makes at the
    target given to `owner` (another user needs root)."""
    def plant(target, elsewhere):
        if owner != os.geteuid() and os.geteuid() != 0:
            pytest.skip("giving an entry to another user needs root")
        target.parent.chmod(0o1777)
        make(target)
        os.lchown(target, owner, owner)
    return plant


def make_link_elsewhere(target):
    """A link to root's private file, which nobody may not read."""
    victim = target.parent.parent / "elsewhere" / "victim"
    victim.write_bytes(SECRET)
    victim.chmod(0o600)
    target.symlink_to(victim)


def plant_private_file(target, elsewhere):
    target.write_bytes(OLD)
    target.chmod(0o600)


def make_old_file(target):
    target.write_bytes(OLD)
    target.chmod(0o644)


def make_fifo(target):
    os.mkfifo(target, 0o666)


def plant_socket(target, elsewhere):
    with socket.socket(socket.AF_UNIX) as listener:
        listener.bind(str(target))


def plant_null_device(target, elsewhere):
    if not can_make_devices(target.parent):
        pytest.skip("device nodes need root and a file system without nodev")
    # A private node: a broken writer could only replace this one, not /dev/null.
    os.mknod(target, stat.S_IFCHR | 0o666, os.makedev(1, 3))


def plant_writable_file_in_read_only_folder(target, elsewhere):
    target.write_bytes(OLD)
    target.chmod(0o666)
    target.parent.chmod(0o555)


def open_reader_as_owner(fifo):
    """The FIFO's reader, opened by the FIFO's owner (root may act as them
    for the open) without waiting for a writer: read once the call returned,
    it gets what was written or nothing."""
    owner = fifo.lstat().st_uid
    if owner == os.geteuid():
        return os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    os.seteuid(owner)
    try:
        return os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    finally:
        os.seteuid(0)


def run_here(context, writer, root, sources, plant):
    """Plants and calls in this process; a FIFO gets a reader first, whose
    presence lets the writer's open go ahead."""
    target = writer.target(root)
    plant(target, root / "elsewhere")
    collector = context.collect_logger("quorvel_engine.python", logging.WARNING)
    fifo = stat.S_ISFIFO(target.lstat().st_mode) if os.path.lexists(target) else False
    reader = open_reader_as_owner(target) if fifo else None
    raised = written = read = None
    try:
        written = writer(root, sources)
    except context.core.QuorvelEngineError as error:
        raised = str(error)
    finally:
        if reader is not None:
            read = os.read(reader, 1 << 20)
            os.close(reader)
    return Report(raised, [record.getMessage() for record in collector.records], written, read, describe(root / "out"))


def child_setup(writer, root, sources, **setup):
    return json.dumps(dict(setup, writer=writer.name, root=str(root), sources=[str(source) for source in sources]))


def decoded_report(text):
    report = json.loads(text)
    decoded = {key: None if report[key] is None else base64.b64decode(report[key]) for key in ("written", "read")}
    return Report(report["raised"], report["warnings"], decoded["written"], decoded["read"], report["out"])


def froze(writer):
    pytest.fail(f"the interpreter froze: {writer.name} did not return within {CHILD_TIMEOUT_S} s")


def run_in_fresh_interpreter(command, writer, root, sources, **setup):
    """Runs output_writers.py under `command` (a prefix such as unshare) with
    the setup given (a tmpfs, a reader thread); its report."""
    try:
        done = subprocess.run(command + [sys.executable, CHILD, child_setup(writer, root, sources, **setup)],
                              capture_output=True, text=True, timeout=CHILD_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        froze(writer)
    assert done.returncode == 0, done.stderr
    return decoded_report(done.stdout)


def run_in_private_tmpfs(context, writer, root, sources, plant):
    """A tmpfs over out/ with room for the old file only (no inode left),
    mounted in a mount namespace of the call's own."""
    if os.geteuid() != 0 or subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
        pytest.skip("mounting a private tmpfs needs root and mount namespaces")
    return run_in_fresh_interpreter(["unshare", "--mount", "--propagation", "private"], writer, root, sources,
                                    tmpfs="size=400k,nr_inodes=2")


def run_as_nobody_under_size_limit(context, writer, root, sources, plant):
    """As the user nobody (when root) in a folder nobody may write to, with
    files limited to 64 KiB: writing the old file in place would fail part way."""
    if shutil.which("prlimit") is None or (os.geteuid() == 0 and shutil.which("setpriv") is None):
        pytest.skip("needs prlimit, and setpriv when run as root")
    plant(writer.target(root), root / "elsewhere")
    as_nobody = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] if os.geteuid() == 0 else []
    try:
        return run_in_fresh_interpreter(as_nobody + ["prlimit", f"--fsize={64 * 1024}"], writer, root, sources)
    finally:
        writer.target(root).parent.chmod(0o755)


def run_with_reader_thread(context, writer, root, sources, plant):
    """In a fresh interpreter whose second thread runs Python code once the
    call is starting and then opens the FIFO: a call that held the lock while
    it waits for the reader would wait for ever. Only the caller's own
    `output` opens a FIFO: the others replace it and have no reader."""
    plant(writer.target(root), root / "elsewhere")
    return run_in_fresh_interpreter([], writer, root, sources, reader_thread=writer.follows_links)


# A SIGINT that came before the call waited is let go: the next one follows this long after.
RESEND_S = 0.1


def run_interrupted_while_waiting(context, writer, root, sources, plant):
    """In a fresh interpreter whose call waits for the FIFO's reader: SIGINT
    once it reports the call is starting, and again until it reports how the
    call ended. Only the caller's own `output` waits: the others replace the
    FIFO and get no signal."""
    plant(writer.target(root), root / "elsewhere")
    if not writer.follows_links:
        return run_in_fresh_interpreter([], writer, root, sources)
    deadline = time.monotonic() + CHILD_TIMEOUT_S
    with subprocess.Popen([sys.executable, CHILD, child_setup(writer, root, sources, interrupt=True)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0) as child:
        assert child.stdout.readline() == b"calling\n"
        while not select.select([child.stdout], [], [], RESEND_S)[0]:
            if time.monotonic() > deadline:
                child.kill()
                froze(writer)
            child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(timeout=CHILD_TIMEOUT_S)
    assert child.returncode == 0, stderr.decode()
    return decoded_report(stdout)


def preloaded_library(variable):
    library = os.environ.get(variable)
    if not library or not os.path.exists(library):
        pytest.fail(f"{variable} does not name the built test library")
    return library


def run_without_anonymous_files(context, writer, root, sources, plant):
    """In a fresh interpreter on a file system without anonymous files (a
    preloaded library refuses O_TMPFILE): every file the call creates is
    private to its owner from its first moment, and stays so (the caller's,
    no access for others) at every write of its bytes."""
    plant(writer.target(root), root / "elsewhere")
    created, writes = root / "created-files", root / "temporary-writes"
    preload = ["env", "LD_PRELOAD=" + preloaded_library("QUORVEL_NO_ANONYMOUS_FILES_LIBRARY"),
               f"QUORVEL_TEST_CREATED_FILES={created}", f"QUORVEL_TEST_TEMPORARY_WRITES={writes}"]
    report = run_in_fresh_interpreter(preload, writer, root, sources)
    records = created.read_text().splitlines()
    assert len(records) == len(writer.file_names)
    assert [record for record in records if int(record.split()[0], 8) & 0o077] == []
    written_as = [(int(mode, 8), int(owner)) for mode, owner in map(str.split, writes.read_text().splitlines())]
    assert len(written_as) >= len(writer.file_names)
    assert [(oct(mode), owner) for mode, owner in written_as if mode & 0o077 or owner != os.geteuid()] == []
    return report


# Where another user's file waits to be moved in at the last moment.
PLANTED = "planted"


def run_with_file_moved_in_at_rename(context, writer, root, sources, plant):
    """In a fresh interpreter where the user nobody's file is moved to the
    target just before the call renames its new file there (a preloaded
    library), after the first look found the target fit to replace."""
    if os.geteuid() != 0:
        pytest.skip("giving a file to another user needs root")
    plant(writer.target(root), root / "elsewhere")
    planted = root / PLANTED
    planted.write_bytes(OLD)
    planted.chmod(0o644)
    os.chown(planted, NOBODY, NOBODY)
    preload = ["env", "LD_PRELOAD=" + preloaded_library("QUORVEL_OUTPUT_RACE_LIBRARY"),
               f"QUORVEL_TEST_PLANT_AT_RENAME={planted}"]
    return run_in_fresh_interpreter(preload, writer, root, sources)


def run_as_nobody(context, writer, root, sources, plant):
    """As the user nobody (when root)."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        pytest.skip("needs root and setpriv")
    plant(writer.target(root), root / "elsewhere")
    as_nobody = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
    return run_in_fresh_interpreter(as_nobody, writer, root, sources)


WRITTEN = "the bytes written"
NO_TEMPORARY = "cannot make a temporary file in '{out}' to replace the file: "
NO_SPACE = "No space left on device (os error 28)"
DENIED = "Permission denied (os error 13)"


class Expect(NamedTuple):
    """What stands at the target afterwards: WRITTEN, OLD, or the kind of
    entry left there; with what elsewhere/ holds (name: WRITTEN or bytes),
    the error the target's write met (None: no error) and that of the
    item's further files, what a FIFO's reader got (WRITTEN, bytes, or None
    for no reader), and attributes of the written file (mode, owner)."""
    target: object
    elsewhere: dict = {}
    reason: Optional[str] = None
    new_file_reason: Optional[str] = None
    read: object = None
    attributes: dict = {}
    interrupted: bool = False  # the call raised KeyboardInterrupt


class Target(NamedTuple):
    plant: object
    run: object
    through_path: Expect  # the caller's own `output`: links followed
    through_folder: Expect  # a name drawn inside `output_dir`: whatever stands there replaced


OWN_MODE = {"mode": 0o640}
IN_SHARED_FOLDER = " '{target}' of user 65534 in the sticky world-writable folder of user 0"
FOREIGN_LINK = "refusing to follow the symbolic link" + IN_SHARED_FOLDER
FOREIGN_FIFO = "refusing to write into the FIFO" + IN_SHARED_FOLDER
FOREIGN_FILE = "refusing to replace the file" + IN_SHARED_FOLDER
NOBODYS_OLD_FILE = {"mode": 0o644, "owner": [NOBODY, NOBODY]}
# A third user, neither the caller (nobody) nor the shared folder's owner (root).
OTHER_USER = 65533
OTHER_USERS_ENTRY = " '{target}' of user 65533 in the sticky world-writable folder of user 0"
OTHER_USERS_LINK = "refusing to follow the symbolic link" + OTHER_USERS_ENTRY
NOT_REPLACEABLE_LINK = ("cannot replace the symbolic link" + OTHER_USERS_ENTRY +
                        ": only the owner of the entry or of the folder may")


def process_umask():
    umask = os.umask(0o022)
    os.umask(umask)
    return umask


PLAIN_CREATE_MODE = {"mode": 0o666 & ~process_umask()}
NOBODYS_FILE_WRITTEN = {**OWN_MODE, "owner": [NOBODY, NOBODY]}
TARGETS = {
    "new file": Target(plant_nothing, run_here, Expect(WRITTEN), Expect(WRITTEN)),
    "regular file": Target(plant_regular_file, run_here, Expect(WRITTEN, attributes=OWN_MODE),
                           Expect(WRITTEN, attributes=OWN_MODE)),
    "file of another user": Target(plant_file_of_nobody, run_here,
                                   Expect(WRITTEN, attributes={**OWN_MODE, "owner": [NOBODY, NOBODY]}),
                                   Expect(WRITTEN, attributes={**OWN_MODE, "owner": [NOBODY, NOBODY]})),
    "set-id file": Target(plant_set_id_file, run_here, Expect(WRITTEN, attributes={"mode": 0o755}),
                          Expect(WRITTEN, attributes={"mode": 0o755})),
    "link to a file": Target(plant_link, run_here, Expect("link", {"victim": WRITTEN}),
                             Expect(WRITTEN, {"victim": b"victim"})),
    "dangling link": Target(plant_dangling_link, run_here, Expect("link", {"absent": WRITTEN}), Expect(WRITTEN)),
    "link of another user in a shared folder": Target(plant_link_of_nobody_in_shared_folder,
                                                      run_here,
                                                      Expect("link", {"victim": SECRET}, reason=FOREIGN_LINK),
                                                      Expect(WRITTEN, {"victim": SECRET})),
    "dangling link of another user in a shared folder": Target(plant_dangling_link_of_nobody_in_shared_folder,
                                                               run_here,
                                                               Expect("link", {"victim": SECRET}, reason=FOREIGN_LINK),
                                                               Expect(WRITTEN, {"victim": SECRET})),
    "own link in a shared folder": Target(plant_own_link_in_shared_folder, run_here,
                                          Expect("link", {"victim": WRITTEN}), Expect(WRITTEN, {"victim": SECRET})),
    "FIFO of another user in a shared folder, its owner reading": Target(
        plant_in_shared_folder_as(NOBODY, make_fifo), run_here, Expect("fifo", reason=FOREIGN_FIFO, read=b""),
        Expect("fifo", reason=FOREIGN_FIFO, read=b"")),
    "file of another user in a shared folder": Target(
        plant_in_shared_folder_as(NOBODY, make_old_file), run_here,
        Expect(OLD, reason=FOREIGN_FILE, attributes=NOBODYS_OLD_FILE),
        Expect(OLD, reason=FOREIGN_FILE, attributes=NOBODYS_OLD_FILE)),
    "own file in a shared folder, another user's file moved in at the rename": Target(
        plant_in_shared_folder_as(os.geteuid(), make_old_file), run_with_file_moved_in_at_rename,
        Expect(OLD, reason=FOREIGN_FILE, attributes=NOBODYS_OLD_FILE),
        Expect(OLD, reason=FOREIGN_FILE, attributes=NOBODYS_OLD_FILE)),
    "link of another user in a shared folder, the caller not its owner nor root": Target(
        plant_in_shared_folder_as(OTHER_USER, make_link_elsewhere), run_as_nobody,
        Expect("link", {"victim": SECRET}, reason=OTHER_USERS_LINK),
        Expect("link", {"victim": SECRET}, reason=NOT_REPLACEABLE_LINK)),
    "private file, no anonymous files": Target(plant_private_file, run_without_anonymous_files,
                                               Expect(WRITTEN, attributes={"mode": 0o600}),
                                               Expect(WRITTEN, attributes={"mode": 0o600})),
    "file others may read, no anonymous files": Target(plant_regular_file_others_may_read, run_without_anonymous_files,
                                                       Expect(WRITTEN, attributes={"mode": 0o644}),
                                                       Expect(WRITTEN, attributes={"mode": 0o644})),
    "file of another user, no anonymous files": Target(plant_file_of_nobody, run_without_anonymous_files,
                                                       Expect(WRITTEN, attributes=NOBODYS_FILE_WRITTEN),
                                                       Expect(WRITTEN, attributes=NOBODYS_FILE_WRITTEN)),
    "new file, no anonymous files": Target(plant_nothing, run_without_anonymous_files,
                                           Expect(WRITTEN, attributes=PLAIN_CREATE_MODE),
                                           Expect(WRITTEN, attributes=PLAIN_CREATE_MODE)),
    "own file in a shared folder": Target(plant_in_shared_folder_as(os.geteuid(), make_old_file), run_here,
                                          Expect(WRITTEN, attributes={"mode": 0o644}),
                                          Expect(WRITTEN, attributes={"mode": 0o644})),
    "FIFO with a reader": Target(plant_fifo, run_here, Expect("fifo", read=WRITTEN), Expect(WRITTEN, read=b"")),
    "FIFO without a reader": Target(plant_fifo, run_with_reader_thread, Expect("fifo", read=WRITTEN),
                                    Expect(WRITTEN)),
    "FIFO without a reader, Ctrl-C while waiting": Target(plant_fifo, run_interrupted_while_waiting,
                                                          Expect("fifo", interrupted=True), Expect(WRITTEN)),
    "socket": Target(plant_socket, run_here, Expect("socket", reason="No such device or address (os error 6)"),
                     Expect(WRITTEN)),
    "character device": Target(plant_null_device, run_here, Expect("char"), Expect(WRITTEN)),
    "file without a free inode": Target(None, run_in_private_tmpfs,
                                        Expect(OLD, reason=NO_TEMPORARY + NO_SPACE, new_file_reason=NO_SPACE),
                                        Expect(OLD, reason=NO_TEMPORARY + NO_SPACE, new_file_reason=NO_SPACE)),
    "writable file in a read-only folder": Target(plant_writable_file_in_read_only_folder,
                                                  run_as_nobody_under_size_limit,
                                                  Expect(OLD, reason=NO_TEMPORARY + DENIED, new_file_reason=DENIED),
                                                  Expect(OLD, reason=NO_TEMPORARY + DENIED, new_file_reason=DENIED)),
}


class Context(NamedTuple):
    core: object
    collect_logger: object


@pytest.fixture
def root():
    """A folder the user nobody may enter (pytest's own are private to their owner)."""
    with tempfile.TemporaryDirectory() as name:
        os.chmod(name, 0o755)
        yield Path(name)


@pytest.mark.parametrize("kind", list(TARGETS))
@pytest.mark.parametrize("writer_name", list(FILE_NAMES))
def test_every_kind_of_target(core, writers, root, collect_logger, writer_name, kind):
    writer = writers[writer_name]
    plant, run, through_path, through_folder = TARGETS[kind]
    expected = through_path if writer.follows_links else through_folder
    (root / "elsewhere").mkdir()
    (root / "out").mkdir()
    # A copy any user may read.
    source = root / writer.sources[0].name
    shutil.copyfile(writer.sources[0], source)
    report = run(Context(core, collect_logger), writer, root, [source], plant)

    values = {"out": root / "out", "target": writer.target(root), "source": source}
    raised, warnings = (failure_texts(writer, expected.reason, expected.new_file_reason, **values)
                        if expected.reason else ("KeyboardInterrupt" if expected.interrupted else None, []))
    assert (report.raised, report.warnings) == (raised, warnings)
    out = dict(report.out)
    held = out.pop(writer.file_name)
    if expected.target in (WRITTEN, OLD):
        contents = report.written if expected.target == WRITTEN else OLD
        assert (held["kind"], held["digest"]) == ("file", digest(contents))
        assert {key: held[key] for key in expected.attributes} == expected.attributes
    else:
        assert held["kind"] == expected.target
    # Nothing else: the item's further files where they could be written, and no temporary file.
    further_written = raised is None or expected.new_file_reason is None
    assert sorted(out) == (writer.file_names[1:] if further_written else [])
    assert report.read == (report.written if expected.read == WRITTEN else expected.read)
    assert tree(root / "elsewhere") == {name: report.written if value == WRITTEN else value
                                            for name, value in expected.elsewhere.items()}


def test_full_device_named_as_output_reports_no_space(core, writers, tmp_path):
    writer = writers["export_results"]
    (tmp_path / "out").mkdir()
    target = writer.target(tmp_path)
    if not can_make_devices(tmp_path):
        pytest.skip("device nodes need root and a file system without nodev")
    os.mknod(target, stat.S_IFCHR | 0o666, os.makedev(1, 7))
    with pytest.raises(core.QuorvelEngineError) as raised:
        writer(tmp_path)
    assert str(raised.value) == f"failed to write export to '{target}': {NO_SPACE}"
    assert stat.S_ISCHR(target.lstat().st_mode) and target.lstat().st_rdev == os.makedev(1, 7)


def test_process_link_to_a_pipe_gets_the_text(writers, tmp_path):
    """export_results(output="/dev/stdout") with the standard output on a pipe."""
    read_end, write_end = os.pipe()
    try:
        written = writers["export_results"](tmp_path, output=f"/proc/self/fd/{write_end}")
        os.close(write_end)
        write_end = None
        assert os.read(read_end, 1 << 20) == written
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)


EARLIER = b"earlier text\n"


@pytest.mark.parametrize("redirection, kept", [(">", b""), (">>", EARLIER)])
def test_standard_output_redirected_to_a_file_keeps_what_the_program_prints(writers, root, redirection, kept):
    """export_results(output="/dev/stdout") in `python job.py > log` (or `>>`),
    the program printing before and after it with plain print(): the export
    goes where the program's own output goes, in order, and nothing is cut."""
    writer = writers["export_results"]
    (root / "out").mkdir()
    log = root / "log"
    log.write_bytes(EARLIER)
    setup = child_setup(writer, root, writer.sources[:1], output="/dev/stdout")
    # Python's default buffering: the child's prints wait in sys.stdout's buffer.
    environment = {name: value for name, value in os.environ.items() if name != "PYTHONUNBUFFERED"}
    done = subprocess.run(["sh", "-c", f'exec "$@" {redirection} "$0"', str(log), sys.executable, CHILD, setup],
                          capture_output=True, text=True, timeout=CHILD_TIMEOUT_S, env=environment)
    assert done.returncode == 0, done.stderr
    report = decoded_report(done.stderr.splitlines()[-1])
    assert (report.raised, report.warnings, report.out) == (None, [], {})
    assert tree(root) == {"log": kept + b"before\n" + report.written + b"after\n", "out": stat.S_IFDIR}


@pytest.mark.parametrize("writer_name", ["export_results", "visualize", "visualize_audio"])
def test_nul_in_an_output_path_is_refused_before_anything_is_created(core, writers, tmp_path, writer_name):
    writer = writers[writer_name]
    if writer.follows_links:
        argument, path = "output", str(tmp_path / "o.csv\0.evil")
        message = "failed to write export to '{}': file name contained an unexpected NUL byte"
    else:
        # The C library would see B/o and create it.
        argument, path = "output_dir", str(tmp_path / "o\0") + "/../../x"
        message = "cannot create output directory '{}': file name contained an unexpected NUL byte"
    with pytest.raises(core.QuorvelEngineError) as raised:
        writer(tmp_path, **{argument: path})
    assert str(raised.value) == message.format(path)
    assert os.listdir(tmp_path) == []


LINK_NOT_FOLLOWED = "'{out}/sub' is a symbolic link: not followed"
REFUSED_LINK = "failed to create dir {out}/sub: " + LINK_NOT_FOLLOWED
# writer: (the warnings of the item in sub/, the files of the item beside it)
FOLDER_LINK = {
    "visualize": ([REFUSED_LINK, "failed to save visualization for {source}: " + LINK_NOT_FOLLOWED],
                  ["b_viz.png"]),
    "visualize_audio": ([REFUSED_LINK] * 3, ["other_01_spec.png", "other_02_segments.png", "other_03_heatmap.png"]),
}


@pytest.mark.parametrize("writer_name", list(FOLDER_LINK))
def test_a_folder_link_planted_in_the_output_folder_is_not_followed(core, writers, tmp_path, collect_logger,
                                                                   writer_name):
    """The drawn files of sources/sub/... go to out/sub, here a link to a folder outside."""
    warnings, written_beside = FOLDER_LINK[writer_name]
    collector = collect_logger("quorvel_engine.python", logging.WARNING)
    writer = writers[writer_name]
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / writer.file_name).write_bytes(b"victim")
    out = tmp_path / "out"
    out.mkdir()
    (out / "sub").symlink_to(elsewhere)
    with pytest.raises(core.QuorvelEngineError) as raised:
        writer(tmp_path, sources=writer.sources[1:])
    kind = "visualization" if writer_name == "visualize" else "audio visualization"
    assert str(raised.value) == f"1 of 2 {kind}(s) failed"
    assert [record.getMessage() for record in collector.records] == [
        warning.format(out=out, source=writer.sources[1]) for warning in warnings]
    assert tree(elsewhere) == {writer.file_name: b"victim"}
    assert sorted(os.listdir(out)) == sorted(["sub"] + written_beside)


def listing(folder):
    """Every entry below `folder` with its kind, owner and contents."""
    return {name: (entry, os.lstat(folder / name).st_uid) for name, entry in tree(folder).items()}


def private_folder_and_shared_folder(root):
    """root/private (0700) holding the caller's secret (0600), and
    root/shared, sticky and writable by everyone."""
    private, shared = root / "private", root / "shared"
    private.mkdir(mode=0o700)
    (private / "secret").write_bytes(SECRET)
    (private / "secret").chmod(0o600)
    shared.mkdir()
    shared.chmod(0o1777)
    return private, shared


@pytest.mark.parametrize("below", ["", "sub"])
@pytest.mark.parametrize("writer_name", list(FOLDER_LINK))
def test_a_folder_link_of_another_user_in_a_shared_folder_is_not_followed(core, writers, root, writer_name, below):
    """output_dir="shared/viz" (or "shared/viz/sub"), where another user
    planted shared/viz -> the caller's private folder: nothing is made or
    written there."""
    if os.geteuid() != 0:
        pytest.skip("giving a link to another user needs root")
    writer = writers[writer_name]
    private, shared = private_folder_and_shared_folder(root)
    (shared / "viz").symlink_to(private)
    os.lchown(shared / "viz", NOBODY, NOBODY)
    before = listing(private)
    output_dir = shared / "viz" / below
    with pytest.raises(core.QuorvelEngineError) as raised:
        writer(root, output_dir=str(output_dir))
    assert str(raised.value) == (f"cannot create output directory '{output_dir}': refusing to follow the symbolic "
                                 f"link '{shared / 'viz'}' of user 65534 in the sticky world-writable folder of user 0")
    assert listing(private) == before == {"secret": (SECRET, 0)}
    assert tree(shared) == {"viz": f"link -> {private}"}


@pytest.mark.parametrize("writer_name", list(FILE_NAMES))
def test_a_folder_of_another_user_in_a_shared_folder_is_not_entered(core, writers, root, writer_name):
    """Another user made shared/run1 (his own folder, not sticky) holding
    viz -> the caller's private folder (or, for export_results, target.csv ->
    the caller's private file): the walk stops at his folder, and nothing is
    made or written where his links lead."""
    if os.geteuid() != 0:
        pytest.skip("giving a folder to another user needs root")
    writer = writers[writer_name]
    private, shared = private_folder_and_shared_folder(root)
    run1 = shared / "run1"
    run1.mkdir()
    leads_to, target = ((private / "secret", run1 / "target.csv") if writer.follows_links
                        else (private, run1 / "viz"))
    target.symlink_to(leads_to)
    for entry in (run1, target):
        os.lchown(entry, NOBODY, NOBODY)
    before = listing(private)
    argument = {"output": str(target)} if writer.follows_links else {"output_dir": str(target)}
    with pytest.raises(core.QuorvelEngineError) as raised:
        writer(root, **argument)
    refusal = f"refusing to enter the folder '{run1}' of user 65534 in the sticky world-writable folder of user 0"
    failed = (f"failed to write export to '{target}'" if writer.follows_links
              else f"cannot create output directory '{target}'")
    assert str(raised.value) == f"{failed}: {refusal}"
    assert listing(private) == before == {"secret": (SECRET, 0)}
    assert listing(shared) == {"run1": (stat.S_IFDIR, NOBODY), f"run1/{target.name}": (f"link -> {leads_to}", NOBODY)}


@pytest.mark.parametrize("writer_name", list(FILE_NAMES))
def test_a_writer_killed_once_its_file_is_named_leaves_no_hidden_file_where_the_name_was_free(writers, root,
                                                                                               writer_name):
    """Killed (a preloaded library sends SIGKILL) as soon as its first file
    gets a name: where nothing stood at the name, that name is the file's
    final one, and no hidden temporary file stays behind."""
    writer = writers[writer_name]
    out = root / "out"
    out.mkdir()
    preload = ["env", "LD_PRELOAD=" + preloaded_library("QUORVEL_OUTPUT_RACE_LIBRARY"), "QUORVEL_TEST_KILL_ONCE_NAMED=1"]
    done = subprocess.run(preload + [sys.executable, CHILD, child_setup(writer, root, writer.sources[:1])],
                          capture_output=True, text=True, timeout=CHILD_TIMEOUT_S)
    assert done.returncode == -signal.SIGKILL, done.stderr
    assert os.listdir(out) == [writer.file_name]
    # Whole: the bytes the same call writes here.
    again = root / "again"
    (again / "out").mkdir(parents=True)
    assert (out / writer.file_name).read_bytes() == writer(again)


@pytest.mark.parametrize("writer_name", list(FOLDER_LINK))
def test_output_dir_is_walked_once_for_all_items(writers, root, writer_name):
    """Once the first item's first file is written, out/ is moved aside and a
    link to elsewhere/ takes its place (a preloaded library): the later items
    go to the folder the call holds, never where the path leads by then."""
    writer = writers[writer_name]
    first, second = writer.sources[0], writer.sources[-1]
    out, elsewhere = root / "out", root / "elsewhere"
    elsewhere.mkdir()
    preload = ["env", "LD_PRELOAD=" + preloaded_library("QUORVEL_OUTPUT_RACE_LIBRARY"),
               f"QUORVEL_TEST_MOVE_ONCE_NAMED={out}", f"QUORVEL_TEST_LINK_IN_ITS_PLACE={elsewhere}"]
    report = run_in_fresh_interpreter(preload, writer, root, [first, second])
    assert (report.raised, report.warnings) == (None, [])
    expected = writer.file_names + [name.replace(first.stem, second.stem, 1) for name in writer.file_names]
    assert sorted(os.listdir(root / "out.moved")) == sorted(expected)
    assert os.listdir(elsewhere) == []


class AfterExchange(NamedTuple):
    """A step after the call's new file was exchanged with what stood at the
    target (a preloaded library): what stands there, what befalls the
    hidden name that entry got, and what the call ends with."""
    planted: object  # makes the entry moved in at the rename
    environment: dict  # the preloaded library's orders
    raised: Optional[str]  # the call's error text, None where its file was placed
    target: object  # WRITTEN or PLANTED: what the name holds afterwards
    left: Optional[str]  # the warning's end where the entry is left under the hidden name
    taken: bool = False  # the entry was taken away, to root / "taken"


def make_file_of_nobody(path):
    path.write_bytes(OLD)
    os.chown(path, NOBODY, NOBODY)


def make_link_of_nobody(path):
    path.symlink_to("elsewhere/victim")
    os.lchown(path, NOBODY, NOBODY)


def make_own_file(path):
    path.write_bytes(OLD)


IO_ERROR = "Input/output error (os error 5)"
NOBODYS_FILE_AT_TARGET = "the file '{target}' of user 65534 in the sticky world-writable folder of user 0"
OWN_FILE_AT_TARGET = "the file '{target}' of user 0 in the sticky world-writable folder of user 0"
TAKEN_AWAY = {"QUORVEL_TEST_TAKEN_TO": "{root}/taken"}
AFTER_EXCHANGE = {
    "the look at what came out fails": AfterExchange(
        make_file_of_nobody, {"QUORVEL_TEST_FAIL_AFTER_EXCHANGE": "look"}, IO_ERROR, PLANTED, None),
    "a refused entry cannot be put back": AfterExchange(
        make_file_of_nobody, {"QUORVEL_TEST_FAIL_AFTER_EXCHANGE": "put-back"}, None, WRITTEN,
        f"'{{target}}' was replaced, but {NOBODYS_FILE_AT_TARGET} that stood there could not be put back and is left "
        f"as '{{hidden}}': {IO_ERROR}"),
    "an accepted entry cannot be removed": AfterExchange(
        make_own_file, {"QUORVEL_TEST_FAIL_AFTER_EXCHANGE": "unlink"}, None, WRITTEN,
        f"'{{target}}' was replaced, but {OWN_FILE_AT_TARGET} that stood there could not be removed and is left as "
        f"'{{hidden}}': {IO_ERROR}"),
    "a refused entry taken away as the exchange returns": AfterExchange(
        make_file_of_nobody, {"QUORVEL_TEST_TAKE_AWAY_BEFORE": "look", **TAKEN_AWAY}, None, WRITTEN, None, True),
    "a refused entry taken away before it is put back": AfterExchange(
        make_file_of_nobody, {"QUORVEL_TEST_TAKE_AWAY_BEFORE": "put-back", **TAKEN_AWAY}, None, WRITTEN, None, True),
    "an accepted link taken away before it is removed": AfterExchange(
        make_link_of_nobody, {"QUORVEL_TEST_TAKE_AWAY_BEFORE": "unlink", **TAKEN_AWAY}, None, WRITTEN, None, True),
}


@pytest.mark.parametrize("case", list(AFTER_EXCHANGE))
@pytest.mark.parametrize("writer_name", list(FILE_NAMES))
def test_what_follows_the_exchange_leaves_the_name_and_the_entry_as_the_call_says(writers, root, writer_name, case):
    """In a shared folder, the caller's own file at the target; another
    user's entry is moved in just before the call's rename and the steps
    after the exchange fail, or he takes his entry away from the hidden name
    at each of them (a preloaded library, at the exact step): a call whose
    file was placed succeeds, telling what is left under a hidden name; one
    whose file was not placed says why and leaves what stood there."""
    if os.geteuid() != 0:
        pytest.skip("giving entries to another user needs root")
    writer, step = writers[writer_name], AFTER_EXCHANGE[case]
    out, target = root / "out", writers[writer_name].target(root)
    out.mkdir()
    plant_in_shared_folder_as(os.geteuid(), make_old_file)(target, root / "elsewhere")
    step.planted(root / PLANTED)
    planted_entry = describe_entry(root / PLANTED)
    preload = ["env", "LD_PRELOAD=" + preloaded_library("QUORVEL_OUTPUT_RACE_LIBRARY"),
               f"QUORVEL_TEST_PLANT_AT_RENAME={root / PLANTED}"]
    preload += [f"{name}={value.format(root=root)}" for name, value in step.environment.items()]
    report = run_in_fresh_interpreter(preload, writer, root, writer.sources[:1])

    hidden = [name for name in report.out if name.startswith(".quorvel-")]
    values = {"target": target, "source": writer.sources[0], "hidden": out / (hidden[0] if hidden else "?")}
    raised, warnings = (failure_texts(writer, step.raised, None, **values) if step.raised else (None, []))
    if step.left:
        warnings = warnings + [step.left.format(**values)]
    assert (report.raised, report.warnings) == (raised, warnings)
    out_now = dict(report.out)
    held = out_now.pop(writer.file_name)
    assert held == (planted_entry if step.target == PLANTED else {**held, "digest": digest(report.written)})
    # The item's further files (visualize_audio's other layers) are written all the same.
    left = {name: out_now.pop(name) for name in hidden}
    assert sorted(out_now) == writer.file_names[1:]
    assert list(left.values()) == ([planted_entry] if step.left else [])
    assert os.path.lexists(root / "taken") == step.taken
    if step.taken:
        assert describe_entry(root / "taken") == planted_entry


def describe_entry(path):
    """One entry as `describe` gives it."""
    return describe(path.parent)[path.name]

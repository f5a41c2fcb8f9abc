"""What the output functions write to: every kind of thing that can stand at
an output path is written without being damaged, links planted in an output
folder lead nowhere outside it, and a NUL in a path is refused."""
import logging
import os
import shutil
import stat
import tempfile
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from engine_fixtures import audio_engine, audio_model_dir, silence_then_tone, write_wav  # noqa: F401

RATE = 16000
NOBODY = 65534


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

    def __init__(self, name, file_names, follows_links, sources, write):
        self.name, self.file_names, self.follows_links, self.sources = name, file_names, follows_links, sources
        self.file_name = file_names[0]
        self._write = write

    def target(self, root):
        return root / "out" / self.file_name

    def __call__(self, root, sources=None, **target_argument):
        return self._write(root, sources or self.sources[:1], **target_argument)


@pytest.fixture(scope="module")
def writers(core, testing, audio_engine, tmp_path_factory):  # noqa: F811
    """Each function, with its sources: one in a sub-folder ("sub"), one beside it."""
    folder = tmp_path_factory.mktemp("sources")
    (folder / "sub").mkdir()
    images = [folder / "a.png", folder / "sub" / "a.png", folder / "b.png"]
    for image in images:
        Image.fromarray(np.full((6, 8, 3), 90, np.uint8)).save(image)
    recordings = [folder / "tone.wav", folder / "sub" / "tone.wav", folder / "other.wav"]
    for recording in recordings:
        write_wav(recording, silence_then_tone(RATE, seconds=0.1), RATE)
    detect = testing.make_detect_result("m", 8, 6, 1.0, [("deer", 0, 0.9, (0.1, 0.1, 0.6, 0.8))])
    audio = testing.make_audio_result("chirps", 0.5, 0.25, 0.1, RATE, 1.0, [])

    def export(root, sources, output=None):
        output = str(root / "out" / "target.csv") if output is None else output
        return core.export_results([(str(path), detect) for path in sources], "csv", output=output).encode()

    def visualize(root, sources, output_dir=None):
        output_dir = str(root / "out") if output_dir is None else output_dir
        return core.visualize([(str(path), detect) for path in sources], output_dir=output_dir)[0]

    def visualize_audio(root, sources, output_dir=None):
        output_dir = str(root / "out") if output_dir is None else output_dir
        return core.visualize_audio(audio_engine, [(str(path), audio) for path in sources], output_dir=output_dir,
                                    show_ranges=False)[0][0]

    return {
        "export_results": Writer("export_results", ["target.csv"], True, images, export),
        "visualize": Writer("visualize", ["a_viz.png"], False, images, visualize),
        "visualize_audio": Writer("visualize_audio", ["tone_01_spec.png", "tone_02_segments.png", "tone_03_heatmap.png"],
                                  False, recordings, visualize_audio),
    }


def plant_nothing(target, elsewhere):
    pass


def plant_regular_file(target, elsewhere):
    target.write_bytes(b"an older, longer file")
    target.chmod(0o640)


def plant_link(target, elsewhere):
    (elsewhere / "victim").write_bytes(b"victim")
    target.symlink_to(elsewhere / "victim")


def plant_dangling_link(target, elsewhere):
    target.symlink_to(elsewhere / "absent")


def plant_fifo(target, elsewhere):
    os.mkfifo(target)


def plant_null_device(target, elsewhere):
    if not can_make_devices(target.parent):
        pytest.skip("device nodes need root and a file system without nodev")
    # A private node: a broken writer could only replace this one, not /dev/null.
    os.mknod(target, stat.S_IFCHR | 0o666, os.makedev(1, 3))


WRITTEN = "the bytes written"

# kind: (plant, then through a path that follows links and through a folder
# that replaces them: what out/<file> is afterwards, and what elsewhere/ holds).
TARGETS = {
    "new file": (plant_nothing, (WRITTEN, {}), (WRITTEN, {})),
    "regular file": (plant_regular_file, (WRITTEN, {}), (WRITTEN, {})),
    "link to a file": (plant_link, ("link", {"victim": WRITTEN}), (WRITTEN, {"victim": b"victim"})),
    "dangling link": (plant_dangling_link, ("link", {"absent": WRITTEN}), (WRITTEN, {})),
    "FIFO with a reader": (plant_fifo, (stat.S_IFIFO, {}), (stat.S_IFIFO, {})),
    "character device": (plant_null_device, (stat.S_IFCHR, {}), (stat.S_IFCHR, {})),
}


@pytest.mark.parametrize("kind", list(TARGETS))
@pytest.mark.parametrize("writer_name", ["export_results", "visualize", "visualize_audio"])
def test_every_kind_of_target(writers, tmp_path, writer_name, kind):
    writer = writers[writer_name]
    plant, through_path, through_folder = TARGETS[kind]
    expected_target, expected_elsewhere = through_path if writer.follows_links else through_folder
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (tmp_path / "out").mkdir()
    target = writer.target(tmp_path)
    plant(target, elsewhere)
    # A reader already there lets the writer's open go ahead; a FIFO replaced
    # by a file would leave it reading nothing.
    reader = os.open(target, os.O_RDONLY | os.O_NONBLOCK) if kind == "FIFO with a reader" else None
    try:
        written = writer(tmp_path)
        if reader is not None:
            assert os.read(reader, 1 << 20) == written
    finally:
        if reader is not None:
            os.close(reader)

    held = target.lstat()
    if expected_target == WRITTEN:
        assert stat.S_ISREG(held.st_mode) and target.read_bytes() == written
    elif expected_target == "link":
        assert stat.S_ISLNK(held.st_mode)
    else:
        assert stat.S_IFMT(held.st_mode) == expected_target
    if kind == "regular file":
        assert stat.S_IMODE(held.st_mode) == 0o640
    if kind == "character device":
        assert held.st_rdev == os.makedev(1, 3)
    assert tree(elsewhere) == {name: written if value == WRITTEN else value
                               for name, value in expected_elsewhere.items()}
    assert sorted(os.listdir(tmp_path / "out")) == writer.file_names


# writer: (the text raised, the warning logged before)
NO_SPACE = {
    "export_results": ("failed to write export to '{target}': No space left on device (os error 28)", None),
    "visualize": ("1 of 1 visualization(s) failed",
                  "failed to save visualization for {source}: No space left on device (os error 28)"),
    "visualize_audio": ("1 of 1 audio visualization(s) failed",
                        "failed to save audio visualization layer for {source}: No space left on device (os error 28)"),
}


@pytest.mark.parametrize("writer_name", list(NO_SPACE))
def test_full_device_reports_no_space(core, writers, tmp_path, collect_logger, writer_name):
    raised_text, warning = NO_SPACE[writer_name]
    collector = collect_logger("quorvel_engine.python", logging.WARNING)
    writer = writers[writer_name]
    (tmp_path / "out").mkdir()
    target = writer.target(tmp_path)
    if not can_make_devices(tmp_path):
        pytest.skip("device nodes need root and a file system without nodev")
    os.mknod(target, stat.S_IFCHR | 0o666, os.makedev(1, 7))
    with pytest.raises(core.QuorvelEngineError) as raised:
        writer(tmp_path)
    values = {"target": target, "source": writer.sources[0]}
    assert str(raised.value) == raised_text.format(**values)
    assert [record.getMessage() for record in collector.records] == ([warning.format(**values)] if warning else [])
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


def outcome_without_privilege(call):
    """Runs `call` in a child process that drops root's privilege to bypass
    permissions; returns the text it raised, or None."""
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:
        status = 0
        try:
            os.close(read_end)
            if os.geteuid() == 0:
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)
            call()
        except BaseException as raised:  # noqa: B902 - reported to the parent whatever it is
            os.write(write_end, str(raised).encode())
            status = 1
        os._exit(status)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as report:
        text = report.read().decode()
    _, status = os.waitpid(child, 0)
    return text if os.waitstatus_to_exitcode(status) else None


@pytest.mark.parametrize("writer_name", ["export_results", "visualize"])
def test_writable_file_in_a_read_only_folder_is_rewritten_in_place(writers, writer_name):
    writer = writers[writer_name]
    # pytest's folders are private to root: this one the user nobody can
    # reach, with a copy of the source nobody can read.
    with tempfile.TemporaryDirectory() as name:
        root = Path(name)
        root.chmod(0o755)
        source = root / writer.sources[0].name
        shutil.copyfile(writer.sources[0], source)
        out = root / "out"
        out.mkdir()
        target = writer.target(root)
        target.write_bytes(b"an older, longer file")
        target.chmod(0o666)
        if os.geteuid() == 0:
            os.chown(target, NOBODY, NOBODY)
        out.chmod(0o555)
        inode = target.stat().st_ino
        try:
            assert outcome_without_privilege(lambda: writer(root, sources=[source])) is None
        finally:
            out.chmod(0o755)
        assert target.stat().st_ino == inode
        assert os.listdir(out) == [writer.file_name]
        written_in_place = target.read_bytes()
        # What the function writes for that source (now by the usual road).
        assert written_in_place == writer(root, sources=[source])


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


REFUSED_LINK = "failed to create dir {out}/sub: Too many levels of symbolic links (os error 40)"
# writer: (the warnings of the item in sub/, the files of the item beside it)
FOLDER_LINK = {
    "visualize": ([REFUSED_LINK,
                   "failed to save visualization for {source}: Too many levels of symbolic links (os error 40)"],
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

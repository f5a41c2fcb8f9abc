"""embed and embed_aligned: windows, partial and total failure, the vectors."""
import pytest

from engine_fixtures import DAY_JPG, DAY_PNG, NOT_AN_IMAGE, engine, event_log, model_dir  # noqa: F401

BAD = NOT_AN_IMAGE
PARTIAL = "1 of 3 files failed; use PyEngine.embed_aligned() to preserve input positions"


@pytest.fixture
def window(monkeypatch):
    def set_window(text):
        if text is None:
            monkeypatch.delenv("QUORVEL_ENGINE_EMBED_WINDOW", raising=False)
        else:
            monkeypatch.setenv("QUORVEL_ENGINE_EMBED_WINDOW", text)

    return set_window


def test_results_one_per_path(engine):
    results = engine.embed([DAY_PNG, DAY_JPG], "encoder")
    assert [(r.model_id, r.image_width, r.image_height, r.embed_schema_version) for r in results] == [
        ("encoder", 64, 48, "1.0")] * 2
    for result in results:
        vector = result.vector
        assert (vector.dtype.name, vector.ndim, vector.shape, vector.strides) == ("float32", 1, (4,), (4,))
        assert vector.tolist() == [0.6000000238418579, 0.800000011920929, 0.0, 0.0]
        assert (result.dim, result.normalized, result.metric) == (4, True, "cosine")
        assert result.vector is vector


def test_partial_failure(core, engine, event_log):
    paths = [DAY_PNG, BAD, DAY_JPG]
    with pytest.raises(core.EmbedPartialFailureError) as raised:
        engine.embed(paths, "encoder", progress_callback=event_log.callback)
    assert str(raised.value) == PARTIAL
    assert isinstance(raised.value, core.QuorvelEngineError)
    assert event_log.events[-1] == ("warn", "1 file(s) skipped due to errors")

    aligned = engine.embed_aligned(paths, "encoder")
    assert [type(slot).__name__ for slot in aligned] == ["EmbedResult", "NoneType", "EmbedResult"]


def test_every_path_failing(core, engine, event_log):
    for method in (engine.embed, engine.embed_aligned):
        with pytest.raises(core.QuorvelEngineError) as raised:
            method([DAY_PNG, DAY_JPG], "animals")
        assert type(raised.value) is core.EmbedAllFailedError
        assert str(raised.value) == "All files failed processing."
    assert [event[1] for event in event_log.events][-1] == "2 file(s) skipped due to errors"


def test_empty_paths(core, engine):
    assert engine.embed([], "encoder") == []
    assert engine.embed_aligned([], "encoder") == []
    with pytest.raises(core.QuorvelEngineError) as raised:
        engine.embed_aligned([], "../encoder")
    assert str(raised.value) == (
        "Path traversal or absolute path rejected: model_id: parent directory traversal not allowed: '../encoder'")


def progress_of_five(engine, event_log):
    """Event kinds of embed_aligned over five paths whose fourth fails."""
    paths = [DAY_PNG, DAY_PNG, DAY_JPG, BAD, DAY_PNG]
    aligned = engine.embed_aligned(paths, "encoder", progress_callback=event_log.callback)
    assert [slot is None for slot in aligned] == [False, False, False, True, False]
    return [event[0] if event[0] == "warn" else event[1] for event in event_log.events]


@pytest.mark.parametrize("text", ["2", " 2 ", "+2", "\t2\n"])
def test_windows_report_progress_after_each_window(engine, event_log, window, text):
    window(text)
    # Windows [0, 1], [2, 3], [4]: the failure of path 3 is logged before the
    # callbacks of its window.
    assert progress_of_five(engine, event_log) == [0, 1, "warn", 2, 3, 4, "warn"]


@pytest.mark.parametrize("text", [None, "0", "-1", "2x", "", "abc", "+", "9" * 25])
def test_unusable_window_texts_give_one_window(engine, event_log, window, text):
    window(text)
    assert progress_of_five(engine, event_log) == ["warn", 0, 1, 2, 3, 4, "warn"]


@pytest.mark.parametrize("exception", [ValueError("stop"), KeyboardInterrupt()])
def test_callback_exception(engine, event_log, window, exception):
    window("2")

    def callback(index, total, path):
        event_log.callback(index, total, path)
        if index == 2:
            raise exception

    with pytest.raises(BaseException) as raised:
        engine.embed([DAY_PNG] * 5, "encoder", progress_callback=callback)
    assert raised.value is exception
    assert [event[1] for event in event_log.events] == [0, 1, 2]

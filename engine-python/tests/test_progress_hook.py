"""_invoke_test_progress_callback: the progress-callback path of the batch methods."""
import pytest


def test_calls_every_index_in_order(core):
    calls = []
    assert core._invoke_test_progress_callback(lambda *args: calls.append(args), 3) is None
    assert calls == [(0, 3, "test_0.jpg"), (1, 3, "test_1.jpg"), (2, 3, "test_2.jpg")]


def test_no_call_for_zero(core):
    assert core._invoke_test_progress_callback(None, 0) is None


class StopAtOne(Exception):
    pass


@pytest.mark.parametrize("exception", [StopAtOne("stop"), KeyboardInterrupt()])
def test_first_exception_propagates_unchanged(core, exception):
    calls = []

    def callback(index, total, name):
        calls.append(index)
        if index == 1:
            raise exception

    with pytest.raises(BaseException) as raised:
        core._invoke_test_progress_callback(callback, 3)
    assert raised.value is exception
    assert calls == [0, 1]


def test_none_as_callback_fails_on_the_first_call(core):
    with pytest.raises(TypeError) as raised:
        core._invoke_test_progress_callback(None, 2)
    assert str(raised.value) == "'NoneType' object is not callable"


def test_callbacks_while_the_lock_is_released(testing):
    calls = []

    def callback(index, total, name):
        calls.append((index, total, name))
        if index == 1:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        testing.progress_without_lock(callback, 3)
    assert calls == [(0, 3, "file_0.jpg"), (1, 3, "file_1.jpg")]


def test_absent_callback_without_the_lock(testing):
    assert testing.progress_without_lock(None, 2) is None

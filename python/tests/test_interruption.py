"""Ctrl-C and the cancellation of a task end a waiting call at once, and no call waits for
another to end. The bounds leave generous room for a loaded machine: what they catch is a
call that waits for its own timeout, or for calls ahead of it."""

import asyncio
import signal
import threading
import time

import pytest

import runnerclient

SCENARIO = {"methods": {"hang": [{"hang": True}], "slow": [{"wait": "1s", "answer": {"slow": True}}]}}


@pytest.fixture
def runner(start_devrunner):
    return start_devrunner(scenario=SCENARIO)


def test_ctrl_c_interrupts_a_call_on_the_main_thread(runner):
    client = runner.client(timeout=60)
    main = threading.main_thread().ident
    sent = []

    def press_ctrl_c():
        time.sleep(0.3)
        sent.append(time.monotonic())
        signal.pthread_kill(main, signal.SIGINT)

    presser = threading.Thread(target=press_ctrl_c)
    presser.start()
    with pytest.raises(KeyboardInterrupt):
        client.call("hang", timeout=30)
    ended = time.monotonic()
    presser.join()
    assert ended - sent[0] < 5
    # The client serves the next call as before.
    assert client.ping()["status"] == "ok"


def test_calls_off_the_main_thread_end_as_before(runner):
    client = runner.client()
    outcome = []

    def call():
        try:
            client.call("hang", timeout=0.2)
        except runnerclient.CallTimeoutError as timeout:
            outcome.append(timeout)

    caller = threading.Thread(target=call)
    caller.start()
    caller.join()
    assert len(outcome) == 1


def test_no_async_call_waits_for_another(runner):
    # The client's timeout counts from the moment of connecting, so a call queued behind
    # others would end that much later.
    client = runner.async_client(timeout=1)
    calls = 60

    async def main():
        started = time.monotonic()
        timed_out = await asyncio.gather(*(client.call("hang") for _ in range(calls)), return_exceptions=True)
        return time.monotonic() - started, timed_out

    took, timed_out = asyncio.run(main())
    assert all(isinstance(failure, runnerclient.CallTimeoutError) for failure in timed_out)
    # Queued a few at a time, the last of them would end after several seconds.
    assert took < 3


def test_cancelling_one_of_many_tasks_ends_its_call_at_once(runner):
    client = runner.async_client(timeout=60)

    async def main():
        busy = [asyncio.ensure_future(client.call("hang", timeout=10)) for _ in range(60)]
        task = asyncio.ensure_future(client.call("hang"))
        await asyncio.sleep(0.3)
        task.cancel()
        cancelled = time.monotonic()
        with pytest.raises(asyncio.CancelledError):
            await task
        ended = time.monotonic() - cancelled
        for other in busy:
            other.cancel()
        await asyncio.gather(*busy, return_exceptions=True)
        return ended

    assert asyncio.run(main()) < 3


def test_slow_answers_come_together(runner):
    client = runner.async_client(timeout=60)
    calls = 60  # within what devrunner serves at once

    async def main():
        started = time.monotonic()
        answers = await asyncio.gather(*(client.call("slow") for _ in range(calls)))
        return time.monotonic() - started, answers

    took, answers = asyncio.run(main())
    assert answers == [{"slow": True}] * calls
    # One second of waiting each, side by side; queued, the last would come seconds later.
    assert took < 3

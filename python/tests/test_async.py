"""The asyncio client: the loop goes on during calls, and cancelling a task ends its call."""

import asyncio
import time

import pytest

import runnerclient

SCENARIO = {"methods": {"hang": [{"hang": True}], "slow": [{"wait": "500ms", "answer": {"slow": True}}]}}


def test_calls_run_beside_the_loop(start_devrunner):
    runner = start_devrunner(scenario=SCENARIO)

    async def main():
        client = runner.async_client()
        ticks = 0

        async def tick():
            nonlocal ticks
            while True:
                await asyncio.sleep(0.01)
                ticks += 1

        ticker = asyncio.ensure_future(tick())
        slow, pings = await asyncio.gather(
            client.call("slow"), asyncio.gather(*(client.ping() for _ in range(20)))
        )
        ticker.cancel()
        return slow, pings, ticks

    slow, pings, ticks = asyncio.run(main())
    assert slow == {"slow": True}
    assert [ping["status"] for ping in pings] == ["ok"] * 20
    # Half a second of waiting for the slow answer leaves room for dozens of ticks.
    assert ticks >= 10


def test_cancelling_the_task_cancels_the_call(start_devrunner):
    runner = start_devrunner(scenario=SCENARIO)

    async def main():
        client = runner.async_client(timeout=60)
        task = asyncio.ensure_future(client.call("hang"))
        await asyncio.sleep(0.2)
        task.cancel()
        started = time.monotonic()
        with pytest.raises(asyncio.CancelledError):
            await task
        return time.monotonic() - started

    # The call waits for an answer that never comes; only the cancelled deadline ends it
    # before its minute is up, and it has ended when the task has.
    assert asyncio.run(main()) < 30


def test_failures_are_the_same_exceptions(start_devrunner):
    runner = start_devrunner(scenario=SCENARIO)

    async def main():
        client = runner.async_client()
        with pytest.raises(runnerclient.CallTimeoutError):
            await client.call("hang", timeout=0.2)
        with pytest.raises(runnerclient.RequestError) as raised:
            await client.start_component("no-such-component")
        return raised.value

    refusal = asyncio.run(main())
    assert refusal.code == "unknown_component"

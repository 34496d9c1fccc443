"""Calls through the C library against devrunner: results, and every kind of failure with
the exception, the fields and the text that the tool prints."""

import concurrent.futures
import errno
import os
import signal
import subprocess

import pytest

import runnerclient

PING = {"protocol_version": 1, "runner": "devrunner", "status": "ok"}

SCENARIO = {
    "methods": {
        "refuseRetryable": [{"refuse": {"code": "busy", "message": "try again later", "retryable": True}}],
        "refuseFinal": [{"refuse": {"code": "not_found", "message": "no such component"}}],
        "stall": [{"wait": "1m", "answer": {}}],
        "hangUp": [{"close": "after_request"}],
    }
}


@pytest.fixture
def runner(start_devrunner):
    return start_devrunner(scenario=SCENARIO, journal=True)


def tool_says(socket_path, method):
    """What tessarine prints after "runner request failed: " for the same call."""
    finished = subprocess.run(
        [os.environ["TESSARINE"], "--socket", socket_path, "--timeout", "300ms", "call", "--method", method],
        capture_output=True,
        text=True,
    )
    assert finished.returncode == 1
    return finished.stderr.rstrip("\n").split("runner request failed: ", 1)[1]


# Each typed method beside the tool's command that sends the same request.
TYPED = [
    (lambda client: client.ping(), ["ping"]),
    (lambda client: client.status(), ["status"]),
    (lambda client: client.start_component("web-ui"), ["start", "--id", "web-ui"]),
    (lambda client: client.stop_component("web-ui", "<why> & how"), ["stop", "--id", "web-ui", "--reason", "<why> & how"]),
    (lambda client: client.stop_component("web-ui"), ["stop", "--id", "web-ui"]),
    (lambda client: client.restart_component("worker", "r"), ["restart", "--id", "worker", "--reason", "r"]),
    (lambda client: client.restart_component("worker"), ["restart", "--id", "worker"]),
    (lambda client: client.restart_component("worker", ""), ["restart", "--id", "worker", "--reason="]),
    (lambda client: client.reload_component("worker", "r"), ["reload", "--id", "worker", "--reason", "r"]),
    (lambda client: client.reload_component("worker"), ["reload", "--id", "worker"]),
    (lambda client: client.check_updates(), ["check-updates"]),
    (lambda client: client.start_update("api-server"), ["start-update", "--component-id", "api-server"]),
    (lambda client: client.update_status(), ["update-status"]),
    (lambda client: client.cancel_update(), ["cancel-update"]),
    (lambda client: client.update_all(), ["update-all"]),
    (lambda client: client.set_auth_token(""), ["set-auth-token", "--token", ""]),
    (lambda client: client.set_auth_token(""), ["set-auth-token"]),
    (lambda client: client.get_auth_token(), ["get-auth-token"]),
    (lambda client: client.start_all(), ["start-all"]),
    (lambda client: client.check_deprecated(), ["check-deprecated"]),
    (lambda client: client.remove_component("legacy-agent"), ["remove", "--id", "legacy-agent"]),
]


def test_typed_methods_send_what_the_tool_sends(start_devrunner):
    runner = start_devrunner(journal=True)
    client = runner.client()
    for call, command in TYPED:
        try:
            call(client)
        except runnerclient.RequestError:
            pass  # the demo runner's state may refuse the second of the pair; the request counts
        subprocess.run([os.environ["TESSARINE"], "--socket", runner.socket_path] + command, capture_output=True)
        sent, by_tool = [(entry["method"], entry["params"]) for entry in runner.journal()]
        assert sent == by_tool, command
        open(runner.journal_path, "w").close()


def test_every_command_of_the_tool_has_a_typed_method():
    usage = subprocess.run([os.environ["TESSARINE"], "help"], capture_output=True, text=True, check=True).stdout
    listed = usage.split("Commands:\n", 1)[1].split("\n\n", 1)[0]
    commands = {line.split()[0] for line in listed.splitlines()} - {"call", "help"}
    assert commands == {command[0] for _, command in TYPED}


def test_results(devrunner):
    client = devrunner.client()
    assert client.ping() == PING
    assert client.start_component("web-ui")["state"] == "running"
    assert client.stop_component("web-ui")["state"] == "stopped"
    assert client.set_auth_token("s3cret") == {"auth_token_set": True}
    assert client.call("getStatus", {"id": "ignored"})["components"]


def test_settings_take_the_same_defaults(monkeypatch):
    monkeypatch.setenv("RUNNER_SOCKET", "/run/from-environment.sock")
    client = runnerclient.Client()
    assert (client.socket_path, client.timeout, client.client_version) == (
        "/run/from-environment.sock",
        5.0,
        "tessarine/0.1.0",
    )
    client = runnerclient.AsyncClient("/run/given.sock", 0.25, "script/2.0").client
    assert (client.socket_path, client.timeout, client.client_version) == ("/run/given.sock", 0.25, "script/2.0")
    monkeypatch.delenv("RUNNER_SOCKET")
    with pytest.raises(runnerclient.CallError) as raised:
        runnerclient.Client()
    assert str(raised.value) == "socket path required: set Options.SocketPath or RUNNER_SOCKET environment variable"


@pytest.mark.parametrize(
    "method, code, message, retryable",
    [
        ("refuseRetryable", "busy", "try again later", True),
        ("refuseFinal", "not_found", "no such component", False),
        ("noSuchMethod", "unknown_method", 'unknown method "noSuchMethod"', False),
    ],
)
def test_refusals(runner, method, code, message, retryable):
    with pytest.raises(runnerclient.RequestError) as raised:
        runner.client().call(method)
    refusal = raised.value
    assert (refusal.code, refusal.message, refusal.retryable) == (code, message, retryable)
    assert refusal.kind == runnerclient.Kind.REFUSED
    assert str(refusal) == f"{code}: {message}" == tool_says(runner.socket_path, method)


@pytest.mark.parametrize(
    "method, exception, builtin, kind",
    [
        ("stall", runnerclient.CallTimeoutError, TimeoutError, runnerclient.Kind.TIMEOUT),
        ("hangUp", runnerclient.ConnectionClosedError, ConnectionError, runnerclient.Kind.END_OF_STREAM),
    ],
)
def test_no_answer(runner, method, exception, builtin, kind):
    with pytest.raises(exception) as raised:
        runner.client(timeout=30).call(method, timeout=0.3)
    assert isinstance(raised.value, builtin) and isinstance(raised.value, runnerclient.CallError)
    assert raised.value.kind == kind
    assert str(raised.value).startswith(f"read {method} response: ")
    assert str(raised.value) == tool_says(runner.socket_path, method)


def test_the_clients_timeout_bounds_a_call_without_its_own(runner):
    with pytest.raises(runnerclient.CallTimeoutError):
        runner.client(timeout=0.3).call("stall")


def test_no_socket(tmp_path):
    missing = str(tmp_path / "missing.sock")
    with pytest.raises(runnerclient.SystemCallError) as raised:
        runnerclient.Client(missing).ping()
    assert isinstance(raised.value, OSError) and raised.value.errno == errno.ENOENT
    assert raised.value.kind == runnerclient.Kind.SYSTEM
    assert str(raised.value) == (
        f'connect runner socket "{missing}": dial unix {missing}: connect: no such file or directory'
    )
    assert str(raised.value) == tool_says(missing, "ping")


@pytest.mark.parametrize(
    "params, text",
    [
        ([1], "parse params JSON: json: cannot unmarshal array into parameter object"),
        ("text", "parse params JSON: json: cannot unmarshal string into parameter object"),
    ],
)
def test_params_must_be_an_object(devrunner, params, text):
    with pytest.raises(runnerclient.CallError) as raised:
        devrunner.client().call("getStatus", params)
    assert type(raised.value) is runnerclient.CallError and str(raised.value) == text


def test_deeply_nested_result(start_devrunner):
    # As deep as a scenario lets an answer go, four levels down in it: far deeper than
    # Python's recursion limit.
    arrays = 10000 - 4 - 1
    runner = start_devrunner(scenario={})
    # Written by hand: json.dump recurses as deep as the value does.
    with open(runner.scenario_path, "w") as file:
        file.write('{"methods":{"deep":[{"answer":{"a":' + "[" * arrays + '"end"' + "]" * arrays + "}}]}}")
    runner._process.send_signal(signal.SIGHUP)
    runner._expect(f"devrunner reloaded {runner.scenario_path}")
    value, levels = runner.client().call("deep")["a"], 0
    while isinstance(value, list):
        (value,) = value
        levels += 1
    assert (levels, value) == (arrays, "end")


def test_large_result(start_devrunner):
    names = [f"component-{i:06d}-" + "x" * 80 for i in range(50000)]
    runner = start_devrunner(scenario={"methods": {"big": [{"answer": {"names": names, "é<&>": "ü"}}]}})
    assert runner.client().call("big", timeout=60) == {"names": names, "é<&>": "ü"}


def test_many_threads_share_one_client(devrunner):
    client = devrunner.client()
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(lambda _: client.ping(), range(400)))
    assert results == [PING] * 400

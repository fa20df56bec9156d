"""The runs on the plant's MQTT broker: the real binary and a Mosquitto broker
of the test's own (password file, persistence) in the module's network
namespace, with the manufacturing simulator. Each finished run arrives on
<prefix>/<device>/runs as its /history.jsonl object, after a broker outage,
a restart or a kill too, in order; the retained state says online, and the
Will says offline after a kill."""
import json
import signal

import pytest
import requests

from conftest import BASE, NetNs
from faults_env import SERIAL, activated_product
from mqtt_env import PASSWORD, Broker, Subscriber, retained

DEVICE = NetNs.MAC.replace(":", "")
RUNS = f"activation-service/{DEVICE}/runs"
STATE = f"activation-service/{DEVICE}/state"
VERDICT = "/strobe_output_test/update?status="


@pytest.fixture(params=["mqtt", "mqtts"])
def broker(request, tmp_path_factory, workdir, ns_mfg_sim, netns):
    """The broker, running, plain or with TLS (its certificate the service's
    ca_file), and config.json's "mqtt" pointing at it (the password in a file
    beside config.json, named relative to it)."""
    b = Broker(tmp_path_factory.mktemp("broker"), tls=request.param == "mqtts").start()
    (workdir / "mqtt-password").write_text(PASSWORD + "\nsecond line is not read\n")
    config = json.loads((workdir / "config.json").read_text())
    config["mqtt"] = b.settings("mqtt-password")
    (workdir / "config.json").write_text(json.dumps(config))
    yield b
    b.stop()


@pytest.fixture
def runs(broker):
    s = Subscriber(broker, RUNS)
    yield s
    s.stop()


@pytest.fixture
def device(device, workdir):
    activated_product(workdir)
    return device


def get(path):
    reply = requests.get(BASE + path, timeout=60)
    assert reply.status_code == 200, reply.text
    return reply


def history():
    return [json.loads(line) for line in get("/history.jsonl").text.splitlines()]


def pending():
    for line in get("/metrics").text.splitlines():
        if line.startswith("activation_service_mqtt_runs_pending "):
            return float(line.split()[1])
    raise AssertionError("no activation_service_mqtt_runs_pending")


def test_runs_and_state_arrive(device, broker, runs):
    device.start()
    get("/product/check")
    get(VERDICT + "passed")
    recorded = {run["id"]: run for run in history()}
    runs.wait_for(lambda: {r["id"] for r in runs.received()} >= set(recorded))
    for run in runs.received():
        assert run == recorded[run["id"]]  # the history's object, field for field
    assert [r["kind"] for r in runs.received()][-2:] == ["check", "station"]
    assert all(r["serial_number"] == SERIAL for r in runs.received())
    state = retained(broker, STATE)
    assert list(state) == ["online", "serial_number", "product", "part_number", "revision", "board_in_service",
                           "last_run_id", "last_run_outcome", "version"]
    assert state["online"] is True and state["serial_number"] == SERIAL
    assert pending() == 0
    assert PASSWORD not in device.log()  # the secret in no log line
    # A kill sends no DISCONNECT: the broker's Will says offline.
    device.proc.send_signal(signal.SIGKILL)
    device.proc.wait(10)
    gone = Subscriber(broker, STATE, client_id="e2e-state")
    try:
        gone.wait_for(lambda: any(m["online"] is False for m in gone.received()), bound=90)
        assert list(gone.received()[-1])[0] == "online"
    finally:
        gone.stop()


def test_broker_outage_delivers_in_order(device, broker, runs):
    device.start()
    runs.wait_for(lambda: retained(broker, STATE) is not None)
    broker.stop()
    for verdict in ("failed", "passed", "failed"):
        get(VERDICT + verdict)
    ids = sorted(run["id"] for run in history())[-3:]  # the export is newest first
    assert pending() >= 3
    assert get("/history").text.count("not yet delivered") >= 3
    broker.start()
    runs.wait_for(lambda: set(ids) <= {r["id"] for r in runs.received()})
    arrived = [r["id"] for r in runs.received() if r["id"] in ids]
    assert arrived[:3] == ids  # in order (a duplicate may follow)
    runs.wait_for(lambda: pending() == 0)
    assert "not yet delivered" not in get("/history").text


def test_runs_pending_at_a_kill_arrive_after_the_restart(device, broker, runs):
    device.start()
    runs.wait_for(lambda: retained(broker, STATE) is not None)
    broker.stop()
    get(VERDICT + "passed")
    get(VERDICT + "failed")
    ids = sorted(run["id"] for run in history())[-2:]
    device.proc.send_signal(signal.SIGKILL)
    device.proc.wait(10)
    device.stop()
    broker.start()
    device.start()
    runs.wait_for(lambda: set(ids) <= {r["id"] for r in runs.received()})
    assert [r["id"] for r in runs.received() if r["id"] in ids][:2] == ids
    state = retained(broker, STATE)
    assert state["online"] is True and state["last_run_id"] >= ids[-1]
    # An orderly stop says offline itself before it disconnects.
    device.stop()
    assert retained(broker, STATE)["online"] is False


@pytest.mark.parametrize("mqtt, named", [
    ({"url": 1883}, '"url"'),
    ({"url": "mqtt://127.0.0.1:1", "username": "device", "password_file": "missing-file"}, '"password_file"'),
])
def test_a_wrong_mqtt_setting_stops_the_start(device, workdir, mqtt, named):
    config = json.loads((workdir / "config.json").read_text())
    config["mqtt"] = mqtt
    (workdir / "config.json").write_text(json.dumps(config))
    device.start(wait=False)
    assert device.wait_exit() == 1
    assert any(named in line for line in device.log_lines()), device.log()

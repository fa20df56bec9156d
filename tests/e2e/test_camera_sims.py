"""Smoke test of the camera module and camera application simulators
(tools/camera_module_sim.py, tools/camera_app_sim.py)."""

import json
import os
import re
import socket
import subprocess
import time

import pytest
import requests

from conftest import end_process

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODULE_SIM = os.path.join(REPO, "tools", "camera_module_sim.py")
APP_SIM = os.path.join(REPO, "tools", "camera_app_sim.py")
TIMEOUT = 5
SHORT = 0.5  # client time limit for requests that must not be answered


class Sim:
    """A simulator child; its standard output goes to a file so the pipe never fills."""

    def __init__(self, script, out_path, *args):
        self.out_path = out_path
        with open(out_path, "w") as out:
            self.proc = subprocess.Popen(["/usr/bin/python3", script, "--port", "0", *args],
                                         stdout=out, stderr=subprocess.STDOUT)

    def wait_ready(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.proc.poll() is None:
            with open(self.out_path) as out:
                first = out.readline()
            if first.startswith("ready ") and first.endswith("\n"):
                self.port = int(first.split()[1])
                self.url = "http://127.0.0.1:%d" % self.port
                return self
            time.sleep(0.05)
        with open(self.out_path) as out:
            pytest.fail("simulator did not start:\n" + out.read())

    def get(self, path, timeout=TIMEOUT):
        return requests.get(self.url + path, timeout=timeout)

    def set(self, **settings):
        r = requests.get(self.url + "/_sim/set", params=settings, timeout=TIMEOUT)
        assert r.status_code == 200, r.text
        return r.json()

    def printed(self):
        with open(self.out_path) as out:
            return [json.loads(line) for line in out.read().splitlines()[1:]]

    def stop(self):
        """Sends SIGTERM and returns the exit status (killed after TIMEOUT seconds)."""
        end_process(self.proc, grace=TIMEOUT)
        return self.proc.returncode


@pytest.fixture
def start(tmp_path):
    sims = []

    def _start(script, *args):
        sim = Sim(script, str(tmp_path / ("sim%d.out" % len(sims))), *args)
        sims.append(sim)
        return sim.wait_ready()

    yield _start
    for sim in sims:
        if sim.proc.poll() is None:
            sim.stop()


def hold_request(sim, path):
    """Sends a request the simulator is set to hold; returns its socket once it arrived."""
    count = len(sim.get("/_sim/received").json())
    conn = socket.create_connection(("127.0.0.1", sim.port), timeout=TIMEOUT)
    conn.sendall(b"GET %s HTTP/1.0\r\n\r\n" % path.encode())
    deadline = time.monotonic() + TIMEOUT
    while len(sim.get("/_sim/received").json()) == count:
        assert time.monotonic() < deadline, "held request never arrived"
        time.sleep(0.05)
    return conn


def parse_module_reply(body):
    """Reads a module reply the way the service does."""
    values = {}
    for piece in body.replace(" \n\r", "").split(";"):
        parts = piece.lstrip("\r\n").replace(" ", "").split("=")
        if len(parts) == 2 and parts[1]:
            values[parts[0]] = parts[1].strip('"')
    return values


def assert_module_form(body):
    assert body.endswith('; \n\r')
    for piece in body.split('; \n\r')[:-1]:
        assert re.fullmatch(r'[A-Z0-9_]+="[^"]*"', piece), piece


def test_module_serves_its_values_in_module_form(start):
    sim = start(MODULE_SIM, "--pn", "OV-CAM-1", "--mac", "00:00:00:01:02:03", "--fw", "1.0.7")
    uart = sim.get("/asp-get/fwuartget.asp")
    svr = sim.get("/asp-get/fwsvrget.asp")
    assert uart.status_code == svr.status_code == 200
    assert_module_form(uart.text)
    assert_module_form(svr.text)
    assert 'SYF_STR0="OV-CAM-1"; \n\r' in uart.text
    uart_values = parse_module_reply(uart.text)
    assert (uart_values["SYF_STR0"], uart_values["SYF_STR6"]) == ("OV-CAM-1", "00:00:00:01:02:03")
    assert len(uart_values) > 2  # other keys ride along, as on a real module
    assert parse_module_reply(svr.text)["SYS_VER"] == "1.0.7"

    settings = sim.set(pn="LPR-CAM-9", mac="3c:22:fb:aa:bb:cc", fw="3.0.0")
    assert settings["pn"] == "LPR-CAM-9"
    uart_values = parse_module_reply(sim.get("/asp-get/fwuartget.asp").text)
    assert (uart_values["SYF_STR0"], uart_values["SYF_STR6"]) == ("LPR-CAM-9", "3c:22:fb:aa:bb:cc")
    assert parse_module_reply(sim.get("/asp-get/fwsvrget.asp").text)["SYS_VER"] == "3.0.0"

    received = sim.get("/_sim/received").json()
    assert [r["path"] for r in received] == ["/asp-get/fwuartget.asp", "/asp-get/fwsvrget.asp"] * 2
    assert {p["path"] for p in sim.printed()} >= {"/asp-get/fwuartget.asp", "/_sim/set"}
    assert sim.stop() == 0


def test_module_faults_and_raw_replies(start, tmp_path):
    raw = tmp_path / "raw.txt"
    raw.write_bytes(b'SYF_STR0="A=B"; \n\rSYF_STR6=;garbage')
    sim = start(MODULE_SIM, "--status", "500")

    error = sim.get("/asp-get/fwuartget.asp")
    assert error.status_code == 500 and parse_module_reply(error.text) == {}
    sim.set(uart_raw=str(raw))
    served = sim.get("/asp-get/fwuartget.asp")
    assert (served.status_code, served.content) == (500, raw.read_bytes())

    sim.set(status="200", uart_raw="")
    assert "SYF_STR6" in parse_module_reply(sim.get("/asp-get/fwuartget.asp").text)

    bad = requests.get(sim.url + "/_sim/set", params={"status": "99", "pn": "X"}, timeout=TIMEOUT)
    assert bad.status_code == 400
    assert sim.set()["pn"] == "LPR-CAM-2"  # a rejected change changes nothing

    sim.set(delay="3")
    with pytest.raises(requests.exceptions.ReadTimeout):
        sim.get("/asp-get/fwsvrget.asp", timeout=SHORT)
    sim.set(delay="0.2")
    assert sim.get("/asp-get/fwsvrget.asp").status_code == 200

    sim.set(delay="0", hang="1")
    with pytest.raises(requests.exceptions.ReadTimeout):
        sim.get("/asp-get/fwuartget.asp", timeout=SHORT)
    with hold_request(sim, "/asp-get/fwuartget.asp") as held:
        assert sim.set(hang="0")["hang"] is False  # admin answers beside a held request
        assert sim.get("/asp-get/fwuartget.asp").status_code == 200
        assert sim.stop() == 0  # a held connection does not keep it alive
        assert held.recv(1) == b""  # and is closed without a reply


def test_app_records_triggers_and_tags(start, tmp_path):
    log = tmp_path / "app.log"
    log.write_text("earlier line\n")
    sim = start(APP_SIM, "--log", str(log))
    trigger_query = "trigger_timestamp=2024-05-29T17%3A06%3A40.123%2B02%3A00&trigger_source=DRUV6"
    tag_query = "trigger_timestamp=2024-05-29T17%3A06%3A41.000%2B02%3A00&trigger_source=DRUV6Tag&tag=+00+12%2B"

    before = time.time()
    for path, query in (("/api/v2/trigger", trigger_query), ("/api/v2/tag", tag_query)):
        r = sim.get(path + "?" + query)
        assert (r.status_code, r.text) == (200, "OK")
    after = time.time()
    assert sim.get("/api/v2/other").status_code == 404

    lines = log.read_text().splitlines()
    assert lines[0] == "earlier line"
    records = [json.loads(line) for line in lines[1:]]
    assert [(r["route"], r["path"], r["query"], r["fault"]) for r in records] == [
        ("trigger", "/api/v2/trigger", trigger_query, None),
        ("tag", "/api/v2/tag", tag_query, None)]
    assert records[0]["params"] == {"trigger_timestamp": "2024-05-29T17:06:40.123+02:00",
                                    "trigger_source": "DRUV6"}
    assert records[1]["params"]["tag"] == " 00 12+"
    assert all(before <= r["time"] <= after for r in records)

    assert sim.get("/_sim/received").json() == records
    assert sim.get("/_sim/clear").json() == records
    assert sim.get("/_sim/received").json() == []
    assert [p["route"] for p in sim.printed()] == ["trigger", "tag", None, None, None, None]
    assert sim.stop() == 0


def test_app_refuses_and_hangs(start, tmp_path):
    log = tmp_path / "app.log"
    sim = start(APP_SIM, "--log", str(log), "--refuse")
    with pytest.raises(requests.exceptions.ConnectionError):
        sim.get("/api/v2/trigger?trigger_source=DRUV6")

    sim.set(refuse="0", hang="1")
    with pytest.raises(requests.exceptions.ReadTimeout):
        sim.get("/api/v2/tag?tag=1", timeout=SHORT)
    with hold_request(sim, "/api/v2/tag?tag=2") as held:
        assert sim.set(hang="0") == {"refuse": False, "hang": False, "delay": 0.0, "keep": False, "idle": 0.0}
        assert sim.get("/api/v2/tag?tag=3").status_code == 200
        faults = [(r["params"].get("tag"), r["fault"]) for r in sim.get("/_sim/received").json()]
        assert faults == [(None, "refuse"), ("1", "hang"), ("2", "hang"), ("3", None)]
        assert sim.stop() == 0  # a held connection does not keep it alive
        assert held.recv(1) == b""  # and is closed without a reply
    assert [json.loads(line)["fault"] for line in log.read_text().splitlines()] == [
        "refuse", "hang", "hang", None]


def test_app_keeps_connections_and_closes_idle_ones(start):
    sim = start(APP_SIM, "--keep-alive", "--idle", "0.5")
    with socket.create_connection(("127.0.0.1", sim.port), timeout=TIMEOUT) as conn:
        replies = b""
        for n in (1, 2):
            conn.sendall(b"GET /api/v2/tag?tag=%d HTTP/1.1\r\nHost: localhost\r\n\r\n" % n)
            while replies.count(b"\r\n\r\nOK") < n:
                replies += conn.recv(4096)
        assert replies.count(b"HTTP/1.1 200 OK") == 2
        assert conn.recv(1) == b""  # closed after half a second without a request
    clients = {r["client"] for r in sim.get("/_sim/received").json()}
    assert len(clients) == 1
    assert sim.stop() == 0

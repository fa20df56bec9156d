"""Faults around the I/O board in service, on one running service (a catalog
product with the board, GK2-N6-100 rev B) with the board simulator and the
camera application simulator: the camera application down or hanging, the
board unplugged during the watchdog, the product check and the board stations,
a full disk and a SIGKILL while the device info file is written, and control
characters in every request parameter that reaches the board (the Wiegand code
and the trigger mode; the station routes that use the board take no
parameters).

The working directory is a small tmpfs of the test's own, so the disk can be
filled; the service and the board simulator share a /dev of their own, so
board simulators and services of other test runs on the machine stay out.
Needs root (the mounts and port 80). Starting with the board takes about 20 s,
so the tests share one start; the SIGKILL test ends it and comes last."""
import datetime
import json
import os
import signal
import subprocess
import threading
import time
from urllib.parse import quote_plus

import pytest
import requests

from board_env import Board, CameraApp, board_sim, wait_until
from conftest import BASE, ROOT, Service
from faults_env import activated_product, assert_files_parse, fill, strict_json, tmpfs

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="needs root: mounts, port 80")

TIMEOUT = 10
BACK_IN_SERVICE = 120  # a reconnect: scans, a reset and 10 s pauses, then 14 s of initialisation


class Rig:
    def __init__(self, root, workdir):
        self.root, self.workdir = root, workdir
        self.camera = self.board = self.service = None

    def log_since(self, since):
        return self.service.log_lines()[since:]


@pytest.fixture(scope="module")
def rig(tmp_path_factory, netns, devns):
    root = tmp_path_factory.mktemp("board-faults")
    with tmpfs(root / "work", size="8m") as workdir:
        subprocess.run([str(ROOT / "scripts" / "layout-workdir"), str(workdir)], check=True)
        activated_product(workdir, "GK2-N6-100", "B")
        (workdir / "pipeline-config.json").write_text(json.dumps({"led_mode": "off"}))
        bin_dir = root / "bin"
        bin_dir.mkdir()
        (bin_dir / "sudo").write_text('#!/bin/sh\nexec "$@"\n')
        (bin_dir / "sudo").chmod(0o755)
        rig = Rig(root, workdir)
        try:
            rig.camera = CameraApp(str(root / "camera.out"))
            rig.board = Board(root, devns)
            rig.service = Service(workdir, extra_path=str(bin_dir), devns=devns)
            rig.service.log_path = root / "service.log"  # outside the disk that gets full
            rig.service.start(timeout=120)
            wait_until(lambda: "DRUV6 board initialised" in rig.service.log(), 60, "the initialisation")
            yield rig
        finally:
            for part in (rig.service, rig.board, rig.camera):
                if part:
                    part.stop()


def get(path, **kw):
    reply = requests.request(kw.pop("method", "GET"), BASE + path, timeout=kw.pop("timeout", 60), **kw)
    assert reply.status_code == 200
    return reply


def wait_log(rig, since, predicate, timeout=TIMEOUT, what="a log line"):
    return wait_until(lambda: [line for line in rig.log_since(since) if predicate(line)], timeout, what)


def repeat_until(action, check, timeout, what):
    """Runs action, then waits up to a second for check; again until check holds.
    While the board task connects again, the lines the board sends are read
    and skipped by its version scan, so one event is not always enough."""
    deadline = time.monotonic() + timeout
    while True:
        action()
        try:
            return wait_until(check, 1, what)
        except AssertionError:
            if time.monotonic() > deadline:
                raise


def in_service():
    metrics = requests.get(BASE + "/metrics", timeout=TIMEOUT).text
    return "\nactivation_service_board_in_service 1\n" in metrics


def wait_back_in_service(rig, after):
    """The board's events reach the camera application again, and the board
    takes commands: events are read during the reconnect's version scan,
    before the reset and the initialisation put it back in service."""
    repeat_until(lambda: rig.board.client.event("back"),
                 lambda: any(r["route"] == "trigger" and r["time"] >= after for r in rig.camera.received()),
                 BACK_IN_SERVICE, "the board back in service\n" + rig.service.log()[-3000:])
    wait_until(in_service, BACK_IN_SERVICE, "the board in service\n" + rig.service.log()[-3000:])


@pytest.fixture
def replug(rig):
    """Plugs the board back in after a test that may fail while it is out."""
    yield
    if not rig.board.client.state()["plugged"]:
        rig.board.client.plug()


def read_failures(lines):
    return [line for line in lines if "Failed to read from serial port" in line]


# ---------------------------------------------------------------- camera application

def test_camera_application_down_drops_events_and_goes_on(rig):
    since = len(rig.service.log_lines())
    rig.camera.stop()
    try:
        rig.board.client.event("while down")
        rig.board.client.tag("0042")
        wait_log(rig, since, lambda line: line.startswith("Failed to send trigger from DRUV6: "))
        wait_log(rig, since, lambda line: line.startswith("Failed to send tag from DRUV6: "))
    finally:
        rig.camera = CameraApp(str(rig.root / "camera-again.out"))
    after = time.time()
    rig.board.client.event("after")
    rig.camera.wait_for("trigger", lambda r: r["time"] >= after)


def test_camera_application_hanging_drops_events_and_goes_on(rig):
    requests.get("http://127.0.0.1/_sim/set?hang=1", timeout=TIMEOUT).raise_for_status()
    since = len(rig.service.log_lines())
    try:
        for n in range(3):
            rig.board.client.event("hung %d" % n)
            time.sleep(0.05)  # read apart: two equal lines in a row would fold into a count
        # Each request ends at its bound, the event is dropped and the next line read.
        wait_until(lambda: len([line for line in rig.log_since(since)
                                if line.startswith("Failed to send trigger from DRUV6: ")]) == 3, 3 * TIMEOUT,
                   "three dropped events")
        assert get("/druv6/get-firmware", timeout=TIMEOUT).json()["druv6firmware"] == "1.18.5"
    finally:
        requests.get("http://127.0.0.1/_sim/set?hang=0", timeout=TIMEOUT).raise_for_status()
    after = time.time()
    rig.board.client.tag("after-hang")
    tag = rig.camera.wait_for("tag", lambda r: r["time"] >= after)
    assert tag["fault"] is None and tag["params"]["tag"] == "after-hang"


# ---------------------------------------------------------------- forwarding order

# How long after the board began writing its line the event's stamp may be:
# the line's way through the terminal and the read, never the wait for the
# camera application.
STAMP_LATE = 0.25


def set_camera(**settings):
    requests.get("http://127.0.0.1/_sim/set", params=settings, timeout=TIMEOUT).raise_for_status()


def forwarded_since(rig, after, count):
    """Waits for count trigger and tag requests that reached the camera
    application since after and checks them against the board's event and tag
    lines since then: one request per line, in the lines' order, each stamped
    with its line's read time and written in the one form of its route."""
    def arrived():
        records = [r for r in rig.camera.received() if r["route"] and r["time"] >= after]
        return records if len(records) >= count else None
    records = wait_until(arrived, 3 * TIMEOUT, f"{count} forwarded events")
    lines = [e for e in board_sim.read_log(rig.board.log, "tx")
             if e["t"] >= after and e["line"].startswith(("event trigger", "rs485: #"))]
    assert len(records) == len(lines) == count
    for record, line in zip(records, lines):
        stamp = record["params"]["trigger_timestamp"]
        # The stamp counts whole milliseconds.
        assert -0.001 <= datetime.datetime.fromisoformat(stamp).timestamp() - line["t"] < STAMP_LATE
        query = "trigger_timestamp=" + quote_plus(stamp, safe="")
        if line["line"].startswith("event"):
            assert (record["route"], record["query"]) == ("trigger", query + "&trigger_source=DRUV6")
        else:
            tag = line["line"].strip()[len("rs485: #"):-1]
            assert (record["route"], record["query"]) == ("tag", query + "&trigger_source=DRUV6Tag&tag=" +
                                                           quote_plus(tag, safe=""))
        assert record["fault"] is None
    return records


def test_slow_camera_application_gets_every_event_in_order(rig):
    since = len(rig.service.log_lines())
    set_camera(delay="0.3")
    try:
        after = time.time()
        for n in range(5):
            rig.board.client.event(str(n))
        rig.board.client.tag("12 34")
        forwarded_since(rig, after, 6)
    finally:
        set_camera(delay="0")
    assert not [line for line in rig.log_since(since) if line.startswith("Failed to send")]


def test_kept_connections_closed_by_the_camera_application(rig):
    """Requests go on a kept connection; one the camera application closes
    while it is idle is replaced, and no event is lost or sent twice."""
    since = len(rig.service.log_lines())
    set_camera(keep="1", idle="0.5")
    try:
        after = time.time()
        for n, count in ((1, 1), (2, 2)):  # the first may still go on a connection opened before
            rig.board.client.event(str(n))
            forwarded_since(rig, after, count)
        time.sleep(1.5)  # the camera application closes the idle connection
        rig.board.client.event("3")
        rig.board.client.tag("4")
        records = forwarded_since(rig, after, 4)
    finally:
        set_camera(keep="0", idle="0")
    assert records[3]["client"] == records[2]["client"]  # one connection for both
    assert records[2]["client"] != records[1]["client"]
    assert not [line for line in rig.log_since(since) if line.startswith("Failed to send")]


def test_replug_keeps_the_order_of_events(rig, replug):
    since = len(rig.service.log_lines())
    before = time.time()
    rig.board.client.event("before")
    forwarded_since(rig, before, 1)
    rig.board.client.unplug()
    wait_log(rig, since, lambda line: line.startswith("runDruv6 failed read:"))
    rig.board.client.plug()
    wait_back_in_service(rig, time.time())
    after = time.time()
    for n in range(3):
        rig.board.client.event(str(n))
    rig.board.client.tag("after")
    forwarded_since(rig, after, 4)


# ---------------------------------------------------------------- control characters

def wiegand(escaped_code):
    return lambda: get("/druv6/send-wiegand?code=" + escaped_code)


def trigger_mode(mode):
    body = json.dumps({"trigger_mode": mode, "led_mode": "off"})
    return lambda: get("/druv6/set-config", method="POST", data=body.encode())


@pytest.mark.parametrize("send, written, stored_mode", [
    (wiegand("1%0A"), None, None),
    (wiegand("1%0D"), None, None),
    (wiegand("1%0D%0Aset+relay1+on"), None, None),
    (wiegand("1%00"), None, None),
    (wiegand("1%1B%5B2J"), None, None),
    (wiegand("1%7F"), None, None),
    (wiegand("1%3Bset+relay1+on"), "send wiegand 0b1;set relay1 on", None),  # one line, as the board reads it
    (wiegand("1%FF"), "send wiegand 0b1\ufffd", None),  # the byte goes out; the simulator shows U+FFFD
    (trigger_mode("rising\nset relay1 on"), None, "rising\nset relay1 on"),
    (trigger_mode("\x00"), None, "\x00"),
    (trigger_mode("rising\x1b;"), None, "rising\x1b;"),
], ids=["LF", "CR", "CR LF command", "NUL", "ESC", "DEL", "semicolon", "byte 0xff",
        "mode LF command", "mode NUL", "mode ESC"])
def test_control_characters_never_reach_the_board(rig, send, written, stored_mode):
    start = time.time()
    since = len(rig.service.log_lines())
    send()
    marker = "%d" % (start * 1000 % 1000000)
    get("/druv6/send-wiegand?code=" + marker)  # commands go out one at a time: the marker comes last
    rig.board.wait_rx("send wiegand 0b" + marker, after=start)
    lines = [line for line in rig.board.rx(start) if line.startswith(("send wiegand", "set trigger1_mode", "set relay"))]
    assert lines == ([written] if written else []) + ["send wiegand 0b" + marker]
    if not written:
        assert "Refused DRUV6 command with a control character" in rig.log_since(since)
    assert rig.board.client.state()["relay1"] == "off"
    assert_files_parse(rig.workdir)
    if stored_mode is not None:  # stored as it came, escaped in the file
        assert strict_json(rig.workdir / "pipeline-config.json")["trigger_mode"] == stored_mode


# ---------------------------------------------------------------- device info file

def test_full_disk_keeps_the_device_info_file(rig):
    device_info = rig.workdir / "deviceInfo"

    def report(text):
        rig.board.client.set("deviceinfo", text)
        rig.board.client.device_info()

    report("ILM-OLD")
    wait_until(lambda: device_info.exists() and device_info.read_text() == "ILM-OLD", TIMEOUT, "the device info file")
    filler = fill(rig.workdir)
    try:
        since = len(rig.service.log_lines())
        report("ILM-NEW " + "x" * 8192)
        wait_log(rig, since, lambda line: line.startswith("DeviceInfo: Error ") and "no space left on device" in line)
        assert device_info.read_text() == "ILM-OLD"
        assert not list(rig.workdir.glob("deviceInfo.tmp-*"))
        # In memory the new info counts as received all the same.
        assert "ILM-NEW" in get("/druv6/get-ilm-status").text
    finally:
        filler.unlink()
    report("ILM-AGAIN")
    wait_until(lambda: device_info.read_text() == "ILM-AGAIN", TIMEOUT, "the device info file written again")


# ---------------------------------------------------------------- the board unplugged

def test_watchdog_through_an_unplug(rig, replug):
    first = rig.board.wait_rx("clear jwd", after=time.time())
    since = len(rig.service.log_lines())
    rig.board.client.unplug()
    wait_log(rig, since, lambda line: line.startswith("runDruv6 failed read:"))
    time.sleep(4)  # at least one watchdog tick with the board gone
    rig.board.client.plug()
    plugged = time.time()
    wait_back_in_service(rig, plugged)
    # The watchdog outlived the unplug: it feeds the board again.
    rig.board.wait_rx("clear jwd", after=plugged)
    lines = rig.log_since(since)
    # Failed writes are logged once per tick, not in a loop.
    failed = [line for line in lines if line.startswith("Failed to write to serial port (clear jwd)")]
    assert len(failed) <= (time.time() - first["t"]) / 3 + 2
    assert len(read_failures(lines)) < 20


def test_unplug_during_the_check(rig, replug):
    start = time.time()
    since = len(rig.service.log_lines())
    reply = {}
    check = threading.Thread(target=lambda: reply.update(r=get("/product/check", params={"druv_card": "C1"},
                                                             timeout=180)))
    check.start()
    try:
        rig.board.wait_rx("get pn", after=start, timeout=60)
        rig.board.client.unplug()
        time.sleep(1)
        rig.board.client.plug()
    finally:
        check.join(180)
    assert not check.is_alive()
    answer = json.loads(reply["r"].text)
    assert answer["DRUV"] in ("passed", "failed") and answer["druv_card"] == "passed"
    assert_files_parse(rig.workdir)
    assert strict_json(rig.workdir / "actualparams.json")
    assert len(read_failures(rig.log_since(since))) < 20
    # The check gives the board back; the next test takes it again at once.


def test_a_relay_pulse_cut_short_by_the_check_ends_with_the_relay_off(rig):
    """The check takes the board during the open-relay pulse: the service
    switches the relay off before it lets the board go, and says so."""
    wait_until(in_service, BACK_IN_SERVICE, "the board in service\n" + rig.service.log()[-3000:])
    start = time.time()
    since = len(rig.service.log_lines())
    pulse = threading.Thread(target=lambda: requests.get(BASE + "/druv6/open-relay", timeout=60))
    pulse.start()
    try:
        rig.board.wait_rx("set relay1 on", after=start, timeout=TIMEOUT)
        assert rig.board.client.state()["relay1"] == "on"
        get("/product/check", timeout=180)
    finally:
        pulse.join(60)
    assert rig.board.client.state()["relay1"] == "off"
    assert rig.board.rx(after=start).count("set relay1 off") == 1
    assert "Relay 1 switched off: its pulse was cut short (the I/O board was taken out of service)" in \
        rig.log_since(since)
    wait_back_in_service(rig, time.time())


def test_unplug_during_board_station_steps(rig, replug):
    since = len(rig.service.log_lines())
    start = time.time()
    # The trigger station reading from the board when it goes.
    get("/druv6-trigger-input-test/load", method="POST")
    rig.board.wait_rx("set trigger1_mode rising", after=start, timeout=60)
    rig.board.client.unplug()
    # The board's reader logs the failed read once and stops reading that port.
    wait_log(rig, since, lambda line: line.startswith("Failed to read from serial port:"))
    time.sleep(2)
    failed = [line for line in rig.log_since(since) if line.startswith("Failed to read from serial port:")]
    assert len(failed) == 1
    assert get("/druv6-trigger-input-test/poll-status").text == '{\n\t"result": false,\n\t"board": "missing"\n}'
    assert get("/druv6-trigger-input-test/unload", method="POST", timeout=30).text == ""
    # A relay step with the board gone, then one with it back.
    assert get("/relay-test/open", method="POST").json() == {"board": "missing"}
    assert "Failed to connect to DRUV6" in rig.log_since(since)
    rig.board.client.plug()
    plugged = time.time()
    assert get("/relay-test/close", method="POST").json() == {"board": "ready"}
    rig.board.wait_rx("set relay1 off", after=plugged)
    assert get("/relay-test/unload", method="POST").text == ""
    assert rig.board.client.state()["relay1"] == "off"
    wait_back_in_service(rig, time.time())  # the unload gave it back


# ---------------------------------------------------------------- last: SIGKILL

def test_kill_during_device_info_saves(rig):
    texts = ["ILM-A short", "ILM-B" + " long" * 400]
    stop = threading.Event()

    def send():
        n = 0
        while not stop.is_set():
            try:
                rig.board.client.set("deviceinfo", texts[n % 2])
                rig.board.client.device_info()
            except (OSError, board_sim.BoardSimError):
                return
            n += 1
            time.sleep(0.01)

    sender = threading.Thread(target=send)
    since = len(rig.service.log_lines())
    sender.start()
    try:
        wait_until(lambda: rig.log_since(since).count("Device Info written successfully") >= 10, 60, "saves")
        rig.service.proc.send_signal(signal.SIGKILL)
        rig.service.proc.wait(TIMEOUT)
    finally:
        stop.set()
        sender.join(TIMEOUT)
    assert (rig.workdir / "deviceInfo").read_text() in texts
    assert_files_parse(rig.workdir)

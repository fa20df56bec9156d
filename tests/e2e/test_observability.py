"""The device watched from outside, end to end: /metrics and the service
manager's notifications of the real binary beside the board simulator and
the camera application simulator.

One service runs for the whole module, with NOTIFY_SOCKET naming a datagram
socket of the test's and a watchdog interval of 3 s (so a keep-alive every
second). The tests run in order on it: readiness, events and a board re-plug
told by the counters, the exposition checked by promtool, the keep-alive
withheld while an I/O thread is blocked (debug builds), STOPPING on TERM.
Needs root (the mounts and port 80)."""
import os
import re
import shutil
import signal
import socket
import subprocess
import threading
import time

import pytest
import requests

from board_env import TIMEOUT, Board, CameraApp, board_sim, wait_until
from conftest import BASE, ROOT, VERSION, Service, port_open
from test_board_service import BOARD_PRODUCT, lay_out

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="needs root: mounts and port 80")

WATCHDOG_USEC = 3_000_000
BACK_IN_SERVICE = 150  # a reconnect: scans, a reset and 10 s pauses, then 14 s of initialisation
SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


class NotifySocket:
    """A datagram socket the service is told of as NOTIFY_SOCKET; keeps each
    message with its arrival time and, for READY=1, whether the port was
    listening by then."""

    def __init__(self, path):
        self.path = str(path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.sock.settimeout(0.2)
        self.messages, self.ready_listening = [], None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                data = self.sock.recv(4096).decode()
            except socket.timeout:
                continue
            if data == "READY=1" and self.ready_listening is None:
                self.ready_listening = port_open()
            self.messages.append((time.monotonic(), data))

    def texts(self, since=0.0):
        return [m for t, m in list(self.messages) if t >= since]

    def wait(self, text, since=0.0, timeout=TIMEOUT):
        return wait_until(lambda: text in self.texts(since), timeout, repr(text) + " among " + repr(self.texts()))

    def pings(self, since=0.0):
        return [t for t, m in list(self.messages) if m == "WATCHDOG=1" and t >= since]

    def close(self):
        self._stop.set()
        self._thread.join()
        self.sock.close()


def scrape():
    reply = requests.get(BASE + "/metrics", timeout=10)
    assert reply.status_code == 200
    assert reply.headers["Content-Type"] == "text/plain; version=0.0.4; charset=utf-8"
    return reply.text


def samples(text):
    """{(name, ((label, value), ...)): value} of an exposition."""
    out = {}
    for line in text.splitlines():
        if line.startswith("#") or not line:
            continue
        m = SAMPLE.match(line)
        assert m, line
        labels = tuple(sorted(LABEL.findall(m.group(3) or "")))
        out[(m.group(1), labels)] = float(m.group(4))
    return out


def value(found, name, **labels):
    return found[(name, tuple(sorted(labels.items())))]


@pytest.fixture(scope="module")
def rig(tmp_path_factory, netns, devns):
    workdir, bin_dir = lay_out(tmp_path_factory, BOARD_PRODUCT)
    notify = NotifySocket(workdir / "notify.sock")
    camera = CameraApp(str(workdir / "camera.out"))
    board = service = None
    try:
        board = Board(workdir, devns)
        service = Service(workdir, extra_path=str(bin_dir), devns=devns,
                          extra_env={"NOTIFY_SOCKET": notify.path, "WATCHDOG_USEC": str(WATCHDOG_USEC)})
        service.start(timeout=120)
        notify.wait("STATUS=serving; I/O board in service", timeout=60)
        yield service, board, camera, notify
    finally:
        if service:
            service.stop()
        if board:
            board.stop()
        camera.stop()
        notify.close()


def test_ready_once_listening_and_status_of_the_board(rig):
    _, _, _, notify = rig
    texts = notify.texts()
    assert notify.ready_listening is True
    ready = texts.index("READY=1")
    assert "STATUS=starting; I/O board connecting" in texts[:ready]
    assert texts[ready + 1].startswith("STATUS=serving; ")
    assert notify.pings()  # the keep-alive runs


def sent_events(board):
    lines = [e["line"] for e in board_sim.read_log(board.log, "tx")]
    return (sum(line.startswith("event trigger") for line in lines),
            sum(line.startswith("rs485: #") for line in lines))


def send_and_wait(board, camera, triggers, tags):
    before = len(camera.received())
    for i in range(triggers):
        board.client.event(str(i))
    for i in range(tags):
        board.client.tag("%04d" % i)
    wait_until(lambda: len(camera.received()) >= before + triggers + tags, TIMEOUT, "the events")


def test_counters_tell_events_and_a_replug(rig):
    service, board, camera, notify = rig
    send_and_wait(board, camera, 5, 2)
    since = time.monotonic()
    board.client.unplug()
    notify.wait("STATUS=serving; I/O board lost, reconnecting", since)
    assert value(samples(scrape()), "activation_service_board_in_service") == 0
    wait_until(lambda: value(samples(scrape()), "activation_service_board_scans_without_board_total") == 1, 60,
               "a scan that finds no board")
    board.client.plug()
    notify.wait("STATUS=serving; I/O board in service", since, timeout=BACK_IN_SERVICE)
    send_and_wait(board, camera, 3, 1)

    found = samples(scrape())
    triggers, tags = sent_events(board)
    received = camera.received()
    got = {route: sum(r["route"] == route for r in received) for route in ("trigger", "tag")}
    assert (triggers, tags) == (8, 3) and got == {"trigger": 8, "tag": 3}
    assert value(found, "activation_service_board_events_read_total", kind="trigger") == triggers
    assert value(found, "activation_service_board_events_read_total", kind="tag") == tags
    assert value(found, "activation_service_board_events_forwarded_total", kind="trigger") == got["trigger"]
    assert value(found, "activation_service_board_events_forwarded_total", kind="tag") == got["tag"]
    assert value(found, "activation_service_board_events_forward_failures_total", kind="trigger") == 0
    latency = "activation_service_board_event_forward_latency_seconds"
    assert value(found, latency + "_count") == len(received)
    assert value(found, latency + "_bucket", le="+Inf") == len(received)
    assert 0 < value(found, latency + "_sum") < len(received) * 2

    assert value(found, "activation_service_board_in_service") == 1
    assert value(found, "activation_service_board_reconnects_total") == 1
    assert value(found, "activation_service_board_scans_without_board_total") >= 1  # more while it waited
    assert value(found, "activation_service_board_info", firmware="1.18.5") == 1
    # The watchdog is armed again a tick after the board is back, and fed.
    def armed_and_fed():
        now = samples(scrape())
        return (value(now, "activation_service_board_watchdog_armed") == 1 and
                value(now, "activation_service_board_watchdog_feeds_total") >= 1)
    wait_until(armed_and_fed, 15, "the watchdog armed and fed")
    assert value(found, "activation_service_lighting_night") == 1  # led_mode "off" leaves the start value
    assert value(found, "activation_service_lighting_led_mode_changes_total") == 1  # to "off", once
    assert "runDruv6 failed read:" in service.log()


def test_verdicts_and_http_requests_are_counted(rig):
    found = samples(scrape())
    menus = value(found, "activation_service_http_requests_total", route="menu", code="2xx")
    requests.get(BASE + "/menu", timeout=10)
    # "passed" without the input seen at both levels is refused and not counted.
    assert requests.get(BASE + "/trigger-input-test/update", params={"status": "passed"}, timeout=30).status_code == 409
    requests.get(BASE + "/trigger-input-test/update", params={"status": "failed"}, timeout=30)
    requests.get(BASE + "/strobe_output_test/update", params={"status": "passed"}, timeout=30)
    found = samples(scrape())
    assert value(found, "activation_service_http_requests_total", route="menu", code="2xx") == menus + 1
    assert value(found, "activation_service_http_requests_total", route="stations", code="2xx") >= 2
    assert value(found, "activation_service_station_verdicts_total", station="trigger_input", verdict="passed") == 0
    assert value(found, "activation_service_station_verdicts_total", station="strobe_output", verdict="passed") == 1
    assert value(found, "activation_service_station_verdicts_total", station="trigger_input", verdict="failed") == 1
    assert value(found, "activation_service_station_verdicts_total", station="jetson_load", verdict="passed") == 0
    assert abs(value(found, "activation_service_station_last_verdict_timestamp_seconds") - time.time()) < 60
    assert value(found, "activation_service_http_connections_open") >= 1
    assert value(found, "process_open_fds") > 5
    assert abs(value(found, "process_start_time_seconds") - time.time()) < 600
    assert value(found, "activation_service_build_info", version=VERSION) == 1


def test_promtool_accepts_the_exposition(rig, tmp_path):
    if shutil.which("promtool") is None:
        pytest.skip("promtool is not installed (scripts/install-deps installs it)")
    done = subprocess.run(["promtool", "check", "metrics"], input=scrape(), capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def test_dashboard_and_guide_name_only_exposed_metrics(rig):
    exposed = set(re.findall(r"^# TYPE (\S+) ", scrape(), re.M))
    for path in (ROOT / "deploy" / "grafana-dashboard.json", ROOT / "doc" / "INTEGRATORS.md"):
        named = set(re.findall(r"\b(?:activation_service|process)_[a-z_]+", path.read_text()))
        named = {re.sub(r"_(bucket|sum|count)$", "", n) for n in named}
        assert named and named <= exposed, (path.name, named - exposed)


def test_keep_alive_stops_while_an_io_thread_is_blocked(rig):
    service, _, _, notify = rig
    if requests.get(BASE + "/_debug/block-io-thread", params={"seconds": 0}, timeout=10).text != "blocked":
        pytest.skip("the test hook exists in debug builds only")
    blocker = threading.Thread(target=requests.get, args=(BASE + "/_debug/block-io-thread",),
                               kwargs={"params": {"seconds": 8}, "timeout": 30})
    start = time.monotonic()
    blocker.start()
    blocker.join()
    end = time.monotonic()
    wait_until(lambda: notify.pings(end), 5, "the keep-alive back")
    pings = notify.pings(start - 1)
    gaps = [b - a for a, b in zip(pings, pings[1:])]
    assert max(gaps) >= 5, pings  # about 8 s less the two checks it takes to notice
    assert "Service watchdog: an HTTP I/O thread does not answer; keep-alive withheld" in service.log()


def test_stopping_on_term(rig):
    service, _, _, notify = rig
    since = time.monotonic()
    service.proc.send_signal(signal.SIGTERM)
    assert service.proc.wait(30) == 0  # an orderly stop
    notify.wait("STOPPING=1", since)
    assert "Activation service stopped: terminated" in service.log()

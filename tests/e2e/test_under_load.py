"""The whole product under load: the real binary activates a product with a
DRUV6 board (the board simulator attached, the camera application simulator
listening), then wrk loads the menu, the style sheet and a station poll for
20 s while the board sends triggers and tags and a client changes the pipeline
configuration, reads the illuminator status, polls the load test and runs a
product check. Afterwards the service still answers, the events reached the
camera application and no sanitizer reported anything: with a ThreadSanitizer
build (scripts/test-tsan) this is the race check of the busiest paths."""

import glob
import json
import os
import re
import subprocess
import threading
import time

import pytest
import requests

from board_env import Board, CameraApp, wait_until
from check_env import cameras, install_lsblk  # noqa: F401 (fixture)
from conftest import BASE
from test_activation import select_product

LOAD_SECONDS = 20
TIMEOUT = 60  # a sanitizer build under load answers slowly
CHECK_TIMEOUT = 300  # the check scans every /dev/ttyACM path three times
WRK_PATHS = ("/menu", "/css/style.css", "/trigger-input-test/poll-status")
WRK_SCRIPT = """
local paths = {%s}
local i = 0
request = function()
  i = i %% #paths + 1
  return wrk.format("GET", paths[i])
end
""" % ", ".join('"%s"' % p for p in WRK_PATHS)
# What a sanitizer writes on standard error (the service's log) when it reports.
SANITIZER_MARK = re.compile(r"(Address|Thread|Leak|UndefinedBehavior)Sanitizer|runtime error:")

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="needs root: mounts and port 80")


def get(path, timeout=TIMEOUT, **params):
    reply = requests.get(BASE + path, params=params, timeout=timeout)
    assert reply.status_code == 200, (path, reply.status_code, reply.text)
    return reply


def sanitizer_reports(service):
    """Report lines in the service's log, and the report files a log_path
    option in the sanitizer settings sends them to instead."""
    found = [line for line in service.log().splitlines() if SANITIZER_MARK.search(line)]
    for var in ("TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"):
        m = re.search(r"(?:^|[\s:])log_path=([^\s:]+)", os.environ.get(var, ""))
        if m:
            for path in glob.glob("%s.%d" % (m.group(1), service.proc.pid)):
                with open(path, errors="replace") as f:
                    found += f.read().splitlines()
    return found


def wrk_summary(output):
    """Requests done, non-2xx/3xx replies and socket errors of a wrk run."""
    done = int(re.search(r"(\d+) requests in", output).group(1))
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", output)
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", output)
    return done, int(bad.group(1)) if bad else 0, tuple(map(int, errors.groups())) if errors else (0, 0, 0, 0)


class Background:
    """Runs work(stop) on a thread of the test's network namespace and keeps
    what it raised."""

    def __init__(self, work, stop):
        self.error = None
        self.thread = threading.Thread(target=self._run, args=(work, stop), daemon=True)
        self.thread.start()

    def _run(self, work, stop):
        try:
            work(stop)
        except Exception as e:  # reported by the test after the join
            self.error = e
            stop.set()

    def join(self):
        self.thread.join(CHECK_TIMEOUT + TIMEOUT)
        assert not self.thread.is_alive()
        if self.error:
            raise self.error


@pytest.fixture
def activated(device, devns, workdir, standins, home_folder, tmp_path):
    """The device activated through its pages with the board simulator
    attached (both in a /dev of their own), the board task reading, and the
    camera application simulator on port 80."""
    install_lsblk(standins)
    camera = CameraApp(str(tmp_path / "camera.out"))
    board = None
    try:
        board = Board(tmp_path, devns)
        device.start(timeout=TIMEOUT)
        select_product()
        assert "DRUV6_card" in get("/product/activate").text
        wait_until(lambda: "set trigger1_mode" in " ".join(board.rx()), TIMEOUT, "the board initialisation")
        wait_until(lambda: "DRUV6 board initialised" in device.log(), TIMEOUT, "the initialisation")
        yield device, board, camera
    finally:
        device.stop()
        if board:
            board.stop()
        camera.stop()


def test_service_under_load(activated, workdir, tmp_path, cameras):
    service, board, camera = activated
    lpr = cameras("--pn", "LPC-2812-IR850", "--fw", "3.4.12", "--mac", "3c:22:fb:12:34:56")
    script = tmp_path / "paths.lua"
    script.write_text(WRK_SCRIPT)
    stop = threading.Event()

    sent_tags = []
    modes = []
    replies = {}

    def events(stop):
        n = 0
        while not stop.wait(0.5):
            n += 1
            board.client.event("load %d" % n)
            board.client.tag("T%d" % n)
            sent_tags.append("T%d" % n)

    def client(stop):
        while not stop.is_set():
            mode = "falling" if len(modes) % 2 else "rising"
            reply = requests.post(BASE + "/druv6/set-config", timeout=TIMEOUT,
                                  data=json.dumps({"trigger_mode": mode, "led_mode": "off",
                                                   "ilm_status_enabled": True}))
            if reply.status_code == 503:  # the check holds the board, then initialises it: kept, not sent
                assert reply.text.startswith(("the I/O board is held by the product check",
                                              "the I/O board is being scanned for and initialised")), reply.text
                assert "the pipeline configuration was saved" in reply.text
            else:
                assert (reply.status_code, reply.text) == (200, "")
            modes.append(mode)
            assert get("/druv6/get-ilm-status").text.startswith('{\n\t"device_info": ')
            assert '"status": ' in get("/jetson-load-test/poll-status").text

    def check(stop):
        # Half-way, so events flow under load first; the check then holds the board.
        stop.wait(LOAD_SECONDS / 2)
        reply = get("/product/check", timeout=CHECK_TIMEOUT, lpr_camera=lpr.address, druv_card="CARD-1")
        replies["check"] = json.loads(reply.text)

    since = time.time()
    workers = [Background(work, stop) for work in (events, client, check)]
    wrk = subprocess.run(["wrk", "-t2", "-c16", "-d%ds" % LOAD_SECONDS, "--timeout", "%ds" % TIMEOUT,
                          "-s", str(script), BASE], capture_output=True, text=True, timeout=LOAD_SECONDS + 120)
    stop.set()
    for worker in workers:
        worker.join()

    (tmp_path / "wrk.out").write_text(wrk.stdout + wrk.stderr)
    assert wrk.returncode == 0, wrk.stderr
    done, bad, (connect_errors, _, _, timeouts) = wrk_summary(wrk.stdout)
    assert done > 0 and bad == 0 and connect_errors == timeouts == 0, wrk.stdout
    assert modes and sent_tags
    assert sorted(replies["check"]) == ["DRUV", "ai_processor", "druv_card", "lpr_camera"]
    assert (replies["check"]["druv_card"], replies["check"]["lpr_camera"]) == ("passed", "passed")

    # The board is back in service after the check: a tag sent now is forwarded
    # (lines sent while the check held the line were read and skipped by it).
    deadline = time.monotonic() + CHECK_TIMEOUT
    while not any(r["route"] == "tag" and r["params"]["tag"] == "AFTER" for r in camera.received()):
        assert time.monotonic() < deadline, "no tag forwarded after the load:\n" + service.log()[-3000:]
        board.client.event("after load")
        board.client.tag("AFTER")
        time.sleep(2)
    received = [r for r in camera.received() if r["time"] >= since]
    tags = [r["params"]["tag"] for r in received if r["route"] == "tag"]
    assert any(r["route"] == "trigger" for r in received)
    assert set(tags) - {"AFTER"} and set(tags) - {"AFTER"} <= set(sent_tags)
    assert len([t for t in tags if t != "AFTER"]) == len(set(tags) - {"AFTER"})  # none forwarded twice

    stored = json.loads((workdir / "pipeline-config.json").read_text())
    assert stored["trigger_mode"] == modes[-1]
    assert get("/menu").text and get("/css/style.css").content
    assert service.proc.poll() is None
    reports = sanitizer_reports(service)
    assert not reports, "\n".join(reports)

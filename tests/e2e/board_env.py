"""Shared pieces of the tests that run the service beside an I/O board: the
board simulator linked in a /dev of the test's own (conftest's devns), and the
camera application simulator on port 80."""
import pathlib
import socket
import subprocess
import time

import pytest
import requests

from conftest import ROOT, end_process
import board_sim  # noqa: E402 (tools/ is on the path through conftest)

TIMEOUT = 10


def wait_until(check, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


class Board:
    """The board simulator linked at link in the given /dev namespace."""

    def __init__(self, folder, devns, link="/dev/ttyACM0"):
        self.link = link
        self.control = str(pathlib.Path(folder) / "board.sock")
        self.log = str(pathlib.Path(folder) / "board.jsonl")
        self.proc = board_sim.start_board_sim(link, self.control, self.log, "--quiet", prefix=devns.wrap([]))
        self.client = board_sim.BoardSimClient(self.control)

    def rx(self, after=0.0):
        """The lines the board received since after (a time.time())."""
        return [e["line"] for e in board_sim.read_log(self.log, "rx") if e["t"] >= after]

    def wait_rx(self, line, after=0.0, timeout=TIMEOUT):
        return board_sim.wait_for_log(self.log, line, "rx", timeout=timeout, after=after)

    def stop(self):
        end_process(self.proc, grace=5)


@pytest.fixture
def board(tmp_path, devns):
    """The board simulator at /dev/ttyACM0 of the module's /dev."""
    sim = Board(tmp_path, devns)
    yield sim
    sim.stop()


class CameraApp:
    """The camera application simulator on port 80."""

    def __init__(self, out_path):
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", 80))
            except OSError as e:  # the module's own namespace: only a simulator the tests left can hold it
                raise AssertionError("port 80 is taken (%s): a camera application simulator was left running" % e)
        self.out_path = out_path
        self._out = open(out_path, "w")
        self.proc = subprocess.Popen(["/usr/bin/python3", str(ROOT / "tools" / "camera_app_sim.py"), "--port", "80"],
                                     stdout=self._out, stderr=subprocess.STDOUT)
        wait_until(lambda: pathlib.Path(out_path).read_text().startswith("ready "), 10, "camera app simulator")

    def received(self):
        return requests.get("http://127.0.0.1/_sim/received", timeout=TIMEOUT).json()

    def wait_for(self, route, match, timeout=TIMEOUT):
        return wait_until(lambda: next((r for r in self.received() if r["route"] == route and match(r)), None),
                          timeout, "a %s request" % route)

    def stop(self):
        end_process(self.proc, grace=TIMEOUT)
        self._out.close()

"""The service with the I/O board in service (board simulator on a
/dev/ttyACM link, camera application simulator on port 80): trigger forwarding
latency beside a plain loopback GET, and idle CPU. Used by bench/bench.py; needs
root and a network namespace of its own (port 80)."""
import glob
import os
import statistics
import subprocess
import sys
import time

import requests

from benchlib import PYTHON, ROOT, Timeout, layout_workdir, percentile, sample_product, wait_until
import board_sim  # noqa: E402 (tools/ is on the path through benchlib)

CAMERA = "http://127.0.0.1:80"


def links():
    return sorted(glob.glob("/dev/ttyACM*"))


def claim_link(wait):
    """A free /dev/ttyACM<N>. Other simulators' links (other test runs) are
    waited out for up to wait seconds first, so the service's scan finds only
    ours; after that the lowest free number is taken all the same."""
    deadline = time.monotonic() + wait
    while links() and time.monotonic() < deadline:
        time.sleep(1)
    if links():
        print("note: other board simulators are running:", " ".join(links()), file=sys.stderr)
    return next(f"/dev/ttyACM{n}" for n in range(12) if not os.path.lexists(f"/dev/ttyACM{n}"))


class BoardInService:
    """The service in the working directory base with a board product of the
    sample catalog, beside the board and camera application simulators; up
    once start() returns."""

    def __init__(self, children, base, binary, server):
        self.children, self.base, self.binary, self.server = children, base, binary, server

    def start(self, link_wait):
        work = layout_workdir(self.base, sample_product(with_board=True), self.server)
        # sudo as a pass-through, as in the end-to-end tests: the board's commands run as root already.
        (work / "bin").mkdir()
        (work / "bin" / "sudo").write_text('#!/bin/sh\nexec "$@"\n')
        (work / "bin" / "sudo").chmod(0o755)
        camera_out = work / "camera.out"
        self.camera = self.children.start([PYTHON, str(ROOT / "tools" / "camera_app_sim.py"), "--port", "80"],
                                          stdout=open(camera_out, "w"))
        wait_until(lambda: camera_out.read_text().startswith("ready"), 10, "the camera application simulator")
        self.link = claim_link(link_wait)
        self.board = board_sim.start_board_sim(self.link, str(work / "board.sock"), str(work / "board.jsonl"),
                                               "--quiet")
        self.children.procs.append(self.board)
        self.client = board_sim.BoardSimClient(str(work / "board.sock"))
        self.log = work / "service.log"
        env = dict(os.environ, PATH=f"{work / 'bin'}:{os.environ['PATH']}")
        self.proc = self.children.start([self.binary], cwd=work, env=env, stdout=open(self.log, "wb"),
                                        stderr=subprocess.STDOUT)
        wait_until(lambda: b"Druv6 data received:" in self.log.read_bytes(), 120, "the board's reader loop")
        time.sleep(1)
        self.workdir = work
        return self

    def stop(self):
        for proc in (getattr(self, name, None) for name in ("proc", "board", "camera")):
            if proc is not None:
                self.children.stop(proc)


def forwarding(board, events):
    """Trigger events from the board simulator's line to the camera
    application simulator's request, and as many plain GETs to that simulator:
    the two lists of latencies in ms."""
    sim = requests.Session()
    sim.get(CAMERA + "/_sim/clear", timeout=5)
    sent = []
    for _ in range(events):
        sent.append(time.time())
        board.client.event()
        time.sleep(0.005)
    def received():
        return sim.get(CAMERA + "/_sim/received", timeout=5).json()

    try:
        wait_until(lambda: len(received()) >= events, 60, "the triggers")
    except Timeout:
        raise Timeout(f"only {len(received())} of {events} triggers reached the camera application simulator")
    arrived = [r["time"] for r in received()]
    forward_ms = [(a - s) * 1000 for s, a in zip(sent, arrived)]
    plain_ms = []
    for _ in range(events):
        start = time.perf_counter()
        sim.get(CAMERA + "/plain", timeout=5)
        plain_ms.append((time.perf_counter() - start) * 1000)
    return forward_ms, plain_ms


def forwarding_rows(table, forward_ms, plain_ms):
    table.ratio(f"trigger forwarding median ms ({len(forward_ms)} events)", statistics.median(forward_ms),
                statistics.median(plain_ms), "GET", "lower", 1.5, digits=2)
    table.ratio("trigger forwarding p99 ms", percentile(forward_ms, 0.99), percentile(plain_ms, 0.99), "GET",
                "lower", 1.5, digits=2)

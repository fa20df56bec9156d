"""The service with the I/O board in service (board simulator on a
/dev/ttyACM link, camera application simulator on port 80): trigger forwarding
latency beside a bare loopback GET from a raw socket and beside the floor (that
GET plus the pseudo-terminal's own hop), events lost while the board is handed
over, the board part of a product check, and idle CPU. Used by bench/bench.py;
needs root and a network namespace of its own (port 80)."""
import glob
import os
import pty
import socket
import statistics
import subprocess
import sys
import threading
import time
import tty

import requests

from benchlib import PYTHON, ROOT, SERVICE_PORT, Timeout, layout_workdir, percentile, sample_product, wait_until
import board_sim  # noqa: E402 (tools/ is on the path through benchlib)

CAMERA = "http://127.0.0.1:80"
SERVICE = f"http://127.0.0.1:{SERVICE_PORT}"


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
        self.board_log = str(work / "board.jsonl")
        self.board = board_sim.start_board_sim(self.link, str(work / "board.sock"), self.board_log, "--quiet")
        self.children.procs.append(self.board)
        self.client = board_sim.BoardSimClient(str(work / "board.sock"))
        self.log = work / "service.log"
        env = dict(os.environ, PATH=f"{work / 'bin'}:{os.environ['PATH']}")
        self.proc = self.children.serve([self.binary], cwd=work, env=env, stdout=open(self.log, "wb"),
                                        stderr=subprocess.STDOUT)
        # Builds from before the board object log each line read; later ones only
        # the end of the initialisation (the lines read are at debug level).
        wait_until(lambda: any(mark in self.log.read_bytes() for mark in (b"Druv6 data received:",
                                                                          b"DRUV6 board initialised")),
                   120, "the board's first line")
        try:
            wait_until(lambda: b"DRUV6 board initialised" in self.log.read_bytes(), 30, "the initialisation")
        except Timeout:
            pass  # builds from before the board object do not log it; their reader starts after it
        time.sleep(1)
        self.workdir = work
        return self

    def stop(self):
        for proc in (getattr(self, name, None) for name in ("proc", "board", "camera")):
            if proc is not None:
                self.children.stop(proc)


def bare_get_ms(path="/plain"):
    """One GET to the camera application simulator over a fresh raw socket, no
    client library: ms from connect to the end of the reply."""
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", 80), timeout=5) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode())
        while s.recv(65536):
            pass
    return (time.perf_counter() - start) * 1000


def terminal_hop_ms(count):
    """ms from writing a board line to one side of a pseudo-terminal to reading
    it whole on the other (raw, as the service reads the board): the part of a
    trigger's way that no service can shorten."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    times = []
    try:
        for _ in range(count):
            start = time.perf_counter()
            os.write(master, b"event trigger\r\n")
            line = b""
            while not line.endswith(b"\n"):
                line += os.read(slave, 64)
            times.append((time.perf_counter() - start) * 1000)
    finally:
        os.close(master)
        os.close(slave)
    return times


def send_events(board, events, wait=60, all_needed=True):
    """Makes the board report events 5 ms apart; returns the send times and
    the times the camera application simulator got them, in order. Raises
    Timeout when fewer arrive within wait seconds, unless all_needed is false."""
    sim = requests.Session()
    before = len(board_sim.read_log(board.board_log, "tx"))
    for _ in range(events):
        board.client.event()
        time.sleep(0.005)
    # From the moment the simulator began writing each line.
    sent = [e["t"] for e in board_sim.read_log(board.board_log, "tx")[before:] if e["line"].startswith("event")]

    def received():
        return sim.get(CAMERA + "/_sim/received", timeout=5).json()

    try:
        wait_until(lambda: len(received()) >= events, wait, "the triggers")
    except Timeout:
        if all_needed:
            raise Timeout(f"only {len(received())} of {events} triggers reached the camera application simulator")
    return sent, [r["time"] for r in received()]


def forwarding(board, events):
    """Trigger events from the board simulator's line to the camera
    application simulator's request, as many bare GETs to that simulator and
    as many terminal hops: the three lists of latencies in ms."""
    requests.get(CAMERA + "/_sim/clear", timeout=5)
    sent, arrived = send_events(board, events)
    forward_ms = [(a - s) * 1000 for s, a in zip(sent, arrived)]
    plain_ms = [bare_get_ms() for _ in range(events)]
    return forward_ms, plain_ms, terminal_hop_ms(events)


def forwarding_rows(table, forward_ms, plain_ms, hop_ms):
    median, p99 = statistics.median, lambda values: percentile(values, 0.99)
    table.ratio(f"trigger forwarding median ms ({len(forward_ms)} events)", median(forward_ms), median(plain_ms),
                "bare GET", "lower", 1.2, digits=2)
    table.ratio("trigger forwarding p99 ms", p99(forward_ms), p99(plain_ms), "bare GET", "lower", 1.5, digits=2)
    table.info("  terminal hop ms, median / p99 (the board's line to its reader)",
               f"{median(hop_ms):.2f} / {p99(hop_ms):.2f}")
    table.ratio("  median beside the floor (bare GET and terminal hop)", median(forward_ms),
                median(plain_ms) + median(hop_ms), "floor", "lower", 1.2, digits=2)
    table.ratio("  p99 beside the floor", p99(forward_ms), p99(plain_ms) + p99(hop_ms), "floor", "lower", 1.5,
                digits=2)


def hand_over_rows(table, board, events):
    """Events sent while a product check takes the board and gives it back:
    how many arrived, how late the latest one was, and how long the check
    took (its board part and the drive probe; no camera module named)."""
    requests.get(CAMERA + "/_sim/clear", timeout=5)
    took = {}

    def check():
        start = time.perf_counter()
        requests.get(SERVICE + "/product/check", timeout=120)
        took["s"] = time.perf_counter() - start
    checking = threading.Thread(target=check)
    checking.start()
    try:
        sent, arrived = send_events(board, events, wait=20, all_needed=False)
    finally:
        checking.join(120)
    # With events lost the pairs no longer match: the slowest is then only a bound.
    worst = max([(a - s) * 1000 for s, a in zip(sent, arrived)], default=float("nan"))
    table.limit(f"events lost during a product check ({events} sent)", events - len(arrived), 0, digits=0)
    table.info("  slowest of them, ms from the board's line to the camera application", f"{worst:.1f}")
    table.limit("product check with the board, s (board part and drive probe)", took["s"], 2, digits=2)

#!/usr/bin/python3
"""Board event forwarding benchmark: how long a trigger takes from the board
simulator's line to the camera application simulator's request, next to a
plain loopback HTTP GET made here; then the service's idle CPU and memory with
the board in service.

Run as root (the /dev/ttyACM link and port 80), with port 8095 free:

    sudo /usr/bin/python3 bench/board_bench.py [--events 1000] [--idle 60]

The service binary is $ACT_SERVICE_BINARY, else build/release/activation-service
(scripts/build release). Prints one small table; numbers are for comparing runs
on the same machine, not limits.
"""

import argparse
import json
import os
import pathlib
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import requests

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools"))
import board_sim  # noqa: E402

PRODUCT = {"components": [{"name": "druv6", "type": "DRUV6_card"}]}


def wait_until(check, timeout, what):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            sys.exit("timed out waiting for " + what)
        time.sleep(0.1)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))]


def cpu_seconds(pid):
    fields = pathlib.Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mib(pid):
    for line in pathlib.Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--events", type=int, default=1000)
    parser.add_argument("--idle", type=float, default=60.0, help="seconds of idle CPU measurement")
    args = parser.parse_args()
    binary = os.environ.get("ACT_SERVICE_BINARY") or str(ROOT / "build" / "release" / "activation-service")

    work = pathlib.Path(tempfile.mkdtemp(prefix="board-bench-"))
    subprocess.run([str(ROOT / "scripts" / "layout-workdir"), str(work)], check=True)
    (work / "product" / "productinfo.json").write_text(json.dumps(PRODUCT))
    (work / "bin").mkdir()
    (work / "bin" / "sudo").write_text('#!/bin/sh\nexec "$@"\n')
    (work / "bin" / "sudo").chmod(0o755)
    link = next(("/dev/ttyACM%d" % n for n in range(11, -1, -1) if not os.path.lexists("/dev/ttyACM%d" % n)), None)
    if link is None:
        sys.exit("no free /dev/ttyACM<N>")

    children = []
    try:
        camera_out = open(work / "camera.out", "w")
        camera = subprocess.Popen(["/usr/bin/python3", str(ROOT / "tools" / "camera_app_sim.py"), "--port", "80"],
                                  stdout=camera_out, stderr=subprocess.STDOUT)
        children.append(camera)
        wait_until(lambda: (work / "camera.out").read_text().startswith("ready"), 10, "the camera app simulator")
        board = board_sim.start_board_sim(link, str(work / "board.sock"), str(work / "board.jsonl"), "--quiet")
        children.append(board)
        client = board_sim.BoardSimClient(str(work / "board.sock"))
        env = dict(os.environ, PATH="%s:%s" % (work / "bin", os.environ["PATH"]))
        log = open(work / "service.log", "wb")
        service = subprocess.Popen([binary], cwd=work, env=env, stdout=log, stderr=subprocess.STDOUT)
        children.append(service)
        wait_until(lambda: b"Druv6 data received:" in (work / "service.log").read_bytes(), 120, "the reader loop")
        time.sleep(1)

        sim = requests.Session()
        sim.get("http://127.0.0.1/_sim/clear", timeout=5)
        sent = []
        for _ in range(args.events):
            sent.append(time.time())
            client.event()
            time.sleep(0.005)
        wait_until(lambda: len(sim.get("http://127.0.0.1/_sim/received", timeout=5).json()) >= args.events,
                   60, "all events at the camera app")
        arrived = [r["time"] for r in sim.get("http://127.0.0.1/_sim/received", timeout=5).json()]
        forward_ms = [(a - s) * 1000 for s, a in zip(sent, arrived)]

        plain_ms = []
        for _ in range(args.events):
            start = time.perf_counter()
            sim.get("http://127.0.0.1/plain", timeout=5)
            plain_ms.append((time.perf_counter() - start) * 1000)

        before = cpu_seconds(service.pid)
        time.sleep(args.idle)
        idle_cpu = (cpu_seconds(service.pid) - before) / args.idle * 100
        rss = rss_mib(service.pid)
    finally:
        for child in reversed(children):
            if child.poll() is None:
                child.send_signal(signal.SIGTERM)
                try:
                    child.wait(10)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()

    fm, fp = statistics.median(forward_ms), percentile(forward_ms, 0.99)
    pm, pp = statistics.median(plain_ms), percentile(plain_ms, 0.99)
    print("%-40s %10s %10s" % ("measure (%d events)" % args.events, "median", "p99"))
    print("%-40s %8.2f ms %7.2f ms" % ("trigger: board line -> camera app", fm, fp))
    print("%-40s %8.2f ms %7.2f ms" % ("plain loopback GET (harness)", pm, pp))
    print("%-40s %10.1f %10.1f" % ("ratio", fm / pm, fp / pp))
    print("%-40s %9.2f %%" % ("idle CPU over %.0f s, board in service" % args.idle, idle_cpu))
    print("%-40s %7.1f MiB" % ("resident memory", rss))


if __name__ == "__main__":
    main()

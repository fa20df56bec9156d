"""The service beside hostile senders, outside its allow lists (second
addresses on the namespace's loopback, added by scripts/bench): its private
memory under 1,000 of their connections with half-sent bodies and large heads,
GET /menu from loopback while a refused sender holds the connection cap, and a
board route while product checks hang on a silent camera address. Used by
bench/bench.py."""
import http.client
import multiprocessing
import resource
import socket
import threading
import time

import requests

from benchlib import SERVICE_PORT, percentile, private_mib
from hostile_senders import half_sent_crowd  # noqa: E402 (tools/ is on the path once benchlib is in)

OWN = "10.77.0.1"  # the device's address on the namespace's network
CROWD = [f"10.88.1.{i}" for i in range(1, 64)]  # 63 senders of a stranger's share (16) each
REFUSED = "10.88.2.1"
CAP = 4200  # above the service's cap of connections
CHECKS = 70
SERVICE = f"http://127.0.0.1:{SERVICE_PORT}"


def addresses_ready():
    """Whether the senders' addresses exist (scripts/bench adds them)."""
    try:
        with socket.socket() as s:
            s.bind((REFUSED, 0))
        return True
    except OSError:
        return False


def connect(source, timeout=10):
    return socket.create_connection((OWN, SERVICE_PORT), timeout=timeout, source_address=(source, 0))


def menu_p99(requests_count=300):
    """p99 ms of GET /menu from loopback on one kept connection."""
    conn = http.client.HTTPConnection("127.0.0.1", SERVICE_PORT, timeout=10)
    times = []
    for _ in range(requests_count):
        start = time.monotonic()
        conn.request("GET", "/menu")
        conn.getresponse().read()
        times.append((time.monotonic() - start) * 1000)
    conn.close()
    return percentile(times, 0.99)


def route_p99(path, count=200):
    """p99 ms of GET path from loopback, each on a new connection (as the
    board's callers ask)."""
    times = []
    for _ in range(count):
        start = time.monotonic()
        requests.get(SERVICE + path, timeout=30).content
        times.append((time.monotonic() - start) * 1000)
    return percentile(times, 0.99)


def memory_row(table, pid):
    before = private_mib(pid)
    held, peak = [], before

    def sample():
        nonlocal peak
        peak = max(peak, private_mib(pid))

    try:
        held = half_sent_crowd(connect, CROWD, OWN, after_each_source=sample)
        time.sleep(0.5)
        peak = max(peak, private_mib(pid))
    finally:
        for s in held:
            s.close()
    table.limit(f"private memory growth MiB, {len(held):,} hostile connections (half bodies, large heads)",
                peak - before, 16)


def hold_the_cap(stop):
    """Keeps opening connections from REFUSED, up to more than the cap, the
    oldest closed as it goes on, until stop is set."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, CAP + 256), hard))
    held = []
    while not stop.is_set():
        try:
            held.append(connect(REFUSED, timeout=2))
        except OSError:
            time.sleep(0.01)
        if len(held) >= CAP:
            held.pop(0).close()
    for s in held:
        s.close()


def refused_sender_row(table):
    """GET /menu from loopback while a refused sender holds the cap (in a
    process of its own: the client's times are its own); the service keeps 16
    of its connections and closes the rest as it accepts them."""
    menu_p99()  # the client's first requests warm it up
    quiet = menu_p99()
    stop = multiprocessing.Event()
    sender = multiprocessing.Process(target=hold_the_cap, args=(stop,))
    sender.start()
    try:
        time.sleep(2)
        loaded = menu_p99()
    finally:
        stop.set()
        sender.join(30)
    table.ratio("GET /menu p99 ms from loopback, a refused sender holding the cap", loaded, quiet,
                "without it", "lower", 1.5, digits=2)


def hanging_checks_row(table):
    """Product checks whose cameras accept and never answer, beside the board
    route /druv6/get-ilm-status."""
    route_p99("/druv6/get-ilm-status", 20)  # warms the client up
    quiet = route_p99("/druv6/get-ilm-status")
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(128)
    camera = "127.0.0.1:%d" % silent.getsockname()[1]
    started = []

    def check():
        started.append(1)
        try:
            requests.get(f"{SERVICE}/product/check?lpr_camera={camera}&ov_camera={camera}", timeout=60)
        except requests.RequestException:
            pass

    checks = [threading.Thread(target=check) for _ in range(CHECKS)]
    try:
        for t in checks:
            t.start()
        while len(started) < CHECKS:
            time.sleep(0.01)
        time.sleep(0.5)
        loaded = route_p99("/druv6/get-ilm-status")
    finally:
        for t in checks:
            t.join(90)
        silent.close()
    table.ratio(f"/druv6/get-ilm-status p99 ms, {CHECKS} product checks hanging on a silent camera", loaded,
                quiet, "without them", "lower", 1.5, digits=2)


def hostile_rows(table, pid):
    if not addresses_ready():
        table.info("hostile senders", "left out: no second addresses (run through scripts/bench)")
        return
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 16384), hard))
    try:
        memory_row(table, pid)
        refused_sender_row(table)
        hanging_checks_row(table)
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))

"""A refused or hostile peer costs the device nothing, on the real binary: the
guard reads only a request's head, a sender outside the allow lists gets a
small share of the connections and a few KiB each, a route that takes no body
keeps none, and the board routes and pages never wait behind handlers that
wait on peers (senders on second addresses of the namespace's veth)."""
import json
import pathlib
import resource
import socket
import subprocess
import threading
import time

import pytest
import requests

from check_env import activated_product
from conftest import BASE, PORT, ROOT, Service, upload_leftovers
from hostile_senders import flood, half_sent_crowd, still_open

OWN, OTHER = "10.77.0.1", "10.88.0.1"
# Senders outside the lists, for the memory test: 63 addresses of 16
# connections each (a stranger's share).
CROWD = [f"10.88.1.{i}" for i in range(1, 64)]


@pytest.fixture(scope="module")
def device(tmp_path_factory, netns, devns):
    for address in [OWN + "/24", OTHER + "/24"] + [a + "/32" for a in CROWD]:
        subprocess.run(["ip", "-n", netns.name, "addr", "add", address, "dev", "v0"], check=True)
    workdir = tmp_path_factory.mktemp("hostile")
    subprocess.run([str(ROOT / "scripts" / "layout-workdir"), str(workdir)], check=True)
    activated_product(workdir)
    (workdir / "config.json").write_text(json.dumps({
        "server": "http://127.0.0.1:1/", "timeout": 5, "log_level": "info",
        "allow": [OWN + "/24"], "allow_pages": [OWN + "/24"]}))
    uploads = workdir / "tmp"
    uploads.mkdir()
    # ASan keeps freed memory aside; here it would read as memory the
    # connections hold.
    service = Service(workdir, devns=devns, extra_env={"TMPDIR": str(uploads),
                                                       "ASAN_OPTIONS": "quarantine_size_mb=0"})
    service.start()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 16384), hard))
    try:
        yield service
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        service.stop()


def connect(source, timeout=10):
    return socket.create_connection((OWN, PORT), timeout=timeout, source_address=(source, 0))


def private_mib(pid):
    fields = dict(line.split(":", 1) for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()[1:])
    return sum(int(fields[k].split()[0]) for k in ("Private_Clean", "Private_Dirty")) / 1024


def menu_answers():
    return requests.get(BASE + "/menu", timeout=10).status_code == 200


def test_a_refused_upload_is_answered_before_its_body(device):
    head = (b"POST /druv6/update-firmware HTTP/1.1\r\nHost: %s:8095\r\n"
            b"Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 62914560\r\n\r\n" % OWN.encode())
    body = (b"--XyZ\r\nContent-Disposition: form-data; name=\"firmware\"; filename=\"f.bin\"\r\n\r\n"
            + b"x" * 100000)
    with connect(OTHER) as s:
        s.sendall(head + body)
        reply = s.recv(4096)
    assert reply.startswith(b"HTTP/1.1 403 "), reply[:100]
    assert b"Connection: close" in reply
    assert upload_leftovers(device) == []
    assert f'Refused /druv6/update-firmware from {OTHER}: not in "allow" of config.json' in device.log_lines()


def test_bodies_only_where_a_route_takes_one(device):
    cases = [
        # A route that takes no body: a small one is dropped, a large one refused.
        (b"POST /menu HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n" + b"a" * 100, 200),
        (b"POST /menu HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\n\r\n", 413),
        (b"POST /product/deactivate HTTP/1.1\r\nHost: localhost\r\nContent-Length: 9000\r\n\r\n", 413),
        # A head past nginx's 32 KiB.
        (b"GET /menu HTTP/1.1\r\nHost: localhost\r\n" + b"X-Pad: " + b"p" * 4000 + b"\r\n" * 1
         + b"".join(b"X-%d: %s\r\n" % (i, b"q" * 4000) for i in range(9)) + b"\r\n", 431),
    ]
    for data, status in cases:
        with socket.create_connection(("127.0.0.1", PORT), timeout=10) as s:
            s.sendall(data + (b"" if data.endswith(b"\r\n\r\n") or status == 200 else b""))
            reply = s.recv(4096)
        assert int(reply.split()[1]) == status, (data[:60], reply[:200])


def test_refused_connections_hold_a_few_kib_each(device):
    """1,000 connections of senders outside the lists, with half-sent bodies
    and large heads, cost the service a few MiB at most."""
    pid = device.proc.pid
    assert menu_answers()
    before = private_mib(pid)
    held, peak = [], before

    def sample():
        nonlocal peak
        peak = max(peak, private_mib(pid))
        assert menu_answers()

    try:
        held = half_sent_crowd(connect, CROWD, OWN, after_each_source=sample)
        peak = max(peak, private_mib(pid))
    finally:
        for s in held:
            s.close()
    assert len(held) >= 1000
    assert peak - before <= 16, (before, peak)


def test_one_refused_address_cannot_fill_the_cap(device):
    held = []
    try:
        held = flood(lambda source: connect(source, timeout=5), OTHER, 4200)
        # The service keeps a stranger's share and closes the rest as it
        # accepts them.
        deadline = time.time() + 60
        while True:
            open_ones = sum(1 for s in held if still_open(s))
            if open_ones <= 16 or time.time() > deadline:
                break
            time.sleep(0.2)
        assert open_ones <= 16
        assert menu_answers()
        own = requests.Session()
        assert own.get(f"http://{OWN}:{PORT}/menu", timeout=10).status_code == 200
        assert requests.get(BASE + "/druv6/get-ilm-status", timeout=10).status_code == 200
    finally:
        for s in held:
            s.close()
    scrape = requests.get(BASE + "/metrics", timeout=10).text
    shed = [line for line in scrape.splitlines()
            if line.startswith("activation_service_http_connections_over_share_total ")]
    assert shed and float(shed[0].split()[1]) >= 4000
    assert any(line.endswith("is outside the allow lists and holds its share of connections")
               for line in device.log_lines())


def test_board_routes_answer_while_checks_hang(device):
    """Product checks whose camera accepts and never answers take none of the
    threads of the board routes."""
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(128)
    camera = "127.0.0.1:%d" % silent.getsockname()[1]
    replies = []

    def check():
        try:
            replies.append(requests.get(f"{BASE}/product/check?lpr_camera={camera}&ov_camera={camera}",
                                        timeout=60).status_code)
        except requests.RequestException as e:
            replies.append(str(e))

    checks = [threading.Thread(target=check) for _ in range(70)]
    try:
        for t in checks:
            t.start()
        for _ in range(20):
            for route in ("/druv6/get-ilm-status", "/menu", "/history"):
                assert requests.get(BASE + route, timeout=5).status_code == 200, route
    finally:
        for t in checks:
            t.join(60)
        silent.close()
    assert len(replies) == 70


def test_allowed_senders_leave_loopback_its_room(device):
    """Connections of the allowed network past the cap but loopback's reserve
    are closed at once, and counted; loopback is still served."""
    def refused_total():
        scrape = requests.get(BASE + "/metrics", timeout=10).text
        return float(next(line for line in scrape.splitlines()
                          if line.startswith("activation_service_http_connections_refused_total ")).split()[1])

    before = refused_total()
    held = []
    try:
        held = flood(lambda source: connect(source, timeout=5), OWN, 4200)
        # The service takes them up as fast as it can; those past the cap
        # but the reserve it closes.
        deadline = time.time() + 30
        while time.time() < deadline and (refused_total() == before or
                                           sum(1 for s in held if still_open(s)) > 4096 - 64):
            time.sleep(0.2)
        assert refused_total() > before
        assert sum(1 for s in held if still_open(s)) <= 4096 - 64
        assert menu_answers()
    finally:
        for s in held:
            s.close()

"""The HTTP engine of the real binary, one service for the module: many open
connections that hold no thread, the request limits and deadlines, bodies over
the cap, pipelined requests, smuggling attempts, HEAD and 100-continue."""
import re
import resource
import socket
import statistics
import subprocess
import threading
import time

import pytest
import requests

from conftest import BASE, PORT, ROOT, Service

CAP = 4096  # open connections the service takes


@pytest.fixture(scope="module")
def env(tmp_path_factory, netns):
    """The service and its working directory; this process may open enough
    sockets to pass the service's connection cap."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, CAP + 512)), hard))
    workdir = tmp_path_factory.mktemp("http-engine")
    subprocess.run([str(ROOT / "scripts" / "layout-workdir"), str(workdir)], check=True)
    (workdir / "config.json").write_text('{"server": "http://127.0.0.1:1/", "timeout": 1}')
    service = Service(workdir)
    service.start()
    try:
        yield service, workdir
    finally:
        service.stop()
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def connect(timeout=10):
    return socket.create_connection(("127.0.0.1", PORT), timeout=timeout)


def read_all(s):
    """Everything the service sends until it closes the connection."""
    data = b""
    try:
        while chunk := s.recv(65536):
            data += chunk
    except ConnectionResetError:
        pass
    return data


def replies(data):
    """The status codes and bodies of the replies in data, in order."""
    out = []
    while data:
        head, sep, rest = data.partition(b"\r\n\r\n")
        assert sep, data[:200]
        length = int(re.search(rb"(?i)\r\ncontent-length: *(\d+)", head).group(1))
        out.append((int(head.split()[1]), rest[:length]))
        data = rest[length:]
    return out


def menu_ms():
    start = time.monotonic()
    reply = requests.get(BASE + "/menu", timeout=30)
    assert reply.status_code == 200 and 'href="/product"' in reply.text
    return (time.monotonic() - start) * 1000


def test_open_connections_hold_no_thread(env):
    """1,000 connections, half idle and half stuck in the middle of a head:
    the menu still answers at once."""
    service, _ = env
    held = []
    try:
        for n in range(1000):
            s = connect()
            if n % 2:
                s.sendall(b"GET /menu HTTP/1.1\r\nHost: localhost\r\nX-Half: ")
            held.append(s)
        times = [menu_ms() for _ in range(20)]
        assert statistics.median(times) < 500, times
    finally:
        for s in held:
            s.close()


def test_connections_over_the_cap_are_closed_at_once_and_logged_once(env):
    service, _ = env
    held = []
    try:
        for _ in range(CAP):
            held.append(connect())
        time.sleep(0.5)  # the service has accepted them all
        extra = [connect() for _ in range(5)]
        for s in extra:
            s.settimeout(5)
            assert read_all(s) == b""  # closed without a reply
            s.close()
        refusals = [line for line in service.log_lines() if line.startswith("HTTP connections refused:")]
        assert len(refusals) == 1, refusals
    finally:
        for s in held:
            s.close()
    deadline = time.monotonic() + 10
    while True:  # the held connections are gone once the service saw them close
        try:
            menu_ms()
            break
        except requests.ConnectionError:
            assert time.monotonic() < deadline
            time.sleep(0.1)


def test_idle_and_slow_connections_are_closed_by_their_deadlines(env):
    """Keep-alive idle 5 s; a head must arrive whole within 10 s however it
    trickles in. Both run side by side."""
    idle, slow = connect(30), connect(30)
    results = {}

    def trickle():
        start = time.monotonic()
        try:
            while time.monotonic() - start < 20:
                slow.sendall(b"X")
                time.sleep(0.5)
        except OSError:
            pass
        results["slow"] = time.monotonic() - start

    t = threading.Thread(target=trickle)
    slow.sendall(b"GET /menu HTTP/1.1\r\nX-Slow: ")
    t.start()
    start = time.monotonic()
    assert read_all(idle) == b""
    results["idle"] = time.monotonic() - start
    t.join()
    idle.close()
    slow.close()
    assert 4 <= results["idle"] < 8, results
    assert 9 <= results["slow"] < 14, results


def test_chunked_body_over_1_mib_is_refused_as_it_passes(env):
    """The body stops a little past 1 MiB, unfinished: the 413 comes all the
    same, so the service did not wait to hold it whole."""
    _, workdir = env
    before = (workdir / "pipeline-config.json").read_bytes()
    with connect(30) as s:
        s.sendall(b"POST /druv6/set-config HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n")
        for _ in range(17):  # 64 KiB each
            s.sendall(b"10000\r\n" + b"a" * 0x10000 + b"\r\n")
        reply = read_all(s)
    assert reply.startswith(b"HTTP/1.1 413 ") and b"larger than 1 MiB" in reply, reply[:200]
    assert (workdir / "pipeline-config.json").read_bytes() == before


def test_pipelined_requests_are_answered_in_order(env):
    """A worker's reply (firmware version), a static file and an empty reply (an
    unload with nothing loaded), sent in one write."""
    _, workdir = env
    with connect() as s:
        s.sendall(b"GET /druv6/get-firmware HTTP/1.1\r\nHost: localhost\r\n\r\n"
                  b"GET /css/style.css HTTP/1.1\r\nHost: localhost\r\n\r\n"
                  b"GET /relay-test/unload HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
        got = replies(read_all(s))
    assert [status for status, _ in got] == [200, 200, 200]
    assert b'"druv6firmware"' in got[0][1]
    assert got[1][1] == (workdir / "css" / "style.css").read_bytes()
    assert got[2][1] == b""


SMUGGLED = b"GET /druv6/open-relay HTTP/1.1\r\nHost: localhost\r\n\r\n"


@pytest.mark.parametrize("framing", [
    b"Content-Length: %d\r\nTransfer-Encoding: chunked\r\n" % (5 + len(SMUGGLED)),
    b"Transfer-Encoding: chunked\r\nContent-Length: %d\r\n" % (5 + len(SMUGGLED)),
    b"Content-Length: 0\r\nContent-Length: %d\r\n" % (5 + len(SMUGGLED)),
    b"Content-Length: 5\r\nContent-Length: 5\r\n",
    b"Transfer-Encoding: chunked, identity\r\n",
    b"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
    b"Transfer-Encoding : chunked\r\n",
    b"Content-Length: +5\r\n",
], ids=["CL then TE", "TE then CL", "two CL", "two equal CL", "TE not chunked last", "two TE",
        "blank before colon", "CL with sign"])
def test_smuggling_attempts_get_400_and_nothing_more(env, framing):
    with connect() as s:
        s.sendall(b"POST /druv6/set-config HTTP/1.1\r\nHost: localhost\r\n" + framing + b"\r\n0\r\n\r\n" + SMUGGLED)
        data = read_all(s)
    assert data.startswith(b"HTTP/1.1 400 ") and data.count(b"HTTP/1.1 ") == 1, data


def test_head_and_expect_continue(env):
    get = requests.get(BASE + "/menu", timeout=10)
    head = requests.head(BASE + "/menu", timeout=10)
    assert head.status_code == 200 and head.content == b""
    assert head.headers["Content-Length"] == str(len(get.content))
    with connect() as s:
        s.sendall(b"POST /druv6/get-firmware HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4\r\n"
                  b"Expect: 100-continue\r\nConnection: close\r\n\r\n")
        assert s.recv(100) == b"HTTP/1.1 100 Continue\r\n\r\n"
        s.sendall(b"abcd")
        got = replies(read_all(s))
    assert got[0][0] == 200 and b'"druv6firmware"' in got[0][1]

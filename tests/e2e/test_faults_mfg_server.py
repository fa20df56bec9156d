"""The manufacturing server refusing connections, answering 500, answering
garbage or hanging, for each of its three calls: the catalog download (at
start-up and at connect), the serial number request (at connect) and the
product info upload (at every save). The service keeps serving, logs the
failure and keeps what it had.

A catalog download that hangs holds start-up open while the port already
listens: what arrives meanwhile waits for the started service.

Covered elsewhere: a catalog answered with 500 or a bad archive at start-up
(test_product_data.py); an upload answered with 500 or hanging
(test_activation.py)."""
import html
import pathlib
import re
import signal
import socket
import threading
import time

import pytest
import requests

from conftest import BASE, PORT, port_open
from faults_env import CATALOG, SERIAL, activated_product, strict_json, temp_leftovers

SERIAL_ERROR = "Error connecting to the manufacturing server:  "
CATALOG_ERROR = "Error loading product catalog: "
# A bound of the calls that have no overall time limit: a server that sends
# nothing for this long counts as failed (see the README).
STALL_BOUND = 20


@pytest.fixture
def device(device, workdir):
    """The device of conftest with an activated product without the I/O board."""
    activated_product(workdir)
    return device


def refuse(workdir):
    """Points the service at a port nobody listens on (read at start-up)."""
    (workdir / "config.json").write_text('{"server": "http://127.0.0.1:1/", "timeout": 5}')


def get(path, timeout=60):
    reply = requests.get(BASE + path, timeout=timeout)
    assert reply.status_code == 200
    return reply


def new_lines(device, since):
    return device.log_lines()[since:]


def shown_serial(page):
    return re.search(r'id="serial">([^<]*)<', page).group(1)


def still_serving():
    assert 'href="/product"' in get("/menu", timeout=10).text
    assert "Gatekeeper G3" in get("/product", timeout=10).text


@pytest.mark.parametrize("mode", ["refused", "garbage", "truncated", "hang"])
def test_start_up_with_a_failing_catalog_server(device, workdir, ns_mfg_sim, mode):
    if mode == "refused":
        refuse(workdir)
    else:
        ns_mfg_sim.admin("modes", {"productcatalog": mode})
    before = (workdir / "product" / "productcatalog.json").read_bytes()
    try:
        device.start(timeout=STALL_BOUND + 40)
    finally:
        ns_mfg_sim.admin("modes", {"productcatalog": "normal"})
    errors = [line for line in device.log_lines() if line.startswith(CATALOG_ERROR)]
    assert len(errors) == 1
    assert (workdir / "product" / "productcatalog.json").read_bytes() == before
    still_serving()


def start_held(device, ns_mfg_sim):
    """Starts the service with the catalog download hanging; returns once its
    port listens (start-up is then held until the download's mode changes)."""
    ns_mfg_sim.admin("modes", {"productcatalog": "hang"})
    device.start(wait=False)
    deadline = time.time() + 30
    while not port_open():
        assert device.proc.poll() is None and time.time() < deadline, device.log()
        time.sleep(0.01)


def test_a_request_during_start_up_is_answered_by_the_started_service(device, ns_mfg_sim):
    try:
        start_held(device, ns_mfg_sim)
        with socket.create_connection(("127.0.0.1", PORT), timeout=60) as s:
            s.sendall(b"GET /menu HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
            s.settimeout(0.5)
            with pytest.raises(socket.timeout):
                s.recv(1)  # nothing while start-up is held
            ns_mfg_sim.admin("modes", {"productcatalog": "normal"})
            s.settimeout(60)
            data = b""
            while chunk := s.recv(65536):
                data += chunk
    finally:
        ns_mfg_sim.admin("modes", {"productcatalog": "normal"})
    assert data.startswith(b"HTTP/1.1 200 ") and b'href="/product"' in data, data[:300]


def test_a_stop_during_start_up_ends_the_service_in_order(device, ns_mfg_sim):
    try:
        start_held(device, ns_mfg_sim)
        device.proc.send_signal(signal.SIGTERM)
    finally:
        ns_mfg_sim.admin("modes", {"productcatalog": "normal"})
    assert device.wait_exit(timeout=60) == 0, "held until the server takes it, not the default action"
    assert device.log_lines()[-1] == "Activation service stopped: terminated"


SERVER_500 = "Error 500: simulated internal server error"


@pytest.mark.parametrize("endpoint, mode, report", [
    ("serialnumber", "error500", SERIAL_ERROR + SERVER_500),
    ("serialnumber", "garbage", SERIAL_ERROR),
    ("productcatalog", "error500", CATALOG_ERROR + SERVER_500),
    ("productcatalog", "garbage", CATALOG_ERROR),
    ("productcatalog", "truncated", CATALOG_ERROR),
])
def test_connect_reports_a_failing_call(device, workdir, ns_mfg_sim, endpoint, mode, report):
    device.start()
    since = len(device.log_lines())
    ns_mfg_sim.admin("modes", {endpoint: mode})
    page = get("/product/connect").text
    assert 'value="Gatekeeper G2"' in page  # the tree of the catalog on disk
    assert 'data-%s-error=""' % ("serial" if endpoint == "serialnumber" else "catalog") not in page
    lines = new_lines(device, since)
    assert [line for line in lines if line.startswith(report)], lines
    if mode == "error500":  # an error page is never taken for data
        assert report in lines
        assert not (workdir / "product" / "productcatalog.zip").exists()
    others = [line for line in lines if line.startswith((SERIAL_ERROR, CATALOG_ERROR)) and not line.startswith(report)]
    assert others == []
    if endpoint == "serialnumber":
        assert shown_serial(page) == SERIAL  # the record keeps its serial number
    assert (workdir / "product" / "productcatalog.json").read_bytes() == CATALOG.read_bytes()
    still_serving()


def peak_memory_kib(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise AssertionError("no VmHWM")


def test_catalog_archive_beyond_the_limits_replaces_nothing(device, workdir, ns_mfg_sim):
    device.start()
    get("/product/connect")  # the growth of a first connect is not the archive's
    peak = peak_memory_kib(device.proc.pid)
    ns_mfg_sim.admin("modes", {"productcatalog": "bomb"})
    since = len(device.log_lines())
    page = get("/product/connect", timeout=120).text
    growth = peak_memory_kib(device.proc.pid) - peak
    assert growth < 64 * 1024, "the service grew by %d KiB" % growth
    refusal = 'refused archive entry "strobe_output_test.json": it unpacks to more than 268435456 bytes'
    assert CATALOG_ERROR + refusal in new_lines(device, since)
    assert 'data-catalog-error="%s"' % html.escape(refusal) in page  # the operator is told
    assert 'value="Gatekeeper G2"' in page
    assert (workdir / "product" / "productcatalog.json").read_bytes() == CATALOG.read_bytes()
    assert (workdir / "product" / "strobe_output_test.json").stat().st_size < 4096
    assert temp_leftovers(workdir) == []


def test_connect_and_saves_with_the_server_down(device, workdir, ns_mfg_sim):
    device.start()
    ns_mfg_sim.stop()
    since = len(device.log_lines())
    page = get("/product/connect").text
    assert shown_serial(page) == SERIAL and 'value="Gatekeeper G2"' in page
    lines = new_lines(device, since)
    assert any(line.startswith(SERIAL_ERROR) and "Failed to connect" in line for line in lines), lines
    assert any(line.startswith(CATALOG_ERROR) and "Failed to connect" in line for line in lines), lines
    # A save still writes the file; the upload is tried again at the next save.
    assert 'class="menu-item-passed" href="/strobe_output"' in get("/strobe_output_test/update?status=passed").text
    assert strict_json(workdir / "product" / "productinfo.json")["qc_tests"]["strobe_output"]["status"] == "passed"
    still_serving()


@pytest.mark.parametrize("mode", ["garbage", "reject"])
def test_unaccepted_upload_is_sent_again_until_accepted(device, workdir, ns_mfg_sim, mode):
    ns_mfg_sim.admin("modes", {"productinfo": mode})
    device.start()
    get("/strobe_output_test/update?status=passed")
    assert strict_json(workdir / "product" / "productinfo.json")["qc_tests"]["strobe_output"]["status"] == "passed"
    ns_mfg_sim.admin("modes", {"productinfo": "normal"})
    deadline = time.time() + 90  # the next try comes by itself
    while ns_mfg_sim.admin("uploads")["uploads"][-1]["mode"] != "normal":
        assert time.time() < deadline
        time.sleep(0.2)
    modes = [u["mode"] for u in ns_mfg_sim.admin("uploads")["uploads"]]
    assert set(modes[:-1]) == {mode} and modes[-1] == "normal"
    get("/strobe_output_test/update?status=passed")  # the same text, accepted: not sent again
    assert len(ns_mfg_sim.admin("uploads")["uploads"]) == len(modes)


def hung_requests(sim, endpoint):
    return [r for r in sim.admin("requests")["requests"] if r["endpoint"] == endpoint and r["mode"] == "hang"]


@pytest.mark.parametrize("endpoint", ["serialnumber", "productcatalog"])
def test_hanging_server_leaves_the_service_responsive(device, workdir, ns_mfg_sim, endpoint):
    """The hung call is let go once the rest of the service has been seen
    answering; that it also ends by itself at its bound is shown at start-up."""
    device.start()
    ns_mfg_sim.admin("modes", {endpoint: "hang"})
    reply = {}
    connect = threading.Thread(target=lambda: reply.update(page=get("/product/connect", timeout=STALL_BOUND + 60).text))
    connect.start()
    try:
        deadline = time.time() + 30
        while not hung_requests(ns_mfg_sim, endpoint):
            assert time.time() < deadline and connect.is_alive()
            time.sleep(0.1)
        # While the call hangs, the pages and the saves go on.
        still_serving()
        get("/strobe_output_test/update?status=failed")
        assert strict_json(workdir / "product" / "productinfo.json")["qc_tests"]["strobe_output"]["status"] == "failed"
        assert connect.is_alive()
    finally:
        ns_mfg_sim.admin("modes", {endpoint: "normal"})
        connect.join(60)
    assert 'value="Gatekeeper G2"' in reply["page"]

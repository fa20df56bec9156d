"""Smoke test of the manufacturing server simulator (tools/mfg_server_sim.py)."""

import io
import json
import os
import shutil
import subprocess
import threading
import time
import zipfile

import pytest
import requests

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIM = os.path.join(REPO, "tools", "mfg_server_sim.py")
SAMPLE_CATALOG = os.path.join(REPO, "tools", "sample_catalog", "productcatalog.json")
TIMEOUT = 5


def start_sim(data_dir, *extra):
    """Starts the simulator on a free port; returns (process, base URL)."""
    out_path = data_dir + ".stdout"
    with open(out_path, "w") as out:
        proc = subprocess.Popen(["/usr/bin/python3", SIM, "--port", "0", "--data", data_dir,
                                 *extra], stdout=out, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and proc.poll() is None:
        with open(out_path) as out:
            first = out.readline()
        if first.startswith("ready ") and first.endswith("\n"):
            return proc, "http://127.0.0.1:%d" % int(first.split()[1])
        time.sleep(0.05)
    stop_sim(proc)
    with open(out_path) as out:
        pytest.fail("simulator did not start:\n" + out.read())


def stop_sim(proc):
    proc.terminate()
    try:
        proc.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=TIMEOUT)


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    root = tmp_path_factory.mktemp("mfgsim")
    catalog = root / "productcatalog.json"
    shutil.copy(SAMPLE_CATALOG, catalog)
    proc, url = start_sim(str(root / "data"), "--catalog", str(catalog),
                          "--refuse-uid", "3C:22:FB:00:00:99")
    yield {"url": url, "data": root / "data", "catalog": catalog}
    stop_sim(proc)


@pytest.fixture
def sim(server):
    requests.post(server["url"] + "/_sim/reset", timeout=TIMEOUT).raise_for_status()
    return server


def set_modes(sim, **modes):
    r = requests.post(sim["url"] + "/_sim/modes", json=modes, timeout=TIMEOUT)
    assert r.status_code == 200, r.text


def serial(sim, query):
    r = requests.get(sim["url"] + "/serialnumber?" + query, timeout=TIMEOUT)
    assert r.status_code == 200
    return r.json()


def test_catalog_archive_holds_the_current_catalog_file(sim):
    for edit in (False, True):
        if edit:
            sim["catalog"].write_bytes(b'{"products": []}')
        r = requests.get(sim["url"] + "/productcatalog", timeout=TIMEOUT)
        assert r.status_code == 200
        archive = zipfile.ZipFile(io.BytesIO(r.content))
        assert archive.namelist() == ["productcatalog.json"]
        assert archive.read("productcatalog.json") == sim["catalog"].read_bytes()
        assert archive.getinfo("productcatalog.json").external_attr >> 16 == 0o100644
    shutil.copy(SAMPLE_CATALOG, sim["catalog"])


def test_catalog_entries_join_the_archive_until_reset(sim):
    url = sim["url"] + "/_sim/catalog-entries"
    assert requests.post(url, json={"a.json": 1}, timeout=TIMEOUT).status_code == 400
    entries = {"jetson_load.json": "{}", "productcatalog.json": '{"products": []}'}
    assert requests.post(url, json=entries, timeout=TIMEOUT).json() == entries
    archive = zipfile.ZipFile(io.BytesIO(requests.get(sim["url"] + "/productcatalog", timeout=TIMEOUT).content))
    assert sorted(archive.namelist()) == ["jetson_load.json", "productcatalog.json"]
    assert archive.read("productcatalog.json") == b'{"products": []}'  # in the catalog's place
    requests.post(sim["url"] + "/_sim/reset", timeout=TIMEOUT).raise_for_status()
    assert requests.get(url, timeout=TIMEOUT).json() == {}


@pytest.mark.parametrize("mode, names", [
    ("dotdot", ["productcatalog.json", "../mfg-sim-escaped.txt"]),
    ("absolute", ["productcatalog.json", "/tmp/mfg-sim-absolute-entry.txt"]),
    ("notzip", None),
    ("truncated", None),
])
def test_broken_catalog_modes(sim, mode, names):
    set_modes(sim, productcatalog=mode)
    body = requests.get(sim["url"] + "/productcatalog", timeout=TIMEOUT).content
    if names is None:
        with pytest.raises(zipfile.BadZipFile):
            zipfile.ZipFile(io.BytesIO(body)).testzip()
    else:
        assert zipfile.ZipFile(io.BytesIO(body)).namelist() == names


def test_serials_are_stable_per_uid_and_refusals_answer_the_code(sim):
    first = serial(sim, "test=false&uid=3c:22:fb:00:00:01")
    assert first["return_code"] == "OK" and first["serial_number"].startswith("SN")
    assert serial(sim, "test=false&uid=3c:22:fb:00:00:01") == first
    other = serial(sim, "test=false&uid=3c:22:fb:00:00:02")
    assert other["return_code"] == "OK"
    assert other["serial_number"] != first["serial_number"]

    assert serial(sim, "test=false&uid=3c:22:fb:00:00:99") == {
        "serial_number": "", "return_code": "UID_REFUSED"}
    assert serial(sim, "test=false") == {"serial_number": "", "return_code": "UID_MISSING"}

    r = requests.post(sim["url"] + "/_sim/refused", timeout=TIMEOUT,
                      json={"uids": ["3c:22:fb:00:00:01"], "code": "BLOCKED"})
    assert r.json() == {"uids": ["3c:22:fb:00:00:01"], "code": "BLOCKED"}
    assert serial(sim, "test=false&uid=3c:22:fb:00:00:01") == {
        "serial_number": "", "return_code": "BLOCKED"}


def test_serial_survives_a_restart(tmp_path):
    data = str(tmp_path / "data")
    issued = []
    for _ in range(2):
        proc, url = start_sim(data)
        try:
            r = requests.get(url + "/serialnumber?test=false&uid=3c:22:fb:00:00:07",
                             timeout=TIMEOUT)
            issued.append(r.json()["serial_number"])
        finally:
            stop_sim(proc)
    assert issued[0] and issued[0] == issued[1]


def test_uploads_are_kept_byte_for_byte_and_listed(sim):
    bodies = [b'{\n\t"serial_number": "SN1",\n\t"uuid": "\\u003cx\\u003e"\n}', b"not json"]
    replies = [requests.post(sim["url"] + "/productinfo", data=b, timeout=TIMEOUT,
                             headers={"Content-Type": "application/json"}) for b in bodies]
    assert [r.status_code for r in replies] == [200, 200]
    assert replies[0].json() == {"return_code": "OK", "error_message": ""}
    assert replies[1].json()["return_code"] == "ERROR"
    assert replies[1].json()["error_message"]

    uploads = requests.get(sim["url"] + "/_sim/uploads", timeout=TIMEOUT).json()["uploads"]
    assert [(u["id"], u["size"]) for u in uploads] == [(1, len(bodies[0])), (2, len(bodies[1]))]
    for upload, body in zip(uploads, bodies):
        fetched = requests.get(sim["url"] + "/_sim/uploads/%d" % upload["id"], timeout=TIMEOUT)
        assert fetched.content == body
        assert (sim["data"] / upload["file"]).read_bytes() == body

    log = requests.get(sim["url"] + "/_sim/requests", timeout=TIMEOUT).json()["requests"]
    assert [(e["method"], e["path"], e["body_size"]) for e in log] == [
        ("POST", "/productinfo", len(bodies[0])), ("POST", "/productinfo", len(bodies[1]))]
    on_disk = (sim["data"] / "requests.jsonl").read_text().splitlines()
    assert [json.loads(line) for line in on_disk] == log


def test_mode_500_and_unknown_mode(sim):
    set_modes(sim, serialnumber="error500", productinfo="error500")
    assert requests.get(sim["url"] + "/serialnumber?uid=a", timeout=TIMEOUT).status_code == 500
    assert requests.post(sim["url"] + "/productinfo", data=b"{}",
                         timeout=TIMEOUT).status_code == 500

    r = requests.post(sim["url"] + "/_sim/modes", timeout=TIMEOUT,
                      json={"productinfo": "normal", "serialnumber": "sideways"})
    assert r.status_code == 400
    assert requests.get(sim["url"] + "/_sim/modes", timeout=TIMEOUT).json()["productinfo"] \
        == "error500"


def test_hang_holds_only_its_endpoint_until_the_mode_changes(sim):
    set_modes(sim, productinfo="hang")
    with pytest.raises(requests.Timeout):
        requests.post(sim["url"] + "/productinfo", data=b"{}", timeout=0.5)
    # Other endpoints are still served while one request hangs.
    assert serial(sim, "uid=3c:22:fb:00:00:03")["return_code"] == "OK"

    result = {}
    waiter = threading.Thread(target=lambda: result.update(reply=requests.post(
        sim["url"] + "/productinfo", data=b"{}", timeout=TIMEOUT)))
    waiter.start()
    deadline = time.monotonic() + TIMEOUT
    while len(requests.get(sim["url"] + "/_sim/uploads",
                           timeout=TIMEOUT).json()["uploads"]) < 2:
        assert time.monotonic() < deadline, "second upload never arrived"
        time.sleep(0.05)
    set_modes(sim, productinfo="normal")
    waiter.join(TIMEOUT)
    assert not waiter.is_alive()
    assert result["reply"].json()["return_code"] == "OK"

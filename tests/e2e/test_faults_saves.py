"""The files the service writes under stress, a SIGKILL and a full disk: the
real binary with the manufacturing simulator and an activated product without
the I/O board. Every file must stay whole JSON: the old content or the new,
never a mix, and a failed save is logged and keeps the old file.

(The device info file, written only with the board in service, is covered in
test_board_faults.py.)"""
import json
import random
import signal
import subprocess
import time

import pytest
import requests

from conftest import BASE, ROOT, MfgSim, Service
from faults_env import (CATALOG, WRITTEN, Loops, activated_product, assert_files_parse, fill, strict_json, temp_leftovers,
                        tmpfs)

CONFIG_A = {"trigger_mode": "disabled", "led_mode": "off", "latitude": 0, "longitude": 0, "sunrise_offset": 0,
            "sunset_offset": 0, "ilm_intensity": 1, "led_intensity": 1, "led1_on": False, "led1_af": False,
            "led1_intensity": 1, "led_mi": False, "ilm_status_enabled": False}
CONFIG_B = dict(CONFIG_A, trigger_mode="rising-edge-and-a-much-longer-mode-text", led_mode="auto",
                latitude=50.07553120000001, longitude=-14.437812345678901, sunrise_offset=-123456789,
                ilm_intensity=100000, led_intensity=100000, led1_intensity=100000)

# pipeline-config.json; no I/O board answers here, so each save is answered 503
# (saved, nothing sent to the board) and every other save 200.
SAVE_STATUSES = {200, 503}
CONFIG_A_SAVE = ("POST", "/druv6/set-config", {"data": json.dumps(CONFIG_A)})
CONFIG_B_SAVE = ("POST", "/druv6/set-config", {"data": json.dumps(CONFIG_B)})
CHECK = ("GET", "/product/check?lpr_camera=127.0.0.1:1&no_such=x", {})  # actualparams.json, the product info
PASSED = ("GET", "/strobe_output_test/update?status=passed", {})  # the product info
FAILED = ("GET", "/trigger-input-test/update?status=failed", {})  # (its passed needs the input read)
CONNECT = ("GET", "/product/connect", {})  # product/productcatalog.json, unpacked


@pytest.fixture
def device(workdir, mfg_sim):
    activated_product(workdir)
    s = Service(workdir)
    yield s
    s.stop()


def start_savers(loops):
    """Every file the service writes without the board, rewritten by several requests at once."""
    loops.run(CONFIG_A_SAVE, CONFIG_B_SAVE, threads=8)
    loops.run(CHECK, threads=3)
    loops.run(PASSED, FAILED, threads=3)
    loops.run(CONNECT, threads=2)


def test_concurrent_saves_leave_whole_files(device, workdir):
    device.start()
    loops = Loops()
    start_savers(loops)
    try:
        deadline = time.time() + 60
        while loops.count() < 60 and time.time() < deadline:
            time.sleep(0.1)
    finally:
        loops.stop()
    assert loops.count() >= 60
    assert loops.errors() == [] and set(loops.statuses()) == SAVE_STATUSES
    assert_files_parse(workdir)
    assert strict_json(workdir / "pipeline-config.json") in (CONFIG_A, CONFIG_B)
    assert (workdir / "product" / "productcatalog.json").read_bytes() == CATALOG.read_bytes()
    assert temp_leftovers(workdir) == []
    assert not [line for line in device.log_lines() if "rename" in line]


def test_kill_during_saves_leaves_every_file_whole(workdir, mfg_sim):
    activated_product(workdir)
    rng = random.Random(10)
    for round_ in range(3):
        device = Service(workdir)
        device.start()
        loops = Loops()
        start_savers(loops)
        try:
            deadline = time.time() + 60
            while loops.count() < 10 * (round_ + 1) and time.time() < deadline:
                time.sleep(0.05)
            time.sleep(rng.uniform(0, 0.5))
            # Until the kill, every request is answered.
            assert loops.errors() == [] and device.proc.poll() is None
            device.proc.send_signal(signal.SIGKILL)
            device.proc.wait(10)
        finally:
            loops.stop()
            device.stop()
        assert set(loops.statuses()) == SAVE_STATUSES
        assert_files_parse(workdir)
    # Saves cut short may have left temporary files (one of each kind for sure).
    dead = device.proc.pid
    planted = [f"product/productinfo.json.tmp-{dead}-1", f"pipeline-config.json.tmp-{dead}-2"]
    for name in planted + ["notes.tmp"]:
        (workdir / name).write_text("partial")
    # The next start removes them and reads every file; the product info still names the product.
    device = Service(workdir)
    try:
        device.start()
        page = requests.get(BASE + "/product", timeout=10).text
        assert "GK3-ONX-200" in page
        assert temp_leftovers(workdir) == []
        assert (workdir / "notes.tmp").exists()
        assert "Removed leftover temporary file ./" + planted[1] in device.log_lines()
    finally:
        device.stop()



@pytest.fixture
def full_disk_device(tmp_path, netns, standins):
    """The device with its working directory on a 4 MiB tmpfs, its log outside."""
    with tmpfs(tmp_path / "disk") as disk:
        subprocess.run([str(ROOT / "scripts" / "layout-workdir"), str(disk)], check=True)
        activated_product(disk)
        (tmp_path / "mfg").mkdir()
        sim = MfgSim(tmp_path / "mfg")
        (disk / "config.json").write_text('{"server": "%s", "timeout": 5}' % sim.url)
        s = Service(disk, extra_path=str(standins.bin))
        s.log_path = tmp_path / "service.log"
        try:
            yield s, disk
        finally:
            s.stop()
            sim.stop()


def call(method, path, data=None, status=200):
    reply = requests.request(method, BASE + path, data=data, timeout=60)
    assert reply.status_code == status
    return reply


# Each save on the full disk: the reply's status and the starts of the lines
# that report it (a file's write ends "no space left on device", the run
# history's "database or disk is full"). A verdict, a check and a deactivation
# that cannot be recorded in the history say so (507).
NO_SPACE, HISTORY_FULL = "no space left on device", "database or disk is full"
FULL_DISK_SAVES = [
    ("POST", "/druv6/set-config", json.dumps(CONFIG_B), 503, [("OnDruv6SetConfig failed on writing: ", NO_SPACE)]),
    ("GET", "/trigger-input-test/update?status=failed", None, 507, [("Run not recorded: ", HISTORY_FULL)]),
    ("GET", "/product/check?lpr_camera=127.0.0.1:2", None, 507,
     [("Error saving actual params: ", NO_SPACE), ("Run not recorded: ", HISTORY_FULL)]),
    ("GET", "/product/connect", None, 200, [("Error loading product catalog: ", NO_SPACE)]),
    ("GET", "/product/activate", None, 200, [("Error saving product info: ", NO_SPACE)]),
    ("GET", "/product/deactivate", None, 507, [("Error saving product info: ", NO_SPACE), ("Run not recorded: ", HISTORY_FULL)]),
]


def test_full_disk_keeps_old_files_and_logs(full_disk_device, standins):
    device, disk = full_disk_device
    device.start()
    call("POST", "/druv6/set-config", json.dumps(CONFIG_A), status=503)
    call("GET", "/strobe_output_test/update?status=passed")
    call("GET", "/product/check?lpr_camera=127.0.0.1:1")
    before = {name: (disk / name).read_bytes() for name in WRITTEN}

    filler = fill(disk)
    for method, path, data, status, reports in FULL_DISK_SAVES:
        logged = len(device.log_lines())
        reply = requests.request(method, BASE + path, data=data, timeout=60)
        new = device.log_lines()[logged:]
        assert reply.status_code == status, (path, reply.text)
        for start, end in reports:
            assert any(line.startswith(start) and line.lower().endswith(end) for line in new), (path, start, new)
    assert call("GET", "/product/activate-status").text == '{\n\t"activated": "failed"\n}'
    assert {name: (disk / name).read_bytes() for name in WRITTEN} == before
    assert temp_leftovers(disk) == []
    assert not [c for c in standins.calls() if c[0] == "hostnamectl"]  # nothing applied after a failed save

    # Room again: the next save goes through, with what memory holds (deactivated).
    filler.unlink()
    call("GET", "/product/deactivate")
    info = strict_json(disk / "product" / "productinfo.json")
    assert info["serial_number"] and (info["part_number"], info["components"]) == ("", None)

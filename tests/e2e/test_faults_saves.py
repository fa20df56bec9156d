"""The files the service writes under stress, a SIGKILL and a full disk: the
real binary with the manufacturing simulator and an activated product without
the I/O board. Every file must stay whole JSON: the old content or the new,
never a mix, and a failed save is logged and keeps the old file.

(The device info file, written only with the board in service, is covered in
test_board_faults.py.)"""
import json
import os
import pathlib
import random
import re
import shlex
import signal
import subprocess
import time

import pytest
import requests

from check_env import install_lsblk
from conftest import BASE, ROOT, MfgSim, MountNamespace, Service
from faults_env import (CATALOG, PART_NUMBER, WRITTEN, Loops, activated_product, assert_files_parse, fill, strict_json, temp_leftovers,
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
    loops.run(CHECK)  # one at a time: a check while one runs is refused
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
    ("POST", "/druv6/set-config", json.dumps(CONFIG_B), 507, [("OnDruv6SetConfig failed on writing: ", NO_SPACE)]),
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
        assert status != 507 or reply.text.startswith(("Not saved: ", "Not recorded in the history")), reply.text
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


class ProductDisk(MountNamespace):
    """A mount namespace of the test's own in which the working directory's
    product/ is a small tmpfs holding what the folder held: the product info
    can be filled up while the run history (beside it) has room. The service
    runs in it (wrap); the test reaches its files through path()."""

    def __init__(self, workdir, size="1m"):
        self.workdir = pathlib.Path(workdir)
        product = shlex.quote(str(self.workdir / "product"))
        super().__init__(f"""set -e
saved=$(mktemp -d /tmp/act-product-XXXXXX)
cp -a {product}/. "$saved"/
mount -t tmpfs -o size={size},mode=0755 act-e2e-product {product}
cp -a "$saved"/. {product}/
rm -rf "$saved"
echo ready
exec sleep infinity
""")

    def wrap(self, argv):
        # nsenter's --wd opens the folder before it enters: cd once inside.
        return super().wrap(["sh", "-c", 'cd "$0" && exec "$@"', str(self.workdir)] + list(argv))

    def path(self, name):
        return pathlib.Path("/proc/%d/root" % self.proc.pid) / self.workdir.relative_to("/") / name


# A data drive the product's check passes (238 Gb at /data).
PASSING_DRIVE = """NAME="nvme0n1" KNAME="nvme0n1" SIZE="256060514304" TYPE="disk" MOUNTPOINT="" PKNAME=""
NAME="nvme0n1p1" KNAME="nvme0n1p1" SIZE="256060514304" TYPE="part" MOUNTPOINT="/data" PKNAME="nvme0n1"
"""


def shown_verdicts(page):
    """The verdicts a page shows in colour (badges and report rows)."""
    return re.findall(r'class="(?:badge )?(passed|failed)"', page)


def test_results_the_full_product_folder_refuses_are_not_kept(workdir, mfg_sim, standins):
    activated_product(workdir)
    install_lsblk(standins, PASSING_DRIVE)
    disk = ProductDisk(workdir)
    device = Service(workdir, extra_path=str(standins.bin), devns=disk)
    try:
        device.start()
        call("GET", "/strobe_output_test/update?status=failed")
        saved_info = disk.path("product/productinfo.json").read_bytes()
        filler = fill(disk.path("product"))

        verdict = requests.get(BASE + "/strobe_output_test/update?status=passed", timeout=60)
        check = requests.get(BASE + "/product/check", timeout=60)
        deactivation = requests.get(BASE + "/product/deactivate", timeout=60)
        for reply in (verdict, check, deactivation):
            assert reply.status_code == 507, reply.text
            assert reply.text.startswith("Not saved: ") and NO_SPACE in reply.text.lower(), reply.text

        def nothing_green():
            assert "passed" not in shown_verdicts(requests.get(BASE + "/product", timeout=10).text)
            assert "passed" not in shown_verdicts(requests.get(BASE + "/product/report", timeout=10).text)
            station = requests.get(BASE + "/strobe_output_test", timeout=10).text
            assert "menu-item-passed" not in station
        nothing_green()
        # The device is still what the file says: activated, its verdict kept.
        assert PART_NUMBER in requests.get(BASE + "/product", timeout=10).text
        assert "menu-item-failed" in requests.get(BASE + "/strobe_output_test", timeout=10).text
        assert disk.path("product/productinfo.json").read_bytes() == saved_info
        # The history has room: both runs are there, failed, with why.
        runs = [json.loads(line) for line in requests.get(BASE + "/history.jsonl", timeout=10).text.splitlines()]
        refused = [r for r in runs if r["outcome"] == "failed" and
                   any(s["outcome"] == "failed" and NO_SPACE in s["detail"].lower() for s in r["steps"])]
        assert sorted(r["kind"] for r in refused) == ["check", "deactivation", "station"], runs

        # After a restart the pages show what the file held all along.
        device.stop()
        filler.unlink()
        device = Service(workdir, extra_path=str(standins.bin), devns=disk)
        device.start()
        nothing_green()
        info = strict_json(disk.path("product/productinfo.json"))
        assert info["qc_tests"]["strobe_output"]["status"] == "failed"
        assert not [c for c in info["components"] if c.get("status") == "passed"]

        # With room again the same check is saved and shown.
        assert call("GET", "/product/check").json()["ai_processor"] == "passed"
        assert "passed" in shown_verdicts(requests.get(BASE + "/product/report", timeout=10).text)
    finally:
        device.stop()
        disk.stop()


def replaced_without_sync(trace_folder):
    """The files the traced threads renamed into place without flushing the
    new file before the rename and its folder after it, from strace -ff's one
    file per thread."""
    opened = re.compile(r'^openat\(AT_FDCWD, "([^"]*)", ([^)]*)\)\s+= (\d+)')
    renamed = re.compile(r'^rename(?:at2?)?\((?:AT_FDCWD, )?"([^"]*)", (?:AT_FDCWD, )?"([^"]*)"(?:, \d+)?\)\s+= 0')
    synced = re.compile(r'^fsync\((\d+)\)\s+= 0')
    faults, replaced = [], []
    for trace in pathlib.Path(trace_folder).iterdir():
        fds, synced_paths, pending = {}, set(), []
        for line in trace.read_text().splitlines():
            if m := opened.match(line):
                fds[m[3]] = os.path.normpath(m[1])
            elif m := synced.match(line):
                path = fds.get(m[1])
                synced_paths.add(path)
                pending = [(target, folder) for target, folder in pending if folder != path]
            elif (m := renamed.match(line)) and not m[2].endswith(".zip") and "product.staging/" not in m[2]:
                # (The downloaded archive and the files unpacked from it only
                # stand in until they are checked and installed, each flushed:
                # the next connect fetches them again.)
                temp, target = os.path.normpath(m[1]), os.path.normpath(m[2])
                replaced.append(target)
                if temp not in synced_paths:
                    faults.append(target + ": not flushed before the rename")
                pending.append((target, os.path.dirname(target) or "."))
        faults += [target + ": folder not flushed after the rename" for target, _ in pending]
    return faults, replaced


def test_every_replaced_file_and_its_folder_reach_the_disk(workdir, mfg_sim, tmp_path):
    activated_product(workdir)
    # An older catalog, so the connect replaces it.
    catalog = workdir / "product" / "productcatalog.json"
    catalog.write_text(json.dumps(json.loads(catalog.read_text())))
    traces = tmp_path / "trace"
    traces.mkdir()
    device = Service(workdir, prefix=["strace", "-ff", "-qq", "-o", str(traces / "t"),
                                      "-e", "trace=fsync,rename,renameat,renameat2,openat"])
    try:
        device.start()
        for method, path, kwargs in (CONFIG_A_SAVE, PASSED, CHECK, CONNECT):
            requests.request(method, BASE + path, timeout=60, **kwargs)
    finally:
        # strace stopped leaves its tracee running: the service is stopped first.
        tracer = pathlib.Path(f"/proc/{device.proc.pid}/task/{device.proc.pid}/children")
        for pid in tracer.read_text().split() if tracer.exists() else ():
            os.kill(int(pid), signal.SIGTERM)
        device.stop()
    faults, replaced = replaced_without_sync(traces)
    assert faults == []
    for name in ("pipeline-config.json", "product/productinfo.json", "actualparams.json",
                 "product/productcatalog.json"):
        assert any(target.endswith(name) for target in replaced), (name, replaced)

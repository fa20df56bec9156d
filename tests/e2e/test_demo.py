"""The demo (scripts/demo-run, which scripts/demo runs after building): run as
root in the tests' network namespace, it walks activation, the load test and
the GPIO trigger station while the machine's host name, /home and /dev stay as
they were. One demo start serves every check (about 20 s)."""
import os
import pathlib
import re
import signal
import socket
import subprocess
import time

import pytest
import requests

from conftest import BASE, ROOT, end_process, port_open, service_binary
from test_activation import STATUS_PASSED, get, select_product

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="needs root: the demo's namespaces")


def machine_state():
    """What the demo must leave alone: host name, /home two levels deep, board links."""
    home = sorted(str(p) for p in pathlib.Path("/home").glob("*/*")) + sorted(os.listdir("/home"))
    return socket.gethostname(), home, sorted(str(p) for p in pathlib.Path("/dev").glob("ttyACM*"))


@pytest.fixture(scope="module")
def demo(tmp_path_factory, netns):
    folder = tmp_path_factory.mktemp("demo")
    subprocess.run([str(ROOT / "scripts" / "layout-workdir"), str(folder)], check=True)
    (folder / "product" / "jetson_load.json").write_text(
        '{"display_name": "Load test", "max_temp": 80, "time_length": 3}')
    before = machine_state()
    out = open(folder / "demo.out", "wb")
    proc = subprocess.Popen([str(ROOT / "scripts" / "demo-run"), str(folder), service_binary()],
                            stdout=out, stderr=subprocess.STDOUT)
    try:
        deadline = time.time() + 60
        while not port_open() and proc.poll() is None and time.time() < deadline:
            time.sleep(0.1)
        assert port_open(), (folder / "demo.out").read_text()
        yield folder, before
    finally:
        end_process(proc, grace=15)
        out.close()
    assert machine_state() == before


def test_activation_stays_inside_the_demo(demo):
    folder, before = demo
    serial = select_product()
    get("/product/activate")
    assert get("/product/activate-status").text == STATUS_PASSED
    sim = folder / "sim"
    name = "VEL-" + serial
    assert (sim / "home" / "operator" / "morvo" / "discovery" / "device-id.cfg").read_text() == name + "\n"
    assert (sim / "hostname").read_text() == name + "\n"
    calls = (sim / "host-commands.log").read_text()
    assert re.search(rf"sudo hostnamectl set-hostname {name}$", calls, re.M)
    assert "systemctl restart hostcontrol-rv1.service" in calls
    assert machine_state() == before
    # mosquitto_sub on the demo's broker shows the walk's runs.
    deadline = time.time() + 30
    while '"kind":"activation"' not in (sim / "mqtt-runs.log").read_text():
        assert time.time() < deadline, (sim / "mqtt-runs.log").read_text()
        time.sleep(0.2)


def test_check_passes_the_drive_unless_told_to_fail(demo):
    folder, _ = demo
    mode = folder / "sim" / "lsblk-mode"
    assert requests.get(BASE + "/product/check", timeout=60).json()["ai_processor"] == "passed"
    try:
        for fault in ("no-drive", "wrong-size", "fails"):
            mode.write_text(fault + "\n")
            assert requests.get(BASE + "/product/check", timeout=60).json()["ai_processor"] == "failed", fault
    finally:
        mode.unlink()


def test_load_test_passes_on_warming_zones(demo):
    get("/jetson-load-test/load-test")
    polls = []
    deadline = time.time() + 20
    while time.time() < deadline:
        polls.append(requests.get(BASE + "/jetson-load-test/poll-status", timeout=10).json())
        if polls[-1]["status"] != "started":
            break
        time.sleep(0.5)
    assert polls[-1]["status"] == "passed", polls
    assert 45 < max(p["tempCPU"] for p in polls) < 80, polls


def test_gpio_trigger_and_camera_picture(demo):
    folder, _ = demo
    get("/trigger-input-test/load")
    (folder / "sim" / "gpio" / "gpio216" / "value").write_text("1\n")
    deadline = time.time() + 10
    while requests.get(BASE + "/trigger-input-test/poll-status", timeout=10).json()["result"] is not True:
        assert time.time() < deadline, "the GPIO line was never read as set"
        time.sleep(0.3)
    get("/trigger-input-test/unload")
    page = requests.get("http://127.0.0.1:8101/", timeout=10)
    assert page.status_code == 200 and "<svg" in page.text and "animateTransform" in page.text


def test_load_stand_ins_end_with_a_killed_parent(demo):
    """As the service starts them, from a parent that is then killed (as a
    SIGKILLed service is): each ends long before the run it was asked for."""
    folder, _ = demo
    load = folder / "sim" / "load"
    for marker in load.iterdir():
        marker.unlink()
    parent = subprocess.Popen(["sh", "-c", '"$0" --matrix 0 -t 600 & "$1" 600 & wait',
                               str(folder / "sim" / "bin" / "stress-ng"), str(folder / "gputest" / "gputest")])
    try:
        deadline = time.time() + 10
        while len(list(load.iterdir())) < 2:
            assert time.time() < deadline, "the load stand-ins did not start"
            time.sleep(0.1)
        programs = [int(marker.name) for marker in load.iterdir()]
    finally:
        parent.kill()
        parent.wait()

    def alive(pid):
        try:
            return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
        except FileNotFoundError:
            return False
    deadline = time.time() + 30
    while any(alive(p) for p in programs):
        assert time.time() < deadline, "load stand-ins outlived their parent"
        time.sleep(0.1)

"""The orderly stop, end to end: SIGTERM or SIGINT while the board is in
service, a load test runs and a request waits on a manufacturing server that
never answers. The service ends within 5 s with its stop line, the board's
watchdog disarmed, and no process it started left (checked in /proc). Needs
root (the /dev of its own)."""

import json
import os
import pathlib
import signal
import threading
import time

import pytest
import requests

from board_env import Board, wait_until
from conftest import BASE, MfgSim, Service
from stations_env import StationEnv, SysfsNamespace, alive

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="needs root: mounts")

STOP_BOUND = 5  # seconds from the signal to the process's end

BOARD_PRODUCT = {"model": "M", "part_number": "P", "revision": "A", "name": "N", "serial_number": "S",
                 "uuid": "U", "components": [{"name": "jetson", "type": "jetson_nano"},
                                             {"name": "druv6", "type": "DRUV6_card"}]}


def descendants(pid):
    """The processes below pid now, children first."""
    parents = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError):
            continue
        parents.setdefault(int(fields[1]), []).append(int(stat.parent.name))
    found, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


@pytest.fixture
def device(workdir, tmp_path_factory, devns):
    """The service with the board simulator, the load test's stand-in
    programs and a sudo that runs its arguments, not yet started."""
    env = StationEnv(workdir, tmp_path_factory.mktemp("stop"))
    env.zones("45500", "42000", "40000")
    env.load_test_file(80, 600)
    (env.bin / "sudo").write_text('#!/bin/sh\nexec "$@"\n')
    (env.bin / "sudo").chmod(0o755)
    (workdir / "product" / "productinfo.json").write_text(json.dumps(BOARD_PRODUCT))
    (workdir / "pipeline-config.json").write_text(json.dumps({"led_mode": "off", "ilm_status_enabled": True}))
    mfg = MfgSim(tmp_path_factory.mktemp("mfg"))
    (workdir / "config.json").write_text(json.dumps({"server": mfg.url, "timeout": 5}))
    board = Board(workdir, devns)
    # The zones are the test's own: the machine has none (a failed read would fail the load test).
    sysfs = SysfsNamespace(env.fake, within=devns)
    service = Service(workdir, extra_path=str(env.bin), devns=sysfs)
    try:
        yield service, board, env, mfg
    finally:
        service.stop()
        env.kill_leftovers()
        sysfs.stop()
        board.stop()
        mfg.stop()


def test_terminate_stops_board_stations_and_requests_within_bound(device):
    service, board, stations, mfg = device
    service.start(timeout=120)
    wait_until(lambda: "DRUV6 board initialised" in service.log(), 60, "the initialisation\n" + service.log())
    board.wait_rx("set jwd_enable 1")

    # A load test runs: its stress programs are the service's children.
    assert requests.post(BASE + "/jetson-load-test/load-test", timeout=10).text == ""
    wait_until(lambda: len(stations.started_programs()) == 2, 10, "the stress programs")
    # The run has sampled its zones (it samples once a second).
    wait_until(lambda: requests.get(BASE + "/jetson-load-test/poll-status", timeout=10).json()["remainingTime"],
               10, "the run's first sample")
    # A request waits on a server that never answers.
    mfg.admin("modes", {"serialnumber": "hang"})
    slow = {}

    def connect():
        try:
            slow["status"] = requests.get(BASE + "/product/connect", timeout=30).status_code
        except requests.RequestException as e:
            slow["error"] = e

    waiter = threading.Thread(target=connect)
    waiter.start()
    wait_until(lambda: any(r["endpoint"] == "serialnumber" for r in mfg.admin("requests")["requests"]), 10,
               "the serial number request")

    pid = service.proc.pid
    children = descendants(pid)
    assert children, "the service has no child to end"
    sent = time.time()
    service.proc.send_signal(signal.SIGTERM)
    assert service.wait_exit(timeout=STOP_BOUND) == 0
    waiter.join(timeout=10)
    mfg.admin("modes", {"serialnumber": "normal"})

    lines = service.log_lines()
    assert lines[-1] == "Activation service stopped: terminated", lines[-10:]
    # The stop cut the request short; its reply is never written.
    assert any(line.startswith("Error connecting to the manufacturing server: ") and
               line.endswith("stopped: the service is stopping") for line in lines)
    assert "status" not in slow
    assert not any(line.startswith("Load test failed") for line in lines)  # the stop decides no verdict
    board.wait_rx("set jwd_enable 0", after=sent)  # the watchdog disarmed as the board went out of service
    left = [p for p in children if alive(p)]
    assert not left, "processes left behind: %s" % left
    assert not any(alive(p) for p, *_ in stations.started_programs())


@pytest.mark.parametrize("sig, reason", [(signal.SIGINT, "interrupted"), (signal.SIGTERM, "terminated")])
def test_signal_without_board_ends_with_its_reason(service, mfg_sim, sig, reason):
    service.start()
    service.proc.send_signal(sig)
    assert service.wait_exit(timeout=STOP_BOUND) == 0
    assert service.log_lines()[-1] == "Activation service stopped: " + reason

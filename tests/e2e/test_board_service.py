"""The board in service, end to end: the real binary with the board simulator
on a pseudo-terminal linked at /dev/ttyACM0 in a /dev of their own and the
camera application simulator on port 80. Needs root (the mounts and the port);
starting with a board takes about 15 s (version query and initialisation), so
one start serves many checks."""

import json
import os
import re
import subprocess
import time

import pytest
import requests

from board_env import TIMEOUT, Board, CameraApp, wait_until
from conftest import BASE, ROOT, Service, upload_leftovers

EVENT_TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$")

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="needs root: mounts and port 80")


def lay_out(tmp_path_factory, product_info):
    workdir = tmp_path_factory.mktemp("board-service")
    subprocess.run([str(ROOT / "scripts" / "layout-workdir"), str(workdir)], check=True)
    (workdir / "product" / "productinfo.json").write_text(json.dumps(product_info))
    (workdir / "pipeline-config.json").write_text(json.dumps({"led_mode": "off", "ilm_status_enabled": True}))
    bin_dir = workdir / "bin"
    bin_dir.mkdir()
    (bin_dir / "sudo").write_text('#!/bin/sh\nexec "$@"\n')
    (bin_dir / "sudo").chmod(0o755)
    return workdir, bin_dir


BOARD_PRODUCT = {"model": "M", "part_number": "P", "revision": "A", "name": "N", "serial_number": "S",
                 "uuid": "U", "components": [{"name": "jetson", "type": "jetson_nano"},
                                             {"name": "druv6", "type": "DRUV6_card"}]}


# Runs before the module-wide service below starts: both need port 8095 and /dev/ttyACM0.
@pytest.fixture
def without_board(tmp_path_factory, netns, devns):
    product = dict(BOARD_PRODUCT, components=[{"name": "jetson", "type": "jetson_nano"}])
    workdir, bin_dir = lay_out(tmp_path_factory, product)
    board = Board(workdir, devns)
    service = Service(workdir, extra_path=str(bin_dir), devns=devns)
    try:
        service.start(timeout=60)
        yield service, board
    finally:
        service.stop()
        board.stop()


def test_without_board_commands_never_reach_it(without_board):
    """The command routes say that nothing was sent (503, the reason, one
    folded log line for repeats); set-config still keeps the configuration."""
    service, board = without_board
    reason = "this product has no I/O board, so nothing was sent to it; try again once it is in service"
    for _ in range(3):
        for path in ("/druv6/open-relay", "/druv6/send-wiegand?code=1"):
            reply = get(path)
            assert (reply.status_code, reply.text) == (503, reason), path
            assert reply.headers["Content-Type"] == "text/plain; charset=utf-8"
    config = requests.post(BASE + "/druv6/set-config", data='{"trigger_mode": "rising"}', timeout=30)
    assert (config.status_code, config.text) == (
        503, reason + " (the pipeline configuration was saved: the board's next initialisation applies it)")
    assert json.loads((service.workdir / "pipeline-config.json").read_text())["trigger_mode"] == "rising"
    assert get("/druv6/get-firmware").text == '{\n\t"druv6firmware": "",\n\t"in_service": "false"\n}'
    assert get("/druv6/get-ilm-status").text == \
        '{\n\t"device_info": "",\n\t"ready": "false",\n\t"status": "true"\n}'
    time.sleep(1.5)  # the relay pulse would have ended by now
    assert board.rx() == []
    lines = service.log_lines()
    assert "enableDruv6 called" in lines and "stopDruv6 called" in lines
    refused = "OnDruv6OpenRelay refused: " + reason
    assert lines.count(refused) == 2, lines  # shown again, then folded into the count


@pytest.fixture(scope="module")
def running(tmp_path_factory, netns, devns):
    """The service with the board in service and both simulators."""
    workdir, bin_dir = lay_out(tmp_path_factory, BOARD_PRODUCT)
    camera = CameraApp(str(workdir / "camera.out"))
    board = None
    service = Service(workdir, extra_path=str(bin_dir), devns=devns,
                      extra_env={"TMPDIR": str(tmp_path_factory.mktemp("board-service-tmp"))})
    try:
        board = Board(workdir, devns)
        service.start(timeout=120)
        # The reader loop has started once the replies buffered during the
        # initialisation have been read.
        wait_until(lambda: "DRUV6 board initialised" in service.log(), 60, "the initialisation\n" + service.log())
        yield service, board, camera, workdir
    finally:
        service.stop()
        if board:
            board.stop()
        camera.stop()


def get(path, **kw):
    return requests.get(BASE + path, timeout=30, **kw)


def test_start_up_reads_version_and_starts_board(running):
    service, board, _, _ = running
    assert get("/druv6/get-firmware").text == '{\n\t"druv6firmware": "1.18.5",\n\t"in_service": "true"\n}'
    lines = service.log_lines()
    assert lines.index("enableDruv6 called") < lines.index("runDruv6 called")
    assert "set trigger1_mode disabled" in board.rx()


def test_trigger_and_tag_reach_the_camera_application(running):
    _, board, camera, _ = running
    board.client.event("42 extra")
    trigger = camera.wait_for("trigger", lambda r: True)
    assert trigger["params"]["trigger_source"] == "DRUV6"
    stamp = trigger["params"]["trigger_timestamp"]
    assert EVENT_TIME.match(stamp), stamp
    sign = "%2B" if stamp[-6] == "+" else "-"
    assert trigger["query"] == "trigger_timestamp=%s%s&trigger_source=DRUV6" % (
        stamp[:-6].replace(":", "%3A"), sign + stamp[-5:].replace(":", "%3A"))

    board.client.tag(" 00 12345 ")
    tag = camera.wait_for("tag", lambda r: True)
    assert tag["params"]["tag"] == " 00 12345 "
    assert tag["query"].endswith("&trigger_source=DRUV6Tag&tag=+00+12345+")


def test_device_info_lands_in_file_and_status(running):
    _, board, _, workdir = running
    board.client.set("deviceinfo", "ILM2 SN0042 <FW2>")
    board.client.device_info()
    wait_until(lambda: (workdir / "deviceInfo").exists() and
               (workdir / "deviceInfo").read_text() == "ILM2 SN0042 <FW2>", TIMEOUT, "the device info file")
    assert (workdir / "deviceInfo").stat().st_mode & 0o777 == 0o644
    reply = get("/druv6/get-ilm-status").text
    assert reply.startswith('{\n\t"device_info": "ILM2 SN0042 \\u003cFW2\\u003e",\n\t"ready": ')
    assert reply.endswith(',\n\t"status": "true"\n}')


def test_watchdog_is_armed_and_fed(running):
    _, board, _, _ = running
    board.wait_rx("set jwd_timer 30000")
    board.wait_rx("set jwd_enable 1")
    first = board.wait_rx("clear jwd")
    second = board.wait_rx("clear jwd", after=first["t"] + 0.001)
    assert second["t"] - first["t"] > 2  # a ticker, not a loop


def test_relay_and_wiegand_reach_the_board(running):
    _, board, _, _ = running
    now = time.time()
    assert get("/druv6/open-relay").text == ""
    board.wait_rx("set relay1 on", after=now)
    board.wait_rx("set relay1 off", after=now)
    assert get("/druv6/send-wiegand", params={"code": "0101"}).text == ""
    board.wait_rx("send wiegand 0b0101", after=now)


def test_set_config_good_and_broken(running):
    _, board, _, workdir = running
    now = time.time()
    reply = requests.post(BASE + "/druv6/set-config", timeout=30,
                          data='{"trigger_mode": "rising", "led_mode": "off", "ilm_status_enabled": true}')
    assert (reply.status_code, reply.text) == (200, "")
    board.wait_rx("set trigger1_mode rising", after=now)
    stored = (workdir / "pipeline-config.json").read_text()
    assert json.loads(stored)["trigger_mode"] == "rising" and json.loads(stored)["led_mi"] is False

    reply = requests.post(BASE + "/druv6/set-config", data='{"trigger_mode": "falling"', timeout=30)
    assert reply.status_code == 400 and "nothing changed" in reply.text
    assert (workdir / "pipeline-config.json").read_text() == stored


def test_unplug_and_replug_is_survived(running):
    service, board, camera, _ = running
    board.client.unplug()
    wait_until(lambda: "runDruv6 failed read:" in service.log(), TIMEOUT, "the read failure")
    wait_until(lambda: "ResetDruv6 called" in service.log(), 60, "the reset")  # no device answered
    board.client.plug()
    since = time.time()
    deadline = time.monotonic() + 120
    while not any(r["route"] == "trigger" and r["time"] >= since for r in camera.received()):
        assert time.monotonic() < deadline, "no trigger after the replug:\n" + service.log()[-3000:]
        board.client.event("after replug")
        time.sleep(2)
    # The watchdog is armed and fed again after the reconnect that needed a reset.
    armed = board.wait_rx("set jwd_enable 1", after=since, timeout=60)
    board.wait_rx("clear jwd", after=armed["t"])
    assert "file already closed" not in service.log()


def upload(name, content):
    return requests.post(BASE + "/druv6/update-firmware", files={"firmware": (name, content)}, timeout=120)


def test_firmware_upload_checks_and_flashes(running):
    service, board, _, workdir = running
    reply = upload("druv6_V1.bin", b"DRUV6 1")
    assert reply.text == '{\n\t"stderr": "druv6_V1.bin doesn\'t have a valid firmware file name",\n\t"stdout": ""\n}'
    reply = upload("DRUV6_V1.2.3.bin", b"DRUV6 1.2.4")
    assert reply.text == '{\n\t"stderr": "Is not a valid firmware file",\n\t"stdout": ""\n}'
    reply = upload("DRUV6_V1.2.3.bin", b"x" * (64 * 1024 * 1024 + 1))
    assert reply.status_code == 413 and "nothing was stored" in reply.text
    assert not (workdir / "temp_druv6" / "DRUV6_V1.2.3.bin").read_bytes().startswith(b"xxx")
    assert "File checked successfully" not in service.log()  # the board was not touched

    now = time.time()
    content = b"\x00header DRUV6 version 1.2.3\xff" * 1000
    reply = upload("DRUV6_V1.2.3.bin", content)
    stored = workdir / "temp_druv6" / "DRUV6_V1.2.3.bin"
    assert reply.status_code == 200
    assert json.loads(reply.text) == {
        "stderr": "", "stdout": "would flash temp_druv6/DRUV6_V1.2.3.bin (%d bytes) onto the DRUV6 board\n" % len(content)}
    assert stored.read_bytes() == content
    assert (workdir / "temp_druv6").stat().st_mode & 0o777 == 0o700
    board.wait_rx("set jwd_enable 0", after=now)  # the watchdog disarmed as the board stopped
    board.wait_rx("get version", after=now)  # and given back
    assert service.log().count("runDruv6 called") == 2
    assert upload_leftovers(service) == []  # the temporary parts are removed once answered

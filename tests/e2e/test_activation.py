"""Activation end to end: the real binary and the manufacturing simulator in a
network namespace (the device needs a globally administered MAC), stand-in
sudo/hostnamectl/systemctl first on PATH, and a home folder for the device id.
Also the product info saves against a failing or hanging server."""
import json
import re
import signal
import threading
import time

import pytest
import requests

from board_env import board  # noqa: F401 (fixture)
from conftest import BASE, NetNs

# The board simulator answers each activation at once (none waits out an absent board).
pytestmark = pytest.mark.usefixtures("board")

MODEL, PART_NUMBER, REVISION = "Gatekeeper G2", "GK2-N6-100", "B"
NAME = "Gatekeeper G2, Jetson Nano, DRUV6 I/O, LPR and overview cameras"
STATUS_PASSED = "{\n\t\"activated\": \"passed\"\n}"


def get(path, **params):
    reply = requests.get(BASE + path, params=params, timeout=60)
    assert reply.status_code == 200
    return reply


def select_product():
    """Connect and pick the product; returns the serial number issued."""
    connect = get("/product/connect").text
    serial = re.search(r'id="serial">([^<]*)<', connect).group(1)
    assert serial and f'value="{MODEL}"' in connect
    assert PART_NUMBER in get("/product/load-part-numbers", model=MODEL).text
    revisions = get("/product/load-revisions", partNumber=PART_NUMBER).text
    assert f'value="{REVISION}"' in revisions
    assert NAME in get("/product/load-name", partNumber=PART_NUMBER, revision=REVISION).text
    return serial


def saved(workdir):
    return json.loads((workdir / "product" / "productinfo.json").read_text())


def uploads(sim):
    return sim.admin("uploads")["uploads"]


def test_activation_and_deactivation(device, workdir, ns_mfg_sim, standins, home_folder):
    device.start()
    assert 'id="connect"' in get("/product").text
    assert get("/product/activate-status").text == "{\n\t\"activated\": \"failed\"\n}"

    serial = select_product()
    requested = [r["path"] for r in ns_mfg_sim.admin("requests")["requests"]]
    assert f"/serialnumber?test=false&uid={NetNs.MAC}" in requested
    assert not (workdir / "product" / "productinfo.json").exists()  # the picks are not saved

    components = get("/product/activate").text
    assert "ai_processor" in components and NetNs.MAC in components
    status = get("/product/activate-status")
    assert status.content == STATUS_PASSED.encode()
    assert status.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert "Cache-Control" not in status.headers

    info = saved(workdir)
    assert (info["model"], info["part_number"], info["revision"], info["name"]) == (MODEL, PART_NUMBER, REVISION, NAME)
    assert (info["serial_number"], info["uuid"]) == (serial, NetNs.MAC)
    assert info["components"][0]["mac"] == NetNs.MAC
    assert "jetson_load" in info["qc_tests"] and "lpr_video_input" in info["qc_tests"]

    page = get("/product").text
    for value in (MODEL, PART_NUMBER, serial, NetNs.MAC, "Deactivate"):
        assert value in page
    assert 'href="/jetson_load"' in page  # the menu lists the product's QC tests

    name = f"VEL-{serial}"
    calls = standins.calls()
    assert ["sudo", "hostnamectl", "set-hostname", name] in calls
    assert ["hostnamectl", "set-hostname", name] in calls
    restarts = [c for c in calls if c[0] == "systemctl"]
    assert restarts == [["systemctl", "restart", "hostcontrol-rv1.service"],
                        ["systemctl", "restart", "hostcontrol-rv2.service"]]
    with open(f"{home_folder}/morvo/discovery/device-id.cfg") as f:
        assert f.read() == name + "\n"

    assert get("/product/deactivate").content == b""
    info = saved(workdir)
    assert info["serial_number"] == serial
    assert info["components"] is None and info["qc_tests"] == {}
    assert info["part_number"] == info["uuid"] == ""
    assert 'id="connect"' in get("/product").text
    assert uploads(ns_mfg_sim)[-1]["size"] == len((workdir / "product" / "productinfo.json").read_bytes())


def test_unchanged_saves_upload_once(device, workdir, ns_mfg_sim):
    device.start()
    select_product()
    get("/product/activate")
    get("/product/activate")
    assert len(uploads(ns_mfg_sim)) == 1


def test_refused_upload_fails_its_step_and_is_sent_again(device, workdir, ns_mfg_sim):
    device.start()
    select_product()
    ns_mfg_sim.admin("fault", {"endpoint": "productinfo", "mode": "error500", "requests": 1})
    page = get("/product/activate").text
    assert "Upload not accepted by the manufacturing server" in page
    assert get("/product/activate-status").text == STATUS_PASSED  # the save itself succeeded
    deadline = time.time() + 60  # tried again after 5 s, without a click
    while [u["mode"] for u in uploads(ns_mfg_sim)] != ["error500", "normal"]:
        assert time.time() < deadline, uploads(ns_mfg_sim)
        time.sleep(0.2)
    sent = uploads(ns_mfg_sim)
    body = requests.get(f"{ns_mfg_sim.url}_sim/uploads/{sent[1]['id']}", timeout=5).content
    assert body == (workdir / "product" / "productinfo.json").read_bytes()
    assert "Product record uploaded to the manufacturing server at " in get("/product").text
    get("/product/activate")  # unchanged and accepted: nothing to send
    assert len(uploads(ns_mfg_sim)) == 2


def test_hanging_server_does_not_hold_saves(device, workdir, ns_mfg_sim):
    ns_mfg_sim.admin("modes", {"productinfo": "hang"})
    device.start()
    select_product()
    try:
        # The upload is bounded (15 s), so the save ends and the lock is free
        # again; the generous client time limit only turns a hang into a failure.
        assert "ai_processor" in get("/product/activate").text
        assert get("/product/activate-status").text == STATUS_PASSED
        assert 'href="/product"' in requests.get(BASE + "/menu", timeout=60).text
    finally:
        ns_mfg_sim.admin("modes", {"productinfo": "normal"})


def test_kill_during_saves_leaves_a_whole_file(device, workdir, ns_mfg_sim):
    device.start()
    get("/product/connect")
    # A product without the I/O board: activating it does not wait for a board.
    part_number, revision = "GK3-ONX-200", "A"
    stop = threading.Event()

    def save_loop():
        # Activation and deactivation alternate, so every save changes the file.
        while not stop.is_set():
            try:
                get("/product/load-revisions", partNumber=part_number)
                get("/product/load-name", partNumber=part_number, revision=revision)
                get("/product/activate")
                get("/product/deactivate")
            except (requests.RequestException, AssertionError):
                return

    worker = threading.Thread(target=save_loop)
    worker.start()
    try:
        deadline = time.time() + 30
        while len(uploads(ns_mfg_sim)) < 6 and time.time() < deadline:
            time.sleep(0.05)
        device.proc.send_signal(signal.SIGKILL)
        device.proc.wait(10)
    finally:
        stop.set()
        worker.join(60)
    assert len(uploads(ns_mfg_sim)) >= 6
    info = saved(workdir)  # parses: the old file or the new one, never a torn one
    assert info["serial_number"]


def board_step(html):
    """The board step of an activation's steps as a page shows them: its class and text."""
    found = re.search(r'<li class="(passed|failed)"><strong>(I/O board[^<]*)</strong>([^<]*)</li>', html)
    assert found, html
    return found.group(1), found.group(2) + found.group(3)


def test_board_silent_after_its_version_answer_fails_the_activation(device, workdir, ns_mfg_sim, home_folder,
                                                                     board):
    """The board answers the version query and then nothing: the board step is
    not done, in the reply, on a reload, in the history and after a restart,
    where the device counts as not activated for the stations."""
    device.start()
    select_product()
    # The scan's handshake and the version query each read the version.
    board.client.set("silent-after-versions", "2")
    reply = get("/product/activate").text
    assert board.client.state()["silent"], "the board went silent after its version answer"
    outcome, text = board_step(reply)
    assert outcome == "failed", text
    assert text.startswith("I/O board not back in service: the I/O board answered its version (1.18.5) "
                           "but was not initialised within"), text
    assert board_step(get("/product").text)[0] == "failed"
    history = requests.get(BASE + "/history.jsonl", params={"kind": "activation"}, timeout=30).text
    (run,) = [json.loads(line) for line in history.splitlines()]
    steps = {s["name"]: s for s in run["steps"]}
    assert run["outcome"] == "failed"
    assert steps["I/O board back in service"]["outcome"] == "failed"
    assert {s["outcome"] for name, s in steps.items() if name != "I/O board back in service"} == {"passed"}

    board.client.talk()
    device.stop()
    device.start()
    page = get("/product").text
    assert board_step(page)[0] == "failed"
    assert "Activate again" in page and "Next: run the product check" not in page
    refused = requests.get(BASE + "/strobe_output_test/update", params={"status": "failed"}, timeout=30)
    assert (refused.status_code, refused.text) == (409, "the device is not activated")

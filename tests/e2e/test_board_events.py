"""Trigger events keep flowing while the board is handed over: events sent
every 200 ms across an activation, a product check, the board stations and a
second activation all reach the camera application simulator, in order, none
lost, each stamped within 50 ms of being sent (the time its line was read).
Needs root (the mounts and port 80)."""
import datetime
import os
import threading
import time

import pytest
import requests

import board_sim
from board_env import Board, CameraApp, wait_until
from check_env import install_lsblk
from conftest import BASE
from test_activation import select_product

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="needs root: mounts and port 80")

PERIOD = 0.2
LATE = 0.05  # the stamp may trail the write by the line's way through the terminal and its read


def get(path, **params):
    reply = requests.get(BASE + path, params=params, timeout=120)
    assert reply.status_code == 200
    return reply


class EventSender(threading.Thread):
    """Makes the board report a trigger event every PERIOD; counts them."""

    def __init__(self, client):
        super().__init__(daemon=True)
        self.client, self.sent, self.stop = client, 0, threading.Event()

    def run(self):
        next_at = time.time()
        while not self.stop.is_set():
            self.sent += 1
            self.client.event(str(self.sent))
            next_at += PERIOD
            self.stop.wait(max(0.0, next_at - time.time()))


def stamp_seconds(record):
    return datetime.datetime.fromisoformat(record["params"]["trigger_timestamp"]).timestamp()


def test_events_flow_through_every_hand_over(device, devns, workdir, standins, home_folder, tmp_path):
    install_lsblk(standins)
    camera = CameraApp(str(tmp_path / "camera.out"))
    board = Board(tmp_path, devns)
    sender = EventSender(board.client)
    try:
        device.start(timeout=60)
        select_product()
        assert "DRUV6_card" in get("/product/activate").text
        wait_until(lambda: "DRUV6 board initialised" in device.log(), 60, "the initialisation")
        requests.get("http://127.0.0.1/_sim/clear", timeout=10)
        sender.start()
        time.sleep(1)
        get("/product/check")
        get("/relay-test/open")
        get("/relay-test/close")
        get("/relay-test/unload")
        get("/druv6-trigger-input-test/load")
        time.sleep(1)
        get("/druv6-trigger-input-test/unload")
        get("/product/activate")
        time.sleep(1)
        sender.stop.set()
        sender.join(10)

        def triggers():
            return [r for r in camera.received() if r["route"] == "trigger"]
        wait_until(lambda: len(triggers()) >= sender.sent, 10, "every event")
        stamps = [stamp_seconds(r) for r in triggers()]
        # Measured from the simulator's write of each line (a stamp counts whole milliseconds).
        written = [e["t"] for e in board_sim.read_log(board.log, "tx") if e["line"].startswith("event trigger")]
        assert len(stamps) == len(written) == sender.sent
        assert stamps == sorted(stamps)
        late = [round(stamp - t, 3) for stamp, t in zip(stamps, written)]
        assert [(i, d) for i, d in enumerate(late) if not -0.001 <= d <= LATE] == []
        assert "file already closed" not in device.log()
    finally:
        sender.stop.set()
        device.stop()
        board.stop()
        camera.stop()

"""Smoke test of the board simulator: the service's side of the pty is a raw fd here."""

import os
import select
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import board_sim  # noqa: E402
from simlib import end_process  # noqa: E402


@pytest.fixture
def sim(tmp_path):
    paths = {name: str(tmp_path / name) for name in ("ttyACM_sim", "control.sock", "log.jsonl")}
    proc = board_sim.start_board_sim(paths["ttyACM_sim"], paths["control.sock"], paths["log.jsonl"])
    try:
        yield paths, board_sim.BoardSimClient(paths["control.sock"])
    finally:
        end_process(proc, grace=5)
    assert proc.returncode == 0
    assert not os.path.lexists(paths["ttyACM_sim"])


def open_port(path):
    return os.open(path, os.O_RDWR | os.O_NOCTTY)


def read_lines(fd, count, timeout=5.0):
    data = b""
    while data.count(b"\r\n") < count:
        ready, _, _ = select.select([fd], [], [], timeout)
        assert ready, "no reply; got %r" % data
        chunk = os.read(fd, 4096)
        assert chunk, "port closed; got %r" % data
        data += chunk
    return data.decode().split("\r\n")[:count]


EXCHANGES = [
    ("get version", ["version: 1.18.5"]),
    ("get pn", ["pn: DRUV6"]),
    ("get tarn-pn", ["tarn-pn: TARN-01"]),
    ("set led1_mi 1", ["set led1_mi 1: ok"]),
    ("get led1_mi", ["led1_mi: on"]),
    ("set led2_int 40\r", ["set led2_int 40: ok"]),
    ("get led2_int", ["led2_int: 40"]),
    ("set ilm1 2", ["set ilm1 2: invalid value"]),
    ("set relay1 on", ["set relay1 on: ok"]),
    ("send wiegand 0b0101", ["send wiegand 0b0101: ok"]),
    ("send rs485 DeviceInfo=?",
     ["send rs485 DeviceInfo=?: ok", "rs485: DeviceInfo=ILM1 SN0001 FW1.0"]),
    ("frobnicate", ["frobnicate: unknown command"]),
]


def test_answers_commands_and_keeps_state(sim):
    paths, client = sim
    fd = open_port(paths["ttyACM_sim"])
    try:
        for line, replies in EXCHANGES:
            os.write(fd, line.encode() + b"\n")
            assert read_lines(fd, len(replies)) == replies, line
        # Watchdog lines get no reply: the next reply must be the version's.
        os.write(fd, b"set jwd_enable 1\nclear jwd\nget version\n")
        assert read_lines(fd, 1) == ["version: 1.18.5"]
        client.set("bare-version", True)
        os.write(fd, b"get version\n")
        assert read_lines(fd, 1) == ["1.18.5"]
    finally:
        os.close(fd)
    state = client.state()
    assert state["outputs"]["led1_mi"] is True and state["outputs"]["led2_int"] == 40
    assert state["outputs"]["ilm1"] is False
    assert state["relay1"] == "on" and state["wiegand"] == ["0b0101"]
    assert state["watchdog"]["enabled"] and state["watchdog"]["feeds"] == 1


def test_silent_board_reads_but_does_not_answer(sim):
    paths, client = sim
    fd = open_port(paths["ttyACM_sim"])
    try:
        client.silent()
        os.write(fd, b"get pn\n")
        board_sim.wait_for_log(paths["log.jsonl"], "get pn")
        client.talk()
        os.write(fd, b"get version\n")
        assert read_lines(fd, 1) == ["version: 1.18.5"]
    finally:
        os.close(fd)


def test_emitted_lines_arrive(sim):
    paths, client = sim
    fd = open_port(paths["ttyACM_sim"])
    try:
        client.event()
        client.event("1 extra")
        client.tag("0012345")
        client.raw("led1: 1")
        assert read_lines(fd, 4) == ["event trigger", "event trigger 1 extra",
                                     "rs485: #0012345#", "led1: 1"]
    finally:
        os.close(fd)
    with pytest.raises(board_sim.BoardSimError):
        client.command("bogus")


def test_unplug_fails_reads_and_plug_links_a_new_pty(sim):
    paths, client = sim
    link = paths["ttyACM_sim"]
    fd = open_port(link)
    try:
        client.unplug()
        assert not os.path.lexists(link)
        try:
            assert os.read(fd, 100) == b""
        except OSError:
            pass  # EIO is as good as end of file: the port is gone
        with pytest.raises(OSError):
            os.write(fd, b"get version\n")
        with pytest.raises(board_sim.BoardSimError):
            client.event()
    finally:
        os.close(fd)
    client.plug()
    fd = open_port(link)
    try:
        os.write(fd, b"get version\n")
        assert read_lines(fd, 1) == ["version: 1.18.5"]
    finally:
        os.close(fd)


def test_log_holds_received_and_sent_lines(sim):
    paths, _ = sim
    fd = open_port(paths["ttyACM_sim"])
    try:
        os.write(fd, b"clear jwd\r\nget pn\n")
        read_lines(fd, 1)
    finally:
        os.close(fd)
    entry = board_sim.wait_for_log(paths["log.jsonl"], "clear jwd")
    assert isinstance(entry["t"], float)
    board_sim.wait_for_log(paths["log.jsonl"], "pn: DRUV6", direction="tx")


def test_refuses_to_replace_a_file(tmp_path):
    target = tmp_path / "ttyACM_sim"
    target.write_text("keep")
    with pytest.raises(board_sim.BoardSimError):
        board_sim.start_board_sim(str(target), str(tmp_path / "c.sock"), str(tmp_path / "l"))
    assert target.read_text() == "keep"

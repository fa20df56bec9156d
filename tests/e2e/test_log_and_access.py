"""What an integrator sees of a device in the field: the log with the board in
service at the default level (one line per event, priority prefixes for the
journal, little said while idle) and the "allow" key guarding the board control
routes. One service start with the board serves every check (about 50 s: the
board's start and a 20 s idle window)."""

import json
import os
import re
import subprocess
import time

import pytest
import requests

from board_env import Board, CameraApp, wait_until
from conftest import BASE, Service, raw_get
from test_board_service import BOARD_PRODUCT, lay_out

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="needs root: mounts and port 80")

LINE = re.compile(rb"^<[3467]>\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")
ALLOWED, OUTSIDER = "192.168.77.5", "10.9.8.7"
TOKEN = "board-script-token"


@pytest.fixture(scope="module")
def field(tmp_path_factory, netns, devns):
    """The service with the board, at info level, logging to a "journal"."""
    workdir, bin_dir = lay_out(tmp_path_factory, BOARD_PRODUCT)
    settings = json.loads((workdir / "config.json").read_text())
    settings.update(log_level="info", allow=["192.168.77.0/24", "fd00::/8"], tokens_file="tokens")
    (workdir / "config.json").write_text(json.dumps(settings))
    (workdir / "tokens").write_text(TOKEN + "\n")
    (workdir / "tokens").chmod(0o600)
    for address in (ALLOWED, OUTSIDER):
        subprocess.run(["ip", "-n", netns.name, "addr", "add", address + "/32", "dev", "lo"], check=True)
    camera = CameraApp(str(workdir / "camera.out"))
    board = None
    service = Service(workdir, extra_path=str(bin_dir), devns=devns)
    os.environ["JOURNAL_STREAM"] = "8:1234"
    try:
        board = Board(workdir, devns)
        service.start(timeout=120)
        del os.environ["JOURNAL_STREAM"]
        board.wait_rx("clear jwd", timeout=60)  # set up and in service
        yield service, board
    finally:
        os.environ.pop("JOURNAL_STREAM", None)
        service.stop()
        if board:
            board.stop()
        camera.stop()


def log_bytes(service):
    return service.log_path.read_bytes()


def test_idle_board_in_service_says_little(field):
    service, _ = field
    time.sleep(5)  # the start-up's last steps
    before = len(log_bytes(service).splitlines())
    time.sleep(20)  # a third of a minute: at most a third of 10 lines
    idle = log_bytes(service).splitlines()[before:]
    assert len(idle) <= 4, idle


def test_board_control_routes_answer_allowed_senders_only(field):
    service, board = field
    start = time.time()
    status, body = raw_get("/druv6/open-relay", OUTSIDER)
    assert (status, body) == (403, b"Forbidden\n")
    assert raw_get("/druv6/update-firmware", OUTSIDER)[0] == 403
    assert any(line.startswith(b"<4>") and line.endswith(b"Refused /druv6/open-relay from 10.9.8.7: not in "
                                                          b"\"allow\" of config.json")
               for line in log_bytes(service).splitlines())
    # An allowed sender on another host is a script: it carries its token.
    assert raw_get("/druv6/open-relay", ALLOWED)[0] == 403
    assert raw_get("/druv6/open-relay", ALLOWED, headers=f"Authorization: Bearer {TOKEN}\r\n")[0] == 200
    assert raw_get("/druv6/get-firmware", "127.0.0.1") == (
        200, b'{\n\t"druv6firmware": "1.18.5",\n\t"in_service": "true"\n}')
    # Only the accepted pulse reached the board.
    time.sleep(1.5)
    assert [line for line in board.rx(after=start) if "relay" in line] == ["set relay1 on", "set relay1 off"]
    # Routes other than the board's stay open to everyone.
    assert raw_get("/menu", OUTSIDER)[0] == 200


def test_text_from_outside_never_breaks_a_line(field):
    service, board = field
    forged = "http://a\x1b[2K\x7fwith a 2026/01/01 00:00:00 fake line"
    fold = re.compile(rb"^<3>.{20}last 3 messages repeated \d+ times$", re.M)
    for _ in range(3):  # a busy machine may take a sample late: the fold then shows at the next try
        # A poll of the load test's page has the monitor read the zones every second for a while.
        assert raw_get("/jetson-load-test/poll-status")[0] == 200
        time.sleep(3)
        # Lines of another kind end the fold. A refusal logs the foreign Origin at
        # warning level, so its control bytes reach the log at this level.
        assert requests.get(BASE + "/druv6/get-firmware", headers={"Origin": forged}, timeout=10).status_code == 403
        board.client.tag("A\rB")
        time.sleep(1)
        data = log_bytes(service)
        # Three zones that cannot be read, each once a second while watched, fold into a count.
        if fold.search(data):
            break
    assert fold.search(data), data[-2000:]
    assert b"(Origin: http://a\\x1b[2K\\x7fwith a 2026/01/01 00:00:00 fake line)" in data
    assert not re.search(rb"[\r\x1b\x7f]", data)
    for line in data.splitlines():
        assert LINE.match(line), line

"""Hostile and malformed HTTP input against one running service (an activated
product without the I/O board): path traversal on /css/ through the real
server (every encoding is in the static files' unit tests), huge request lines and headers, malformed and oversized firmware uploads, and
bytes that are not UTF-8 (or are markup or control characters) in parameters
that end up in JSON files and pages. Each gets a clear status or the handler's
usual answer, the service keeps serving, and every file stays whole, strict
UTF-8 JSON.

Control characters in the parameters that reach the I/O board are in
test_board_faults.py, which has the board in service."""
import json
import os
import re
import socket
import subprocess
import threading
import time

import pytest
import requests

from conftest import BASE, PORT, ROOT, Service, StandIns, upload_leftovers
from faults_env import activated_product, assert_files_parse, strict_json

SECRET = b"SECRET-OUTSIDE-CSS"


@pytest.fixture(scope="module")
def env(tmp_path_factory, netns):
    """The service and its working directory."""
    workdir = tmp_path_factory.mktemp("bad-input")
    subprocess.run([str(ROOT / "scripts" / "layout-workdir"), str(workdir)], check=True)
    activated_product(workdir)
    (workdir / "config.json").write_text('{"server": "http://127.0.0.1:1/", "timeout": 1}')
    (workdir / "secret.txt").write_bytes(SECRET)
    (workdir / "css" / "sub").mkdir()
    (workdir / "css" / "link-out").symlink_to(workdir)
    (workdir / "css" / "escape.txt").symlink_to(workdir / "secret.txt")
    standins = StandIns(tmp_path_factory.mktemp("bad-input-bin"))
    service = Service(workdir, extra_path=str(standins.bin),
                      extra_env={"TMPDIR": str(tmp_path_factory.mktemp("bad-input-tmp"))})
    service.start()
    try:
        yield service, workdir
    finally:
        service.stop()


def raw(data, timeout=10, end_sending=False):
    """Sends data as it stands; returns (status, head, body) of the reply, or
    (None, b"", b"") when the connection closed without one."""
    with socket.create_connection(("127.0.0.1", PORT), timeout=timeout) as s:
        try:
            s.sendall(data)
            if end_sending:
                s.shutdown(socket.SHUT_WR)
        except (BrokenPipeError, ConnectionResetError):
            pass
        reply = b""
        try:
            while b"\r\n\r\n" not in reply and (chunk := s.recv(65536)):
                reply += chunk
            if not reply:
                return None, b"", b""
            head, _, body = reply.partition(b"\r\n\r\n")
            length = re.search(rb"(?i)\r\ncontent-length: *(\d+)", head)
            while len(body) < (int(length.group(1)) if length else 0) and (chunk := s.recv(65536)):
                body += chunk
        except ConnectionResetError:
            if not reply:
                return None, b"", b""
            head, _, body = reply.partition(b"\r\n\r\n")
    return int(head.split()[1]), head, body


def get_path(path):
    return raw(b"GET " + path.encode("latin-1") + b" HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")


def assert_serving(workdir):
    reply = requests.get(BASE + "/menu", timeout=10)
    assert reply.status_code == 200 and 'href="/product"' in reply.text
    assert requests.get(BASE + "/css/style.css", timeout=10).status_code == 200
    assert_files_parse(workdir)


# ---------------------------------------------------------------- static files

# A few spellings that go through the real request reader, decoding and the
# working directory's links; the unit tests of the static files hold the rest.
@pytest.mark.parametrize("path", [
    "/css/../secret.txt",
    "/css/%2e%2e%2fsecret.txt",
    "/css/%c0%ae%c0%ae/secret.txt",          # overlong UTF-8 for "."
    "/css/..%00/secret.txt",
    "/css/" + str(ROOT / "README.md"),
    "/css/link-out/secret.txt",              # links that lead out
    "/css/escape.txt",
])
def test_css_traversal_through_the_real_server(env, path):
    service, workdir = env
    status, _, body = get_path(path)
    assert status in (400, 404), (status, body[:200])
    assert SECRET not in body and b"root:" not in body and b"Activation service" not in body
    assert_serving(workdir)


# ---------------------------------------------------------------- huge request lines and headers

# case: (request, status answered; None: the connection is closed without one)
BROKEN_REQUESTS = {
    "request line of 100 KB": (b"GET /menu?x=" + b"a" * 100_000 + b" HTTP/1.1\r\nHost: localhost\r\n\r\n", 414),
    "20000 query parameters": (b"GET /product/load-part-numbers?" + b"model=a&" * 20_000 + b" HTTP/1.1\r\n\r\n", 414),
    "header of 100 KB": (b"GET /menu HTTP/1.1\r\nHost: localhost\r\nX-Big: " + b"b" * 100_000 + b"\r\n\r\n", 400),
    "2500 headers": (b"GET /menu HTTP/1.1\r\nHost: localhost\r\n" + b"X-Many: 1\r\n" * 2_500 + b"\r\n", 200),
    "20000 headers": (b"GET /menu HTTP/1.1\r\nHost: localhost\r\n" + b"X-Many: 1\r\n" * 20_000 + b"\r\n", 431),
    "control characters in a header": (b"GET /menu HTTP/1.1\r\nHost: localhost\r\nX-Ctl: a\x1bb\x7fc\r\n\r\n", 200),
    "NUL in a header": (b"GET /menu HTTP/1.1\r\nHost: localhost\r\nX-Ctl: a\x00b\r\n\r\n", 400),
    "CR inside a header": (b"GET /menu HTTP/1.1\r\nHost: localhost\r\nX-Ctl: c\rd\r\n\r\n", 400),
    "binary garbage": (b"\x00\x01\x02\xff\xfe garbage\r\n\r\n", 400),
    "unknown HTTP version": (b"GET /menu HTTP/9.9\r\n\r\n", 400),
    "1 MB without a line end": (b"GET /" + b"c" * 1_000_000, None),  # then the client stops sending
}


@pytest.mark.parametrize("case", list(BROKEN_REQUESTS))
def test_huge_or_broken_requests(env, case):
    service, workdir = env
    request, expected = BROKEN_REQUESTS[case]
    status, head, _ = raw(request, end_sending=expected is None)
    assert status == expected, head[:300]
    assert_serving(workdir)


def test_many_query_parameters_first_value_counts(env):
    _, workdir = env
    query = "&".join(["model=first"] + ["model=%d" % n for n in range(800)])
    reply = requests.get(BASE + "/product/load-part-numbers?" + query, timeout=10)
    assert reply.status_code == 200 and "GK3-ONX-200" not in reply.text  # model "first" has no part numbers
    assert_serving(workdir)


# ---------------------------------------------------------------- firmware uploads

def multipart(*parts, boundary="XyZ", close=True):
    body = b""
    for head, content in parts:
        body += b"--" + boundary.encode() + b"\r\n" + head + b"\r\n\r\n" + content + b"\r\n"
    if close:
        body += b"--" + boundary.encode() + b"--\r\n"
    return body


def file_part(name=b"firmware", filename=b"DRUV6_V1.2.3.bin", content=b"DRUV6 1.2.3"):
    return (b'Content-Disposition: form-data; name="' + name + b'"; filename="' + filename + b'"\r\n'
            b"Content-Type: application/octet-stream", content)


def post_upload(body, content_type="multipart/form-data; boundary=XyZ", length=None):
    """Sends the upload; with a length above the body's, the request's side of
    the connection is then ended, so the server sees the body cut short."""
    head = (b"POST /druv6/update-firmware HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Type: " +
            content_type.encode() + b"\r\nContent-Length: %d\r\n\r\n" % (len(body) if length is None else length))
    return raw(head + body, timeout=60, end_sending=length is not None)


NOT_MULTIPART = "the request is not a multipart form"
NO_FILE = 'no file in the form field "firmware"'
BAD_NAME = "%s doesn't have a valid firmware file name"

# case: (request, answer). The answer is ("log", reason) for an empty reply and
# the reason logged, ("stderr", text) for the JSON reply refusing the file,
# ("flashed", name) for a file stored under temp_druv6/ and flashed, or None
# for a body that never arrives whole (the connection is closed).
UPLOAD_CASES = {
    "not multipart": (dict(body=b"DRUV6 1.2.3", content_type="application/octet-stream"), ("log", NOT_MULTIPART)),
    "no boundary": (dict(body=multipart(file_part()), content_type="multipart/form-data"), ("log", NO_FILE)),
    "other boundary": (dict(body=multipart(file_part(), boundary="Other")), ("log", NO_FILE)),
    "no closing boundary": (dict(body=multipart(file_part(), close=False)), ("log", NO_FILE)),
    "cut in the part head": (dict(body=b'--XyZ\r\nContent-Disposition: form-data; name="firm'), ("log", NO_FILE)),
    "field without file name": (dict(body=multipart((b'Content-Disposition: form-data; name="firmware"', b"DRUV6"))),
                                ("log", NO_FILE)),
    "file in another field": (dict(body=multipart(file_part(name=b"other"))), ("log", NO_FILE)),
    "no content disposition": (dict(body=multipart((b"Content-Type: text/plain", b"DRUV6 1.2.3"))), ("log", NO_FILE)),
    "huge part head": (dict(body=multipart((b"X-Big: " + b"h" * 100_000, b"DRUV6"))), ("log", NO_FILE)),
    "file name with CR LF": (dict(body=multipart(file_part(filename=b"DRUV6_V1.2.3.bin\r\nX: y"))), ("log", NO_FILE)),
    "file name with a path": (dict(body=multipart(file_part(filename=b"../../../../tmp/DRUV6_V1.2.3.bin"))),
                              ("flashed", "DRUV6_V1.2.3.bin")),
    "file name with backslashes": (dict(body=multipart(file_part(filename=b"..\\..\\DRUV6_V1.2.3.bin"))),
                                   ("stderr", BAD_NAME % "..\\..\\DRUV6_V1.2.3.bin")),
    "file name with NUL": (dict(body=multipart(file_part(filename=b"DRUV6_V1.2.3.bin\x00.sh"))),
                           ("stderr", BAD_NAME % "DRUV6_V1.2.3.bin\x00.sh")),
    "file name not UTF-8": (dict(body=multipart(file_part(filename=b"DRUV6_V\xff\xfe.bin"))),
                            ("stderr", BAD_NAME % "DRUV6_V\ufffd\ufffd.bin")),
    "file name only dots": (dict(body=multipart(file_part(filename=b".."))), ("stderr", BAD_NAME % "..")),
    "two thousand files": (dict(body=multipart(*[file_part(filename=b"f%d" % n, content=b"x") for n in range(2000)])),
                           ("stderr", BAD_NAME % "f0")),
    "declared longer than sent": (dict(body=multipart(file_part()), length=1_000_000), None),
}


def logged(service, since, line):
    """Whether line was logged after the first since lines: written, or folded
    into a run of the same line that was going on before."""
    lines = service.log_lines()
    before = [l for l in lines[:since] if not l.startswith("last message repeated ")]
    return line in lines[since:] or (before and before[-1] == line)


@pytest.mark.parametrize("case", list(UPLOAD_CASES))
def test_malformed_firmware_uploads(env, case):
    service, workdir = env
    request, answer = UPLOAD_CASES[case]
    since = len(service.log_lines())
    status, _, reply = post_upload(**request)
    if answer is None:
        assert status in (None, 400)
    elif answer[0] == "log":
        assert (status, reply) == (200, b"")
        assert logged(service, since, "OnDruv6UpdateFirmware failed on reading file:  " + answer[1])
    elif answer[0] == "stderr":
        assert (status, json.loads(reply)) == (200, {"stderr": answer[1], "stdout": ""})
    else:
        assert status == 200 and json.loads(reply)["stderr"] == ""
        assert (workdir / "temp_druv6" / answer[1]).read_bytes() == b"DRUV6 1.2.3"
    assert not os.path.exists("/tmp/DRUV6_V1.2.3.bin")  # nothing written outside temp_druv6/
    assert upload_leftovers(service) == []
    assert_serving(workdir)


def test_chunked_upload_over_the_cap_is_refused(env):
    service, workdir = env

    def chunks():
        yield multipart(file_part(content=b""), close=False)[:-2]
        block = b"z" * (1 << 20)
        for _ in range(65):
            yield block
        yield b"\r\n--XyZ--\r\n"

    reply = requests.post(BASE + "/druv6/update-firmware", data=chunks(), timeout=120,
                          headers={"Content-Type": "multipart/form-data; boundary=XyZ"})
    assert reply.status_code == 413 and "nothing was stored" in reply.text
    assert upload_leftovers(service) == []
    assert_serving(workdir)


def test_a_firmware_update_while_one_runs_is_refused(env):
    """The first update's flashing script holds until the test releases it."""
    service, workdir = env
    script = workdir / "druv6_firmware" / "upload-script_4.sh"
    original = script.read_bytes()
    started, release = workdir / "flash-started", workdir / "flash-release"
    script.write_text('#!/bin/sh\ntouch %s\nfor i in $(seq 600); do [ -f %s ] && break; sleep 0.1; done\n'
                      'echo "flashed $1"\n' % (started, release))

    def upload(name):
        return requests.post(BASE + "/druv6/update-firmware", files={"firmware": (name, b"DRUV6 " + name[7:-4].encode())},
                             timeout=120)

    first = {}
    running = threading.Thread(target=lambda: first.update(reply=upload("DRUV6_V1.2.3.bin")))
    running.start()
    try:
        deadline = time.time() + 60
        while not started.exists():
            assert time.time() < deadline and running.is_alive(), service.log()
            time.sleep(0.05)
        second = upload("DRUV6_V1.2.4.bin")
        assert (second.status_code, second.text) == (409, "a firmware update is already running; "
                                                          "try again once it has ended")
        assert sorted(p.name for p in (workdir / "temp_druv6").iterdir()) == ["DRUV6_V1.2.3.bin", "upload-script_4.sh"]
    finally:
        release.touch()
        running.join(120)
        script.write_bytes(original)
        started.unlink(missing_ok=True)
        release.unlink()
    assert json.loads(first["reply"].text) == {"stderr": "", "stdout": "flashed temp_druv6/DRUV6_V1.2.3.bin\n"}
    assert ("OnDruv6UpdateFirmware refused: a firmware update is already running; try again once it has ended"
            in service.log_lines())
    assert upload("DRUV6_V1.2.4.bin").status_code == 200  # once it has ended, the next one runs


def test_oversized_body_on_another_route_is_refused_unread(env):
    service, workdir = env
    before = (workdir / "pipeline-config.json").read_bytes()
    status, _, body = raw(b"POST /druv6/set-config HTTP/1.1\r\nHost: localhost\r\nContent-Length: %d\r\n\r\n" % (70 << 20))
    assert status == 413 and b"larger than" in body
    assert (workdir / "pipeline-config.json").read_bytes() == before
    assert_serving(workdir)


# ---------------------------------------------------------------- bytes that reach JSON files and pages

def info(workdir):
    return strict_json(workdir / "product" / "productinfo.json")


# Not UTF-8, an overlong form, a surrogate, markup, quotes, control characters.
BAD_TEXT = "%ff%fe%c0%ae%ed%a0%80<b>\"'%26%0d%0a%00%1b;"
BAD_DECODED = "<b>\"'&\r\n\x00\x1b;"


def qc_status(key):
    return lambda workdir: info(workdir)["qc_tests"][key]["status"]


STORED_BAD = "\ufffd" + BAD_DECODED  # each bad byte stored as one U+FFFD, the rest as it came


def test_bytes_that_are_no_camera_address_are_refused_and_quoted_as_ascii(env):
    """Runs before the cases below pick another product, while lpr_camera is a camera module."""
    service, workdir = env
    before = (workdir / "product" / "productinfo.json").read_bytes()
    reply = requests.get(BASE + "/product/check?lpr_camera=" + BAD_TEXT, timeout=60)
    assert reply.status_code == 400 and reply.content.isascii()
    assert reply.text.startswith('lpr_camera: "\\xff\\xfe\\xc0\\xae\\xed\\xa0\\x80<b>"\'&\\x0d\\x0a\\x00\\x1b;"')
    assert reply.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert (workdir / "product" / "productinfo.json").read_bytes() == before
    assert_serving(workdir)


@pytest.mark.parametrize("path, stored, expected", ids=[
    "trigger status", "video status", "video type", "strobe status", "model", "part number",
    "name"], argvalues=[
    ("/trigger-input-test/update?status=" + BAD_TEXT, qc_status("trigger_input"), STORED_BAD),
    ("/video_test/update?type=lpr&status=" + BAD_TEXT, qc_status("lpr_video_input"), STORED_BAD),
    ("/video_test/update?status=passed&type=" + BAD_TEXT, qc_status("ov_video_input"), "passed"),
    ("/strobe_output_test/update?status=" + BAD_TEXT, qc_status("strobe_output"), STORED_BAD),
    ("/product/load-part-numbers?model=" + BAD_TEXT, None, None),
    ("/product/load-revisions?partNumber=" + BAD_TEXT, None, None),
    ("/product/load-name?partNumber=" + BAD_TEXT + "&revision=" + BAD_TEXT, None, None),
])
def test_bytes_that_are_not_utf8_reach_files_and_pages(env, path, stored, expected):
    service, workdir = env
    reply = requests.get(BASE + path, timeout=60)
    assert reply.status_code == 200 and b"<b>" not in reply.content
    assert_files_parse(workdir)
    if stored:
        assert stored(workdir).endswith(expected)
    # Every page that shows what was stored still renders, the markup escaped.
    for shown in ("/menu", "/product", "/lpr_video_test", "/product/report"):
        reply = requests.get(BASE + shown, timeout=10)
        assert reply.status_code == 200 and b"<b>" not in reply.content


@pytest.mark.parametrize("body, stored", [
    (b'{"trigger_mode": "\xff\xfe", "led_mode": "off"}', "\ufffd\ufffd"),
    (b'{"trigger_mode": "\\ud800", "led_mode": "off"}', None),  # a lone surrogate: refused, nothing changed
    (b'{"trigger_mode": "<b>\\u0000\\u001b\\r\\n", "led_mode": "off"}', "<b>\x00\x1b\r\n"),
], ids=["bytes not UTF-8", "lone surrogate", "markup and control characters"])
def test_bytes_that_are_not_utf8_in_the_pipeline_configuration(env, body, stored):
    service, workdir = env
    before = strict_json(workdir / "pipeline-config.json")
    reply = requests.post(BASE + "/druv6/set-config", data=body, timeout=30)
    after = strict_json(workdir / "pipeline-config.json")
    if stored is None:
        assert reply.status_code == 400 and "nothing changed" in reply.text and after == before
    else:
        # Kept, though no I/O board answers here to take it (503).
        assert reply.status_code == 503 and "the pipeline configuration was saved" in reply.text
        assert (after["trigger_mode"], after["led_mode"]) == (stored, "off")
    assert_serving(workdir)


def test_restart_reads_every_file_back(env):
    """Last in the module: what the cases above stored, saved once more (the
    model and part number picks are saved only with the next save), reads back
    at the next start."""
    service, workdir = env
    requests.get(BASE + "/strobe_output_test/update?status=passed", timeout=30).raise_for_status()
    saved = info(workdir)
    assert saved["model"].endswith(STORED_BAD) and saved["part_number"].endswith(STORED_BAD)
    service.stop()
    again = Service(workdir, extra_path=service.extra_path)
    try:
        again.start()
        page = requests.get(BASE + "/product", timeout=10)
        assert page.status_code == 200 and b"<b>" not in page.content
        assert b"<b>" not in requests.get(BASE + "/menu", timeout=10).content
    finally:
        again.stop()
    assert info(workdir) == saved

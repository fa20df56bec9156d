"""Start-up, routing, default headers and static files of the real binary."""
import json
import re
import shutil
import signal

import pytest
import requests

from conftest import BASE, VERSION, Service

NO_CACHE = {
    "Cache-Control": "no-cache, private, no-store, must-revalidate, max-age=0",
    "Expires": "Thu, 01 Jan 1970 00:00:00 GMT",
    "Pragma": "no-cache",
    "X-Accel-Expires": "0",
}
LOG_PREFIX = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


def test_start_serves_index_with_no_cache_headers(service):
    service.start()
    first = service.log().splitlines()[0]
    assert LOG_PREFIX.match(first)
    assert first[20:] == "Activation service started, version " + VERSION

    reply = requests.get(BASE + "/")
    assert reply.status_code == 200
    assert reply.headers["Content-Type"] == "text/html; charset=utf-8"
    for name, value in NO_CACHE.items():
        assert reply.headers[name] == value
    # No page of the device inside another site's, nothing read as another type.
    assert reply.headers["X-Frame-Options"] == "DENY"
    assert reply.headers["Content-Security-Policy"] == "frame-ancestors 'none'"
    assert reply.headers["X-Content-Type-Options"] == "nosniff"
    # The page cookie, kept across restarts in a file only the service reads.
    cookie = reply.cookies.get("act_page")
    assert re.fullmatch(r"[0-9a-f]{64}", cookie)
    assert "HttpOnly; SameSite=Strict; Path=/" in reply.headers["Set-Cookie"]
    secret = service.workdir / "page-cookie.secret"
    assert secret.stat().st_mode & 0o777 == 0o600 and cookie in secret.read_text()
    assert "Set-Cookie" not in requests.get(BASE + "/menu", cookies={"act_page": cookie}).headers
    service.stop()
    service.start()
    assert "Set-Cookie" not in requests.get(BASE + "/menu", cookies={"act_page": cookie}).headers
    assert 'href="/product"' in reply.text
    # Every path no route names shows the index.
    for path in ("/favicon.ico", "/product/other"):
        other = requests.get(BASE + path)
        assert (other.status_code, other.text) == (200, reply.text)


def test_menu_lists_product_entry(service):
    service.start()
    reply = requests.get(BASE + "/menu")
    assert reply.status_code == 200
    assert '<a class="menu-item" href="/product">Product</a>' in reply.text
    assert reply.headers["Pragma"] == "no-cache"


def test_static_files(service, workdir):
    (workdir / "css" / "x.css").write_text("body{}")
    (workdir / "css" / "sub").mkdir()
    service.start()

    redirect = requests.get(BASE + "/css", allow_redirects=False)
    assert redirect.status_code == 301 and redirect.headers["Location"] == "/css/"

    sheet = requests.get(BASE + "/css/x.css")
    assert (sheet.status_code, sheet.text) == (200, "body{}")
    assert sheet.headers["Content-Type"].startswith("text/css")
    assert "Cache-Control" not in sheet.headers

    again = requests.get(BASE + "/css/x.css", headers={"If-Modified-Since": sheet.headers["Last-Modified"]})
    assert again.status_code == 304
    part = requests.get(BASE + "/css/x.css", headers={"Range": "bytes=1-3"})
    assert (part.status_code, part.text) == (206, "ody")

    listing = requests.get(BASE + "/css/")
    assert 'href="x.css"' in listing.text and 'href="sub/"' in listing.text
    assert requests.get(BASE + "/css/missing.css").status_code == 404


def last_start_up_line(service):
    """The last log line but those of the temperature monitor, which runs beside
    start-up and logs every second on a machine without thermal zones."""
    return [line for line in service.log_lines() if not line.startswith("Failed to start cmd: ")][-1]


def test_missing_config_ends_with_1_before_anything_else(service, workdir):
    (workdir / "config.json").unlink()
    service.start(wait=False)
    assert service.wait_exit() == 1
    lines = service.log_lines()
    assert lines == ["Activation service started, version " + VERSION,
                     "open config.json: no such file or directory"]


@pytest.mark.parametrize("file,text,message", [
    ("config.json", '{"timeout": "ten"}', 'cannot read "timeout"'),
    ("config.json", "not json", "syntax error"),
    ("config.json", '{"allow_pages": null}', 'cannot read "allow_pages"'),
    ("config.json", '{"tokens_file": 7}', 'cannot read "tokens_file"'),
    ("config.json", '{"tokens_file": "absent.txt"}', '"tokens_file": open absent.txt: no such file or directory'),
    ("product/jetson_load.json", '{"max_temp": "hot"}', 'cannot read "max_temp"'),
    ("product/ov_video_test.json", None, "open product/ov_video_test.json: no such file or directory"),
])
def test_bad_configuration_ends_with_1(service, workdir, file, text, message):
    path = workdir / file
    if text is None:
        path.unlink()
    else:
        path.write_text(text)
    service.start(wait=False)
    assert service.wait_exit() == 1
    assert message in last_start_up_line(service)


def test_a_tokens_file_others_can_read_ends_with_1(service, workdir):
    tokens = workdir / "tokens.txt"
    tokens.write_text("a-secret-token\n")
    tokens.chmod(0o644)
    settings = json.loads((workdir / "config.json").read_text())
    (workdir / "config.json").write_text(json.dumps(dict(settings, tokens_file="tokens.txt")))
    service.start(wait=False)
    assert service.wait_exit() == 1
    assert last_start_up_line(service).endswith(
        '"tokens_file": tokens.txt can be read by other users (mode 0644): chmod 600 it')
    assert "a-secret-token" not in service.log()


def test_missing_templates_end_with_255(service, workdir):
    for f in (workdir / "templates").iterdir():
        f.unlink()
    service.start(wait=False)
    assert service.wait_exit() == 255
    assert last_start_up_line(service).startswith("Cannot parse templates: ")


def test_second_instance_on_busy_port_ends_with_1(service, workdir, tmp_path_factory):
    service.start()
    second_dir = tmp_path_factory.mktemp("second")
    shutil.copytree(workdir, second_dir, dirs_exist_ok=True)
    (second_dir / "service.log").unlink()
    second = Service(second_dir)
    try:
        second.start(wait=False, expect_port_free=False)
        assert second.wait_exit(timeout=20) == 1
        lines = second.log_lines()
        assert "address already in use" in lines[-2].lower()
        assert lines[-1] == "Activation service stopped"
    finally:
        second.stop()


def test_a_stop_request_is_logged(service):
    service.start()
    service.proc.send_signal(signal.SIGTERM)
    assert service.wait_exit(timeout=20) == 0, "an orderly stop is no failure to restart after"
    assert service.log_lines()[-1] == "Activation service stopped: terminated"

"""The product check and the report end to end: the real binary with the
manufacturing simulator, camera module simulators and a stand-in lsblk. The
service has a /dev of its own without boards, so the board check fails with
"cannot connect to DRUV6"."""
import json
import re
import socket
import threading

import pytest
import requests

from check_env import SERIAL, cameras, checked_device  # noqa: F401 (fixtures)
from conftest import BASE
from stations_env import wait_for

LPR = dict(pn="LPC-2812-IR850", fw="3.4.12", mac="3c:22:fb:12:34:56")
OV = dict(pn="OVC-2412-WDR", fw="3.4.14", mac="00:00:00:aa:bb:cc")
NO_BOARD = "cannot connect to DRUV6"


def check(*pairs):
    reply = requests.get(BASE + "/product/check", params=list(pairs), timeout=120)
    assert reply.status_code == 200
    return reply


def params(workdir, component=None):
    records = json.loads((workdir / "actualparams.json").read_text())
    return [r for r in records if component is None or r["componentName"] == component]


def values(workdir, component):
    return {r["paramName"]: (r["paramValue"], r["newParam"], r["status"]) for r in params(workdir, component)}


def report_sections(html):
    """{component's catalog key: (its title, the section's html)} of the report page."""
    sections = {}
    for section in re.findall(r'<section class="report-component".*?</section>', html, re.S):
        title = re.search(r"<h2[^>]*>([^<]*)", section).group(1).strip()
        key = re.search(r'<details class="key"><summary>Catalog key</summary><code>([^<]*)</code>', section)
        sections[key.group(1) if key else ""] = (title, section)
    return sections


def report_rows(html):
    """{component's key: [(class, name, expected, actual, status)]} of the report page."""
    rows = {}
    for name, (_, section) in report_sections(html).items():
        rows[name] = re.findall(r'<tr class="([a-z]*)"><td class="mono"[^>]*>(.*?)</td><td class="mono"[^>]*>(.*?)</td>'
                                r'<td class="mono actual"[^>]*>(.*?)</td><td class="verdict-word"[^>]*>(.*?)</td></tr>',
                                section)
    return rows


def report_badges(html):
    """{component's key: the verdict its heading shows} of the report page."""
    badges = {}
    for name, (_, section) in report_sections(html).items():
        badge = re.search(r'<h2[^>]*>[^<]*? <span class="badge [a-z]*">([a-z]*)</span></h2>', section)
        if badge:
            badges[name] = badge.group(1)
    return badges


def product_info(workdir):
    info = json.loads((workdir / "product" / "productinfo.json").read_text())
    return {c["name"]: c for c in info["components"]}


def test_full_check_and_report(checked_device, workdir, cameras):
    lpr = cameras("--pn", LPR["pn"], "--fw", LPR["fw"], "--mac", LPR["mac"])
    ov = cameras("--pn", OV["pn"], "--fw", OV["fw"], "--mac", OV["mac"])
    checked_device.start()

    reply = check(("lpr_camera", lpr.address), ("ov_camera", ov.address), ("druv_card", "CARD-7"),
                  ("lpr_camera", "127.0.0.1:1"), ("no_such", "x"))
    # No board in the service's /dev: its verdict is "failed".
    assert reply.content == (b'{\n\t"DRUV": "failed",\n\t"ai_processor": "passed",\n\t"druv_card": "passed",'
                             b'\n\t"lpr_camera": "passed",\n\t"no_such": "failed",\n\t"ov_camera": "failed"\n}')
    assert reply.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert reply.headers["Cache-Control"].startswith("no-cache")

    assert values(workdir, "DRUV") == {"firmware": (NO_BOARD, False, ""), "part_number": (NO_BOARD, False, ""),
                                       "tarn_pn": (NO_BOARD, False, "")}
    assert values(workdir, "lpr_camera") == {"part_number": (LPR["pn"], False, ""), "mac": (LPR["mac"], True, ""),
                                             "firmware": (LPR["fw"], False, "")}
    assert values(workdir, "ov_camera")["mac"] == (OV["mac"], True, "failed")
    assert values(workdir, "druv_card") == {"serial_number": ("CARD-7", True, "")}
    assert values(workdir, "ai_processor") == {"data_storage": ("119 Gb", False, "")}
    assert values(workdir, "no_such") == {}

    components = product_info(workdir)
    assert components["lpr_camera"]["ip"] == lpr.address and components["lpr_camera"]["status"] == "passed"
    assert components["ov_camera"]["mac"] == OV["mac"] and components["ov_camera"]["status"] == "failed"
    assert components["druv_card"]["serial_number"] == "CARD-7"
    assert components["DRUV"]["status"] == "failed"
    assert "no_such" not in components

    log = checked_device.log_lines()
    for line in ("check DRUV6", "DRUV6_found", f"*{NO_BOARD}*", "nvme0n1p1"):
        assert line in log
    assert not any(line.startswith("Error") for line in log)

    report = requests.get(BASE + "/product/report", timeout=10)
    assert report.headers["Cache-Control"].startswith("no-cache")
    rows = report_rows(report.text)
    assert list(rows) == ["ai_processor", "DRUV", "lpr_camera", "ov_camera", "druv_card"]
    # Each section is headed by the component's words, its key one click away.
    assert [title for title, _ in report_sections(report.text).values()] == [
        "Jetson module and data drive", "I/O board", "LPR camera", "Overview camera", "DRUV card"]
    assert ("passed", "data_storage", "119 Gb", "119 Gb", "passed") in rows["ai_processor"]
    assert rows["DRUV"][2][1:3] == ("firmware", "1.18.5, 1.19.0")
    # The report names the unreachable board in words, never in the query's text.
    assert ("failed", "firmware", "1.18.5, 1.19.0", "no answer: the I/O board cannot be reached", "failed") in rows["DRUV"]
    assert NO_BOARD not in report.text
    assert rows["lpr_camera"][:3] == [("", "name", "lpr_camera", "", ""), ("", "type", "fw_module", "", ""),
                                      ("passed", "part_number", LPR["pn"], LPR["pn"], "passed")]
    assert ("", "mac", "", LPR["mac"], "") in rows["lpr_camera"]
    assert ("failed", "mac", "", OV["mac"], "failed") in rows["ov_camera"]
    assert ("passed", "firmware", "3.4.12, 3.4.14", OV["fw"], "passed") in rows["ov_camera"]
    assert ("", "serial_number", "", "CARD-7", "") in rows["druv_card"]
    # The check's verdicts head the sections, not rows of their own.
    assert not [r for section in rows.values() for r in section if r[1] == "status"]
    verdicts = json.loads(reply.text)
    assert report_badges(report.text) == {name: verdicts[name] for name in ("DRUV", "lpr_camera", "ov_camera", "druv_card")}

    video = requests.get(BASE + "/lpr_video_test", timeout=10).text
    assert f'href="http://{lpr.address}/"' in video

    # A card without a serial number fails and records none.
    assert json.loads(check(("druv_card", "")).text)["druv_card"] == "failed"
    assert values(workdir, "druv_card") == {}
    assert product_info(workdir)["druv_card"]["status"] == "failed"


def test_checking_a_module_again_keeps_only_the_new_values(checked_device, workdir, cameras):
    ov = cameras("--pn", OV["pn"], "--fw", OV["fw"], "--mac", OV["mac"])
    checked_device.start()
    assert json.loads(check(("ov_camera", ov.address)).text)["ov_camera"] == "failed"
    assert values(workdir, "ov_camera")["mac"][2] == "failed"

    ov.set(mac="3c:22:fb:00:00:09", fw="3.4.12")
    assert json.loads(check(("ov_camera", ov.address)).text)["ov_camera"] == "passed"
    assert values(workdir, "ov_camera") == {"part_number": (OV["pn"], False, ""),
                                            "mac": ("3c:22:fb:00:00:09", True, ""),
                                            "firmware": ("3.4.12", False, "")}
    assert len(params(workdir, "ov_camera")) == 3


@pytest.mark.parametrize("reply", [
    'SYF_STR0="OVC-2412-WDR"; \r\nSYF_STR6=a=b; \n\rSYF_STR6= "3c:22:fb:01:02:03" ;\r\n',
])
def test_odd_module_replies(checked_device, workdir, cameras, tmp_path, reply):
    raw = tmp_path / "uart.txt"
    raw.write_text(reply)
    ov = cameras("--fw", OV["fw"], "--uart-raw", str(raw), "--svr-raw", str(tmp_path / "empty.txt"))
    (tmp_path / "empty.txt").write_text("SYS_VER=;junk")
    checked_device.start()
    assert json.loads(check(("ov_camera", ov.address)).text)["ov_camera"] == "failed"
    assert values(workdir, "ov_camera") == {"part_number": (OV["pn"], False, ""),
                                            "mac": ("3c:22:fb:01:02:03", True, ""),
                                            "firmware": ("", False, "")}


def test_unreachable_and_silent_modules(checked_device, workdir, cameras):
    (workdir / "config.json").write_text(
        json.dumps({"server": json.loads((workdir / "config.json").read_text())["server"], "timeout": 1}))
    silent = cameras("--hang")
    checked_device.start()
    reply = json.loads(check(("lpr_camera", "127.0.0.1:1"), ("ov_camera", silent.address)).text)
    assert (reply["lpr_camera"], reply["ov_camera"]) == ("failed", "failed")
    for name in ("lpr_camera", "ov_camera"):
        got = values(workdir, name)
        error = got["part_number"][0]
        assert error and got["part_number"] == got["mac"] == (error, True, "")
        assert got["firmware"][0] and got["firmware"][1] is False
    log = checked_device.log_lines()
    assert sum(line.startswith("Error getting params:  ") for line in log) == 2
    assert sum(line.startswith("Error getting firmware:  ") for line in log) == 2


def test_a_check_while_one_runs_is_refused(checked_device, workdir):
    """The first check is held on a camera address that takes the connection
    and never answers (no camera time limit), until the test lets it go."""
    (workdir / "config.json").write_text(
        json.dumps({"server": json.loads((workdir / "config.json").read_text())["server"], "timeout": 0}))
    checked_device.start()
    with socket.create_server(("127.0.0.1", 0)) as silent:
        silent.settimeout(60)
        first = {}
        running = threading.Thread(target=lambda: first.update(reply=check(
            ("lpr_camera", "127.0.0.1:%d" % silent.getsockname()[1]))))
        running.start()
        try:
            held, _ = silent.accept()  # the first check waits on the camera now
            second = requests.get(BASE + "/product/check", params=[("druv_card", "CARD-9")], timeout=30)
            assert (second.status_code, second.text) == (409, "a product check is already running; "
                                                               "try again once it has ended")
            assert second.headers["Content-Type"] == "text/plain; charset=utf-8"
            held.close()
        finally:
            silent.close()
            running.join(60)
    assert json.loads(first["reply"].text)["lpr_camera"] == "failed"
    assert "serial_number" not in product_info(workdir)["druv_card"], "the refused check touched nothing"
    assert ("Product check refused: a product check is already running; try again once it has ended"
            in checked_device.log_lines())
    check(("druv_card", "CARD-9"))  # once it has ended, the next one runs
    assert product_info(workdir)["druv_card"]["serial_number"] == "CARD-9"


def test_drive_probe_without_lsblk_output(checked_device, workdir, standins):
    from check_env import install_lsblk
    install_lsblk(standins, "lsblk: garbage ===\n")
    checked_device.start()
    reply = json.loads(check().text)
    assert list(reply) == ["DRUV", "ai_processor"] and reply["ai_processor"] == "failed", "no drive found"
    assert values(workdir, "ai_processor") == {"data_storage": ('no partition of "nvme0n1" found', False, "failed")}
    assert "tarn_pn not found" not in checked_device.log_lines()


def test_camera_values_that_are_no_host_address_refuse_the_check(checked_device, workdir, cameras):
    """A camera's value is the host of the module's URLs: anything but a host
    with an optional port refuses the whole check with 400 and the reason;
    nothing is asked (neither camera sees a request, the board is not taken),
    measured or stored."""
    lpr = cameras("--pn", LPR["pn"], "--fw", LPR["fw"], "--mac", LPR["mac"])
    ov = cameras("--pn", OV["pn"], "--fw", OV["fw"], "--mac", OV["mac"])
    checked_device.start()
    info_before = (workdir / "product" / "productinfo.json").read_bytes()
    port = lpr.port
    refused = [
        f"127.0.0.1:{port}/druv6/open-relay?", f"{lpr.address}/x", f"{lpr.address}?x", f"{lpr.address}#x",
        f"user@{lpr.address}", f"http://{lpr.address}", f"//{lpr.address}", f" {lpr.address}", f"{lpr.address} ",
        f"{lpr.address}\r\nX-Injected: 1", f"{lpr.address}\x00", "127.0.0.1:0", "127.0.0.1:65536",
        f"127.0.0.1:+{port}", f"2130706433:{port}", f"127.1:{port}", f"0x7f000001:{port}",
        f"[::1]:{port}/x", f"{lpr.address}<b>\"'\xff", "",
    ]
    for address in refused:
        reply = requests.get(BASE + "/product/check", timeout=60,
                             params=[("druv_card", "CARD-7"), ("ov_camera", ov.address), ("lpr_camera", address)])
        assert reply.status_code == 400, address
        assert reply.headers["Content-Type"] == "text/plain; charset=utf-8"
        assert reply.text.startswith('lpr_camera: "') and reply.text.endswith(
            '" is not a camera address (a host name or IP address with an optional port)'), reply.text
    assert lpr.printed() == [] and ov.printed() == []
    assert (workdir / "product" / "productinfo.json").read_bytes() == info_before
    assert not (workdir / "actualparams.json").exists()
    assert "check DRUV6" not in checked_device.log_lines()
    assert "No camera address is known" in requests.get(BASE + "/lpr_video_test", timeout=10).text


def test_plain_camera_addresses_are_checked(checked_device, workdir, cameras):
    lpr = cameras("--pn", LPR["pn"], "--fw", LPR["fw"], "--mac", LPR["mac"])
    ipv6 = cameras("--host", "::1", "--pn", LPR["pn"], "--fw", LPR["fw"], "--mac", LPR["mac"])
    checked_device.start()
    for address, sim in ((lpr.address, lpr), (f"localhost:{lpr.port}", lpr), (f"[::1]:{ipv6.port}", ipv6)):
        before = len(sim.printed())
        assert json.loads(check(("lpr_camera", address)).text)["lpr_camera"] == "passed", address
        assert [r["path"] for r in sim.printed()[before:]] == ["/asp-get/fwuartget.asp", "/asp-get/fwsvrget.asp"]
        assert product_info(workdir)["lpr_camera"]["ip"] == address
        assert f'href="http://{address}/"' in requests.get(BASE + "/lpr_video_test", timeout=10).text


def test_a_check_overtaken_by_a_deactivation_stores_nothing(checked_device, workdir, cameras):
    """The camera module answers slowly; the device is deactivated meanwhile:
    the check's findings are dropped (409 and why), the record stays without
    components, nothing is measured, and the history keeps the check as stopped."""
    lpr = cameras("--delay", "3", "--pn", LPR["pn"], "--mac", LPR["mac"], "--fw", LPR["fw"])
    checked_device.start()
    replies = []
    checking = threading.Thread(target=lambda: replies.append(requests.get(
        BASE + "/product/check", params={"lpr_camera": lpr.address}, timeout=120)))
    checking.start()
    try:
        assert wait_for(lambda: requests.get(f"http://{lpr.address}/_sim/received", timeout=10).json())
        assert requests.get(BASE + "/product/deactivate", timeout=60).status_code == 200
    finally:
        checking.join()
    (reply,) = replies
    assert reply.status_code == 409
    assert reply.text.startswith("The device was deactivated or activated again during the product check: "
                                 "its results were dropped"), reply.text
    assert json.loads((workdir / "product" / "productinfo.json").read_text())["components"] is None
    assert not (workdir / "actualparams.json").exists() or params(workdir) == []
    runs = [json.loads(line) for line in
            requests.get(BASE + "/history.jsonl", params={"kind": "check"}, timeout=30).text.splitlines()]
    assert [r["outcome"] for r in runs] == ["stopped"]

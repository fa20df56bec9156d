"""The QC stations without the I/O board, on the real binary: load test, GPIO
trigger input, video and strobe output."""
import json
import re
import time

import pytest
import requests

from check_env import cameras  # noqa: F401 (fixture)
from conftest import BASE
from stations_env import (GPIO_VALUE, PRODUCT, ZONE, alive, children, poll_load, qc_status, stations,  # noqa: F401 (fixture)
                          wait_for, zombie_children)

NO_CACHE = "no-cache, private, no-store, must-revalidate, max-age=0"


def load_status():
    return poll_load().json()["status"]


def menu_class(url):
    html = requests.get(BASE + "/menu", timeout=10).text
    m = re.search(r'<a class="([^"]*)" href="/%s">' % re.escape(url), html)
    return m.group(1) if m else None


def test_poll_before_the_first_run(stations):
    stations.zones("45500\n", "42000", None)
    stations.service.start()
    reply = poll_load()
    assert reply.text == ('{\n\t"remainingTime": "",\n\t"tempAO": 45.5,\n\t"tempCPU": 42,\n'
                          '\t"tempGPU": 0,\n\t"status": "stopped",\n\t"unreadable": [\n\t\t"tempGPU"\n\t],\n'
                          '\t"failedZone": "",\n\t"failedTemp": 0,\n\t"historyError": "",\n\t"saveError": ""\n}')
    assert reply.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert reply.headers["Cache-Control"] == NO_CACHE
    # A zone that cannot be read is logged every cycle and listed as unreadable.
    assert any(line.startswith("Failed to start cmd: exit status 1, ") for line in stations.service.log_lines())

    page = requests.get(BASE + "/jetson_load", timeout=10)
    assert page.headers["Cache-Control"] == NO_CACHE
    assert 'data-max-temp="80"' in page.text and 'data-time-length="00:10:00"' in page.text


def test_load_test_run_passes(stations, workdir):
    stations.load_test_file(80, 2)
    stations.service.start()
    assert requests.post(BASE + "/jetson-load-test/load-test", timeout=10).text == ""
    assert load_status() == "started"
    assert qc_status(workdir, "jetson_load") != "started"  # a poll while started saves nothing

    assert wait_for(lambda: load_status() == "passed")
    final = poll_load().json()
    assert final["remainingTime"] == "00:00:00"
    assert qc_status(workdir, "jetson_load") == "passed"
    assert menu_class("jetson_load") == "menu-item-passed"
    # The page goes on polling the passed run: that is one verdict, not one a poll.
    for _ in range(5):
        poll_load()
    passed = 'activation_service_station_verdicts_total{station="jetson_load",verdict="passed"} '
    metrics = requests.get(BASE + "/metrics", timeout=10).text
    assert passed + "1\n" in metrics, metrics

    programs = {name: (cwd, args) for _, name, cwd, args in stations.started_programs()}
    assert programs["stress-ng"][1] == ["--matrix", "0", "-t", "2"]
    assert programs["gputest"] == (str(workdir / "gputest"), ["2"])
    pid = stations.service.proc.pid
    assert wait_for(lambda: all(not alive(p) for p, *_ in stations.started_programs()))
    assert wait_for(lambda: not zombie_children(pid), timeout=5)
    lines = stations.service.log_lines()
    assert "Load test started" in lines and "Load test passed" in lines


@pytest.mark.parametrize("zones, unreadable", [
    (("45000", "80500\n", "80000"), []),
    (("45000", None, "40000"), ["tempCPU"]),  # a zone that cannot be read could be too hot
])
def test_load_test_fails_above_the_maximum_or_without_a_zone(stations, workdir, zones, unreadable):
    stations.load_test_file(80, 60)
    stations.service.start()
    requests.get(BASE + "/jetson-load-test/load-test", timeout=10)
    assert load_status() == "started"
    stations.zones(*zones)
    assert wait_for(lambda: load_status() == "failed")
    reply = poll_load().json()
    assert reply["unreadable"] == unreadable
    assert (reply["failedZone"], reply["failedTemp"]) == (("tempCPU", 0) if unreadable else ("tempCPU", 80.5))
    named = "Load test failed: thermal zone 1 (/sys/devices/virtual/thermal/thermal_zone1/temp) cannot be read"
    assert (named in stations.service.log_lines()) == bool(unreadable)
    assert qc_status(workdir, "jetson_load") == "failed"
    assert menu_class("jetson_load") == "menu-item-failed"
    # The stress programs were killed and collected.
    assert wait_for(lambda: all(not alive(p) for p, *_ in stations.started_programs()))
    assert wait_for(lambda: not zombie_children(stations.service.proc.pid), timeout=5)


def test_second_request_stops_the_run(stations, workdir):
    stations.load_test_file(80, 600)
    stations.service.start()
    requests.get(BASE + "/jetson-load-test/load-test", timeout=10)
    assert wait_for(lambda: poll_load().json()["remainingTime"].startswith("00:09:5"))
    requests.get(BASE + "/jetson-load-test/load-test", timeout=10)
    assert load_status() == "stopped"
    assert qc_status(workdir, "jetson_load") == "stopped"
    assert menu_class("jetson_load") == "menu-item"
    assert len(stations.started_programs()) == 2
    assert wait_for(lambda: all(not alive(p) for p, *_ in stations.started_programs()))
    assert wait_for(lambda: not zombie_children(stations.service.proc.pid), timeout=5)

    # A run after a stop starts both programs again.
    requests.get(BASE + "/jetson-load-test/load-test", timeout=10)
    assert load_status() == "started"
    assert wait_for(lambda: len(stations.started_programs()) == 4)


def test_deactivation_ends_a_run_without_a_result(stations, workdir):
    stations.load_test_file(80, 2)
    stations.service.start()
    requests.get(BASE + "/jetson-load-test/load-test", timeout=10)
    assert load_status() == "started"
    requests.post(BASE + "/product/deactivate", timeout=30).raise_for_status()
    # The run's end time passes after the deactivation: no "passed" for a device not activated.
    time.sleep(3)
    assert load_status() == "stopped"
    assert "Load test ended without a result: the device is not activated" in stations.service.log_lines()
    assert wait_for(lambda: all(not alive(p) for p, *_ in stations.started_programs()))

    refused = requests.get(BASE + "/jetson-load-test/load-test", timeout=10)
    assert (refused.status_code, refused.text) == (409, "the device is not activated")
    assert load_status() == "stopped" and len(stations.started_programs()) == 2


def test_missing_gpu_program_starts_nothing(stations, workdir):
    (workdir / "gputest" / "gputest").unlink()
    stations.service.start()
    requests.get(BASE + "/jetson-load-test/load-test", timeout=10)
    assert load_status() == "stopped"
    assert any(line.startswith('Failed to start cmd: exec: "./gputest"') for line in stations.service.log_lines())
    assert wait_for(lambda: all(not alive(p) for p, *_ in stations.started_programs()))


def test_gpio_poll_follows_the_value_file(stations):
    stations.write(GPIO_VALUE, "1\n")
    stations.service.start()
    assert requests.get(BASE + "/trigger-input-test/poll-status", timeout=10).text == '{\n\t"result": false\n}'
    page = requests.get(BASE + "/trigger_input", timeout=10)
    assert page.headers["Cache-Control"] == NO_CACHE and 'id="trigger"' in page.text

    def result():
        return requests.get(BASE + "/trigger-input-test/poll-status", timeout=10).json()["result"]

    for _ in range(2):  # a second load keeps the one sampling task
        assert requests.post(BASE + "/trigger-input-test/load", timeout=10).text == ""
    assert wait_for(lambda: result() is True)
    stations.write(GPIO_VALUE, "0\n")
    assert wait_for(lambda: result() is False)
    stations.write(GPIO_VALUE, "1\n")
    assert wait_for(lambda: result() is True)

    def shell():
        return stations.shell_log.read_text().splitlines()

    # Both loads have run their commands (each in a task of its own) before the unload.
    assert wait_for(lambda: shell().count("echo in > /sys/class/gpio/gpio216/direction") == 2)
    assert shell().count("echo 216 >/sys/class/gpio/export") == 2
    assert requests.post(BASE + "/trigger-input-test/unload", timeout=10).text == ""
    assert wait_for(lambda: shell()[-1] == "echo 216 >/sys/class/gpio/unexport")
    assert wait_for(lambda: not zombie_children(stations.service.proc.pid), timeout=5)


def test_gpio_session_ends_when_its_page_stops_polling(stations):
    """The page's polls keep sampling on; once they stop, the station stops
    sampling within 20 s of the last poll, unexports the line, tells the next
    poll, and the abandoned session is a history run of its own."""
    stations.write(GPIO_VALUE, "1\n")
    stations.service.start()

    def poll():
        return requests.get(BASE + "/trigger-input-test/poll-status", timeout=10).json()

    assert requests.post(BASE + "/trigger-input-test/load", timeout=10).text == ""
    assert wait_for(lambda: poll()["result"] is True)
    unexport = "echo 216 >/sys/class/gpio/unexport"
    assert unexport not in stations.shell_log.read_text().splitlines()
    # No poll from here on.
    assert wait_for(lambda: unexport in stations.shell_log.read_text().splitlines(), timeout=20)
    assert "Trigger input test: no poll from its page for 6 s: sampling stopped" in stations.service.log_lines()
    assert poll()["expired"] is True

    def runs():
        history = requests.get(BASE + "/history.jsonl", params={"kind": "station"}, timeout=30).text
        return [json.loads(line) for line in history.splitlines()]

    (run,) = wait_for(runs)  # recorded once the sampling has stopped
    assert (run["station"], run["outcome"]) == ("trigger_input", "stopped")
    assert [e["name"] for e in run["evidence"]] == [
        "abandoned: the page stopped polling; sampling stopped by the service"]


def test_sensors_are_read_without_starting_a_program(stations):
    """The thermal zones and the GPIO value are read as files: with the load
    test's page polling and the GPIO station sampling, the service starts no
    program; what cannot be read is logged in the lines it always had."""
    stations.zones("45500\n", "42000", None)  # no GPIO value file either
    stations.service.start()
    pid = stations.service.proc.pid
    assert requests.post(BASE + "/trigger-input-test/load", timeout=10).text == ""
    # The load's two sysfs commands are started and collected; then nothing runs.
    assert wait_for(lambda: stations.shell_log.exists() and len(stations.shell_log.read_text().splitlines()) == 2)
    assert wait_for(lambda: not children(pid), timeout=5)
    for _ in range(8):  # a few seconds of samples of both
        reply = poll_load().json()
        assert (reply["tempAO"], reply["tempCPU"], reply["unreadable"]) == (45.5, 42, ["tempGPU"])
        gpio = requests.get(BASE + "/trigger-input-test/poll-status", timeout=10).json()
        assert gpio["result"] is False
        assert not children(pid)
        time.sleep(0.4)
    stations.write(GPIO_VALUE, "1\n")
    assert wait_for(lambda: requests.get(BASE + "/trigger-input-test/poll-status", timeout=10).json()["result"])
    assert not stations.cat_log.exists()
    lines = stations.service.log_lines()
    assert ("Failed to start cmd: exit status 1, cat: " + ZONE.format(2) + ": No such file or directory") in lines
    # The trigger input's read names what cat said, in the log and on the page.
    assert ("Failed to start cmd: exit status 1: cat: " + GPIO_VALUE + ": No such file or directory") in lines
    assert 'Failed to get trigger status: parsing "": invalid syntax' in lines
    requests.post(BASE + "/trigger-input-test/unload", timeout=10)


@pytest.mark.parametrize("route, query, url, status_key", [
    ("/trigger-input-test/update", "status=failed", "trigger_input", "trigger_input"),  # passed needs evidence
    ("/strobe_output_test/update", "status=passed", "strobe_output", "strobe_output"),
    ("/video_test/update", "type=lpr&status=passed", "lpr_video_test", "lpr_video_input"),
    ("/video_test/update", "type=LPR&status=failed", "ov_video_test", "ov_video_input"),
])
def test_update_routes_store_the_verdict(stations, workdir, route, query, url, status_key):
    stations.service.start()
    verdict = "passed" if "passed" in query else "failed"
    reply = requests.post(BASE + route + "?" + query, data={"status": "ignored"}, timeout=20)
    assert reply.status_code == 200
    assert f'<a class="menu-item-{verdict}" href="/{url}">' in reply.text
    assert "Cache-Control" not in reply.headers
    assert qc_status(workdir, status_key) == verdict
    assert menu_class(url) == f"menu-item-{verdict}"

    # No status (a form body does not count): nothing changes, empty reply.
    other = "failed" if verdict == "passed" else "passed"
    empty = requests.post(BASE + route.split("?")[0], data={"status": other, "type": "lpr"}, timeout=20)
    assert (empty.status_code, empty.text) == (200, "")
    assert qc_status(workdir, status_key) == verdict and menu_class(url) == f"menu-item-{verdict}"


def test_station_pages(stations, workdir):
    # The product info's camera addresses reach the video pages.
    info_path = workdir / "product" / "productinfo.json"
    info = json.loads(info_path.read_text())
    info["components"] = [{"name": "lpr_camera", "type": "fw_module", "ip": "10.1.2.3:8080"},
                          {"name": "ov_camera", "type": "fw_module", "ip": "javascript:alert(1)"}]
    info_path.write_text(json.dumps(info))
    stations.service.start()
    lpr = requests.get(BASE + "/lpr_video_test", timeout=10)
    assert 'href="http://10.1.2.3:8080/"' in lpr.text and "type=lpr" in lpr.text
    assert "Cache-Control" not in lpr.headers
    ov = requests.get(BASE + "/ov_video_test", timeout=10)
    assert "javascript:alert(1)" in ov.text and 'href="http://javascript' not in ov.text
    assert "<iframe" not in ov.text and "type=ov" in ov.text
    strobe = requests.get(BASE + "/strobe_output", timeout=10)
    assert strobe.headers["Cache-Control"] == NO_CACHE and "/strobe_output_test/update" in strobe.text


@pytest.mark.parametrize("form, accepted", [
    ("{}", True),
    ("{}/druv6/open-relay?", False),
    ("user@{}", False),
    ("{}#x", False),
    ("http://{}", False),
])
def test_video_stations_link_and_ask_only_a_host_address(stations, workdir, cameras, form, accepted):
    """The camera address read back from the product info is linked, framed
    and asked only when it is a host with an optional port; otherwise it is
    shown as text and its probe is refused with 400 and the reason, the camera
    not asked."""
    camera = cameras()
    address = form.format(camera.address)
    info_path = workdir / "product" / "productinfo.json"
    info = json.loads(info_path.read_text())
    info["components"] = [{"name": "ov_camera", "type": "fw_module", "ip": address}]
    info_path.write_text(json.dumps(info))
    stations.service.start()
    page = requests.get(BASE + "/ov_video_test", timeout=10).text
    probe = requests.get(BASE + "/video_test/probe?type=ov", timeout=10)
    if accepted:
        assert f'src="http://{address}/"' in page
        assert probe.status_code == 200 and probe.json()["reachable"] is True
        assert [r["path"] for r in camera.printed()] == ["/"]
    else:
        assert "<iframe" not in page and "is not a host name or IP address" in page
        assert probe.status_code == 400 and probe.headers["Content-Type"] == "text/plain; charset=utf-8"
        assert probe.text == (f'"{address}" is not a camera address (a host name or IP address with an optional '
                              "port); run the product check with the camera's address")
        assert camera.printed() == []


def test_video_passed_is_refused_while_the_camera_does_not_answer(stations, workdir):
    """The page's probe of the camera fails (nothing listens there): "passed"
    is refused with the reason, "failed" is taken, and the run keeps the probe."""
    camera = {"name": "lpr_camera", "type": "camera_module", "ip": "127.0.0.1:1"}  # nothing listens there
    (workdir / "product" / "productinfo.json").write_text(json.dumps(dict(PRODUCT, components=[camera])))
    stations.service.start()
    probe = requests.get(BASE + "/video_test/probe", params={"type": "lpr"}, timeout=30).json()
    assert probe["reachable"] is False and probe["error"]
    refused = requests.get(BASE + "/video_test/update", params={"type": "lpr", "status": "passed"}, timeout=30)
    assert refused.status_code == 409
    assert refused.text == ("the service's last probe of the camera at 127.0.0.1:1 failed (%s): "
                            "reload the page once the camera answers" % probe["error"])
    taken = requests.get(BASE + "/video_test/update", params={"type": "lpr", "status": "failed"}, timeout=30)
    assert taken.status_code == 200
    history = requests.get(BASE + "/history.jsonl", params={"kind": "station"}, timeout=30).text
    (run,) = [json.loads(line) for line in history.splitlines()]
    assert (run["station"], run["outcome"]) == ("lpr_video_test", "failed")
    evidence = {e["name"]: e["value"] for e in run["evidence"]}
    assert evidence == {"camera address": "127.0.0.1:1", "camera probe": "failed at 127.0.0.1:1: " + probe["error"]}
